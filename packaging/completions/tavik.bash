# bash completion for tavik: the commands, their flags and the -server modes.
# shellcheck shell=bash

_tavik() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'add delete' -- "$cur")
    return
  fi
  local words
  case ${COMP_WORDS[1],,} in
    a | add)
      case $prev in
        -server | --server) words='local gateway' ;;
        -host | --host | -timeout | --timeout) return ;;
        *) words='-host -server -timeout -verbose' ;;
      esac
      ;;
    d | del | delete)
      # "delete all" or "delete -host <names>": nothing follows either.
      ((COMP_CWORD == 2)) || return
      words='-host all'
      ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _tavik tavik
