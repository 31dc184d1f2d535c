#!/usr/bin/env zsh
# Prints, one a line, the matches that zsh's completion system offers for a command line,
# as an interactive zsh does when Tab is pressed at its end.
#
#   zsh -f zsh_complete.zsh FUNCTION_DIR 'tavik add -server '
#
# An interactive zsh runs on a pseudo-terminal (zpty) with FUNCTION_DIR first in its fpath
# and compinit's system loaded; compadd is wrapped to print every match it is given before
# it adds it, and Tab runs the completion and then prints a marker that ends the reading.
zmodload zsh/zpty
dir=$1 line=$2
zpty shell zsh -f -i
# The markers are typed split in two, so that the echo of what is typed never matches them.
zpty -w shell "PROMPT= RPROMPT=; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; local h
  for h in $hits; do print -r -- "<ma""tch>$h</ma""tch>"; done
  builtin compadd "$@"
}'
zpty -w shell '__tab() { zle complete-word; print -r -- "<comp""leted>"; }; zle -N __tab; bindkey "^I" __tab'
zpty -w shell 'print -r -- "<rea""dy>"'
zpty -r shell out '*<ready>*'
zpty -w -n shell "$line"$'\t'
zpty -r shell out '*<completed>*'
zpty -d shell
print -r -- "$out" | grep -o '<match>[^<]*</match>' | sed 's/^<match>//; s/<\/match>$//' | sort -u
