# Bash completion for lenx(1): lenx SWITCH FILE LENGTH [FILL].
#
# bash-completion loads this file the first time lenx is completed; it can
# also be sourced on its own, so it uses nothing but bash's builtins.

_lenx() {
  local word=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  case $COMP_CWORD in
    1)
      # lenx takes any switch whose first two characters are -c or -f, but
      # these four are the ones the manual page teaches; --help and
      # --version stand alone.
      mapfile -t COMPREPLY < <(compgen -W '-cb -ce -fb -fe --help --version' \
        -- "$word")
      ;;
    2)
      # Nothing may follow --help or --version.
      case ${COMP_WORDS[1]} in
        --help | --version | -h | '-?' | '/?') return 0 ;;
      esac
      # Read one name a line rather than split and glob them, so that a name
      # with a blank or a * stays whole; -o filenames below quotes the names
      # and marks directories with a slash.
      mapfile -t COMPREPLY < <(compgen -f -- "$word")
      ;;
  esac
  # LENGTH and FILL are numbers: there is nothing to offer for them.
  return 0
}

complete -o filenames -F _lenx lenx
