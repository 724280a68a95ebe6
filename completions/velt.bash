# Completion for velt in bash: the commands, each command's flags, and on
# the sentence surface its flags and, after -c, "open the ledger NAME" for
# each ledger of the vault named (the folders in VAULT/ledgers). Commands and
# flags are asked of velt itself (velt help, velt COMMAND -h), so they are
# the ones it knows. Nothing typed and no folder name is ever evaluated:
# candidates are compared as plain text. Where nothing is offered, bash
# completes file names.

# Adds to COMPREPLY each line of standard input that begins with $1.
_velt_matching() {
  local word
  while IFS= read -r word; do
    if [[ -n $word && $word == "$1"* ]]; then
      COMPREPLY+=("$word")
    fi
  done
}

# The command words, one a line.
_velt_commands() {
  command velt help 2>/dev/null | sed -n 's/^  velt \([a-z][a-z]*\).*/\1/p' | sort -u
  echo help
}

# A word as typed, its enclosing quotes or else its backslashes taken away,
# and a leading ~ made the home folder.
_velt_unquoted() {
  local w=$1 q=${1:0:1}
  if [[ $q == "'" || $q == '"' ]]; then
    w=${w:1}
    [[ $w == *"$q" ]] && w=${w%"$q"}
  else
    w=${w//\\/}
  fi
  if [[ $w == "~" ]]; then
    w=$HOME
  elif [[ $w == "~/"* ]]; then
    w=$HOME/${w:2}
  fi
  printf '%s' "$w"
}

# The vault on the command line: the first word that is not a flag or the
# value of one.
_velt_vault() {
  local i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
    -c | --c | -library | --library | -mount | --mount) ((i++)) ;;
    -*) ;;
    *)
      _velt_unquoted "$word"
      return
      ;;
    esac
  done
}

# "open the ledger NAME" for each ledger of the vault, matched against the
# word being completed; quoted as that word is.
_velt_ledgers() {
  local cur=$1 vault dir name quote= sentence
  vault=$(_velt_vault)
  [[ -n $vault && -d $vault/ledgers ]] || return
  case $cur in
  \'* | \"*) quote=${cur:0:1} ;;
  esac
  cur=$(_velt_unquoted "$cur")
  for dir in "$vault"/ledgers/*/; do
    [[ -d $dir ]] || continue
    name=${dir%/}
    name=${name##*/}
    sentence="open the ledger $name"
    [[ $sentence == "$cur"* ]] || continue
    if [[ -n $quote ]]; then
      COMPREPLY+=("$sentence")
    else
      COMPREPLY+=("$(printf '%q' "$sentence")")
    fi
  done
}

_velt() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  if ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi
  COMPREPLY=()
  local commands
  commands=$(_velt_commands)
  if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then
    _velt_matching "$cur" <<<"$commands"
    return
  fi
  local first=${COMP_WORDS[1]}
  if [[ $first != -* ]] && grep -qxF -- "$first" <<<"$commands"; then
    local words=("$first")
    if [[ $first == bond ]]; then
      if ((COMP_CWORD == 2)); then
        _velt_matching "$cur" <<<$'leaf\naccept\nstanding'
        return
      fi
      words+=("${COMP_WORDS[2]}")
    fi
    if [[ $cur == -* ]]; then
      _velt_matching "$cur" < <(command velt "${words[@]}" -h 2>/dev/null |
        sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p')
    fi
    return
  fi
  # The sentence surface.
  if [[ $prev == -c || $prev == --c ]]; then
    _velt_ledgers "$cur"
  elif [[ $cur == -* ]]; then
    _velt_matching "$cur" < <(command velt ./ -h 2>&1 >/dev/null |
      sed -n 's/^  \(-[a-z][a-z]*\).*/\1/p')
  fi
}

complete -o default -F _velt velt
