# bash completion for quendral: its options as the first word, then the
# filespec's path (after --check too).
_quendral() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help -h --version --check' -- "$cur")
    return 0
  fi
  if ((COMP_CWORD == 1)) || { ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == --check ]]; }; then
    if declare -F _filedir >/dev/null; then
      _filedir  # bash-completion's own: quoting, ~ and folders as it does them
    else
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  fi
  return 0
}
complete -F _quendral quendral
