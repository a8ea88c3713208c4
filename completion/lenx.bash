# Bash completion for lenx(1): lenx [OPTION]... SWITCH FILE LENGTH [FILL].
#
# bash-completion loads this file the first time lenx is completed; it can
# also be sourced on its own, so it uses nothing but bash's builtins.

_lenx() {
  local word=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # Which operand the word under the cursor is: options, anywhere before a
  # -- that ends them, are no operands.
  local i operand=1 first= ended=
  for ((i = 1; i < COMP_CWORD; i++)); do
    local typed=${COMP_WORDS[i]}
    if [[ -z $ended && $typed == -- ]]; then
      ended=1
      continue
    fi
    if [[ -z $ended && $typed == --* && $typed != --help &&
      $typed != --version ]]; then
      continue
    fi
    ((operand == 1)) && first=$typed
    operand=$((operand + 1))
  done
  # Nothing may follow --help or --version.
  case $first in
    --help | --version | -h | '-?' | '/?') return 0 ;;
  esac
  if [[ -z $ended && $word == --* ]]; then
    local offers='--quiet --whole-lines --wait --wait='
    ((operand == 1)) && offers+=' --help --version'
    mapfile -t COMPREPLY < <(compgen -W "$offers" -- "$word")
    # --wait= waits for its number of seconds, right after the =.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
    return 0
  fi
  case $operand in
    1)
      # lenx takes any switch whose first two characters are -c or -f, but
      # these four are the ones the manual page teaches; --help and
      # --version stand alone.
      mapfile -t COMPREPLY < <(compgen -W '-cb -ce -fb -fe --help --version' \
        -- "$word")
      ;;
    2)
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
