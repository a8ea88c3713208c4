#!/usr/bin/env bash
# Checks lenx's bash completion the way bash uses it: sources the file, sets
# COMP_WORDS and COMP_CWORD as bash does for the words typed so far, calls
# the function registered for lenx and compares COMPREPLY with what the
# user should be offered.
#
# Usage: bash_completion_test.sh COMPLETION_FILE
set -u
completion_file=$(realpath "$1") || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# A blank and a * in names, which word splitting and globbing would break.
touch app.log "app log.txt" 'a*b'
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
# cursor), then "--" and the offers expected, in any order.
check() {
  local name=$1
  shift
  local words=()
  while [[ $1 != -- ]]; do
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
check "file names as the second word" lenx -cb "" -- app.log "app log.txt" 'a*b' dir
check "file names by prefix, blanks kept" lenx -fe app -- app.log "app log.txt"
check "a * is a character, not a pattern" lenx -cb 'a*' -- 'a*b'
check "a name that matches nothing" lenx -cb zz --
check "nothing for the length" lenx -cb app.log "" --
check "nothing for the fill byte" lenx -fe app.log 10 "" --
check "nothing for a length that begins like a file" lenx -cb app.log a --

if ((failures > 0)); then
  echo "$failures completion check(s) failed" >&2
  exit 1
fi
echo "all completion checks passed"
