# bash completion for the Brevanta installer and its toolkit: brevanta, brevanta-mpq,
# brevanta-dc6, brevanta-tbl, brevanta-pack and brevanta-demogame. Installed once under each
# program's name, so that bash-completion loads it for whichever is completed first.

# The words to offer for the current word: commands first, then the options of the command
# given (or of every command), files for an option that takes a file and folders for one that
# takes a folder.
_brevanta_offer() {
  local cur=$1 commands=$2 options=$3 dirs=$4 files=$5 prev=$6
  local o
  for o in $dirs; do
    if [[ $prev == "$o" ]]; then
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
    fi
  done
  for o in $files; do
    if [[ $prev == "$o" ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
    fi
  done
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --help --version" -- "$cur")
  elif [[ -n $commands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

# The program's command: the first word after the program that is not an option or its value.
_brevanta_command() {
  local i w valued=" $1 "
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $valued == *" $w "* ]]; then
      ((i++))
      continue
    fi
    [[ $w == -* ]] && continue
    printf '%s' "$w"
    return
  done
}

_brevanta() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local valued="--game-dir --prefix --parts --untranslated"
  local command
  command=$(_brevanta_command "$valued")
  local options="--game-dir --prefix --yes"
  case $command in
    install) options+=" --parts" ;;
    coverage) options+=" --parts --untranslated" ;;
  esac
  local commands=""
  [[ -z $command ]] && commands="install uninstall repair info coverage games version help"
  _brevanta_offer "$cur" "$commands" "$options" "--game-dir --prefix" "--untranslated" "$prev"
}

_brevanta_mpq() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local valued="--names --compress --hash-size --sector-shift"
  local command options="" commands=""
  command=$(_brevanta_command "$valued")
  case $command in
    list | test) options="--names" ;;
    build) options="--compress --encrypt --adjust --hash-size --sector-shift --listfile" ;;
    create) options="--hash-size --sector-shift" ;;
    add | copy) options="--adjust" ;;
    "") commands="info list extract test build create add remove copy" ;;
  esac
  if [[ $prev == --compress ]]; then
    mapfile -t COMPREPLY < <(compgen -W "none implode implode-ascii huffman wave" -- "$cur")
    return
  fi
  _brevanta_offer "$cur" "$commands" "$options" "" "--names" "$prev"
}

_brevanta_dc6() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command options="" commands=""
  command=$(_brevanta_command "--palette --image")
  case $command in
    topng) options="--palette --builtin --image" ;;
    frompng) options="--palette --builtin --quantize" ;;
    text) options="--palette --builtin" ;;
    "") commands="info topng frompng text" ;;
  esac
  _brevanta_offer "$cur" "$commands" "$options" "" "--palette" "$prev"
}

_brevanta_tbl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands=""
  [[ -z $(_brevanta_command "--czech") ]] && commands="dump build find topo frompo"
  _brevanta_offer "$cur" "$commands" "--czech" "" "--czech" "$prev"
}

_brevanta_pack() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options="--fonts --loose --append --digest --subtitles --video-size --game-dir --parts --untranslated
    --add-translations --export-po --export-pot --import-po --fit --subtitle-archive --icon --icon-source --icon-theme"
  local commands=""
  [[ -z $(_brevanta_command "--fonts --loose --subtitle-archive --video-size --game-dir --parts --untranslated --icon-source") ]] && commands="check"
  [[ $cur != -* && -n $commands ]] && commands+=" $(compgen -d -- "$cur")"
  _brevanta_offer "$cur" "$commands" "$options" "--fonts --loose --game-dir --icon-theme --subtitles" \
    "--untranslated --append --digest --icon --icon-source --export-po --export-pot --import-po --add-translations --subtitle-archive" "$prev"
}

_brevanta_demogame() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $prev == --game-version || $prev == --version ]]; then
    mapfile -t COMPREPLY < <(compgen -W "1.00 1.09 1.10 1.11 1.13" -- "$cur")
    return
  fi
  if [[ $cur != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  _brevanta_offer "$cur" "" "--game-version --no-expansion --no-patch --forced-language --full-size --strings" \
    "--strings" "" "$prev"
}

complete -F _brevanta brevanta
complete -F _brevanta_mpq brevanta-mpq
complete -F _brevanta_dc6 brevanta-dc6
complete -F _brevanta_tbl brevanta-tbl
complete -F _brevanta_pack brevanta-pack
complete -F _brevanta_demogame brevanta-demogame
