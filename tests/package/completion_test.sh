#!/usr/bin/env bash
# The bash completion as a shell loads it: the options after "quendral -",
# and a partial file name completed to the files and folders it begins.
#   completion_test.sh COMPLETION_FILE [with-bash-completion]
set -euo pipefail
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# With bash-completion's own functions where it is installed (its
# _filedir then does the names), else on the completion's fallback.
if [[ ${2:-} == with-bash-completion ]]; then
  # shellcheck source=/dev/null
  source /usr/share/bash-completion/bash_completion
fi
# shellcheck source=/dev/null
source "$completion"
[[ $(complete -p quendral) == *"-F _quendral"* ]] || fail "no completion for quendral"

complete_words() {  # complete_words WORD...: the candidates for the last word
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _quendral
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

[[ $(complete_words quendral -) == $'--check\n--help\n--version\n-h' ]] ||
  fail "options: $(complete_words quendral -)"
[[ $(complete_words quendral --v) == "--version" ]] || fail "--v: $(complete_words quendral --v)"

cd "$work"
mkdir files
touch filespec.txt 'fine list.txt' other.txt
[[ $(complete_words quendral fi) == $'files\nfilespec.txt\nfine list.txt' ]] ||
  fail "partial name: $(complete_words quendral fi)"
[[ $(complete_words quendral --check fil) == $'files\nfilespec.txt' ]] ||
  fail "after --check: $(complete_words quendral --check fil)"
[[ -z $(complete_words quendral filespec.txt o) ]] || fail "a second argument is completed"
echo "completion: ok${2:+ ($2)}"
