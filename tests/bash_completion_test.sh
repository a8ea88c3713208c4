#!/usr/bin/env bash
# Checks lenx's bash completion the way bash uses it: sources the file, sets
# COMP_WORDS and COMP_CWORD as bash does for the words typed so far, calls
# the function registered for lenx and compares COMPREPLY with what the
# user should be offered.
#
# Usage: bash_completion_test.sh COMPLETION_FILE LENX_COMMAND...
# (the built lenx, after the emulator that runs it when cross-compiled)
set -u
completion_file=$(realpath "$1") || exit 1
shift
lenx=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# A blank and a * in names, which word splitting and globbing would break.
touch app.log "app log.txt" 'a*b'
# A name that looks like an option, which only -- makes an operand.
touch -- --quiet.log
mkdir dir

# shellcheck source=/dev/null
source "$completion_file" || exit 1

failures=0

registration=$(complete -p lenx 2>&1)
if [[ $registration != "complete -o filenames -F _lenx lenx" ]]; then
  echo "FAIL: lenx is registered as: $registration" >&2
  failures=$((failures + 1))
fi

# Each case: a name, the words typed (the last one is the word under the
# cursor), then "--" and the offers expected, in any order. check_past
# takes another word in place of "--", first, for cases that type "--".
check() {
  check_past -- "$@"
}
check_past() {
  local separator=$1 name=$2
  shift 2
  local words=()
  while [[ $1 != "$separator" ]]; do
    words+=("$1")
    shift
  done
  shift
  local expected
  expected=$(printf '%s\n' "$@" | sort)
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=(unset)
  _lenx
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  if [[ ${#COMPREPLY[@]} -ne $# || $actual != "$expected" ]]; then
    echo "FAIL: $name: offered [$(printf ' %q' "${COMPREPLY[@]}") ]," \
      "not [$(printf ' %q' "$@") ]" >&2
    failures=$((failures + 1))
  fi
}

check "switches as the first word" lenx "" -- -cb -ce -fb -fe --help --version
check "switches by prefix" lenx -f -- -fb -fe
check "one dash offers all" lenx - -- -cb -ce -fb -fe --help --version
check "help by prefix" lenx --h -- --help
check "version by prefix" lenx --v -- --version
check "nothing after --help" lenx --help "" --
check "nothing after --version" lenx --version a --
check "nothing after -h" lenx -h "" --
check "a switch in full" lenx -ce -- -ce
check "no file names as the first word" lenx ap --
check "file names as the second word" lenx -cb "" -- app.log "app log.txt" 'a*b' dir --quiet.log
check "file names by prefix, blanks kept" lenx -fe app -- app.log "app log.txt"
check "a * is a character, not a pattern" lenx -cb 'a*' -- 'a*b'
check "a name that matches nothing" lenx -cb zz --
check "nothing for the length" lenx -cb app.log "" --
check "nothing for the fill byte" lenx -fe app.log 10 "" --
check "nothing for a length that begins like a file" lenx -cb app.log a --
check "options by prefix" lenx --q -- --quiet
check_past =\> "options and alone words first" lenx -- =\> --quiet --whole-lines --wait --wait= --help --version
check "options after the switch" lenx -cb --w -- --whole-lines --wait --wait=
check "options after the file" lenx -ce app.log --qu -- --quiet
check "no --help after the switch" lenx -cb --h --
check "the switch after an option" lenx --quiet -c -- -cb -ce
check "file names after options" lenx --quiet -fe --wait=5 app -- app.log "app log.txt"
check "nothing for the length after options" lenx --whole-lines -cb app.log "" --
check "nothing after --help, options before" lenx --quiet --help "" --
check_past =\> "after --, a file that looks like an option" lenx -cb -- --q =\> --quiet.log
check_past =\> "after --, the switch is the next word" lenx -- -f =\> -fb -fe
check_past =\> "after --, nothing for the length" lenx -cb -- app.log "" =\>

# Every option that lenx's help lists is offered.
mapfile -t listed < <("${lenx[@]}" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
if ((${#listed[@]} < 3)); then
  echo "FAIL: lenx --help lists no options: ${listed[*]}" >&2
  failures=$((failures + 1))
fi
for option in "${listed[@]}"; do
  if [[ $option == --help || $option == --version ]]; then
    check "$option, from the help" lenx "${option:0:4}" -- "$option"
  else
    COMP_WORDS=(lenx -cb "$option")
    COMP_CWORD=2
    _lenx
    if [[ " ${COMPREPLY[*]} " != *" $option "* ]]; then
      echo "FAIL: $option, which lenx --help lists, is not offered" >&2
      failures=$((failures + 1))
    fi
  fi
done

if ((failures > 0)); then
  echo "$failures completion check(s) failed" >&2
  exit 1
fi
echo "all completion checks passed"
