# bash completion for quorvix-wg: the action, then options in their -opt,
# --opt and -opt=value forms, and file names for the options that take a path.

# wg-quick's own directory: its .conf files come first for -wgfilename.
_quorvix_wg_confdir=/etc/wireguard

# What the user typed, without the shell's quoting, so that it can be matched
# against file names. Done by hand: eval would run whatever the word holds.
_quorvix_wg_dequote() {
  local in=$1 out="" i c
  case $in in
    \'*) in=${in#\'}; printf '%s' "${in%\'}"; return ;;
    \"*) in=${in#\"}; in=${in%\"} ;;
  esac
  for ((i = 0; i < ${#in}; i++)); do
    c=${in:i:1}
    if [[ $c == \\ ]]; then
      ((i++))
      c=${in:i:1}
    fi
    out+=$c
  done
  printf '%s' "$out"
}

# File names that start with $1 (as typed, quoting and all). $2 is what
# precedes the name in the same word ("-config=" when "=" does not split
# words); $3, when given, is a directory whose .conf files come first.
_quorvix_wg_files() {
  local value prefix=${2-} f
  value=$(_quorvix_wg_dequote "$1")
  local -a files=()
  local -A seen=()
  if [[ -n ${3-} ]]; then
    mapfile -t files < <(compgen -G "$3/*.conf")
    for f in "${files[@]}"; do
      [[ $f == "$value"* ]] && COMPREPLY+=("$prefix$f") && seen[$f]=1
    done
    compopt -o nosort
  fi
  mapfile -t files < <(compgen -f -- "$value" | LC_ALL=C sort)
  for f in "${files[@]}"; do
    [[ -n ${seen[$f]-} ]] && continue
    # Readline marks a directory with "/" itself, but it cannot see one
    # behind a prefix.
    [[ -n $prefix && -d $f ]] && f+=/
    COMPREPLY+=("$prefix$f")
  done
  # Readline quotes blanks and other specials in what it inserts, ends a
  # directory with "/" and puts no blank after it, so that the path can be
  # continued.
  compopt -o filenames
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace
  fi
}

_quorvix_wg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "connect disconnect list status help" -- "$cur")
    return
  fi

  # The option whose value is being typed, and the value so far. With "=" in
  # COMP_WORDBREAKS (bash's default) "-config=x" arrives as three words.
  local opt="" value="" prefix="" equals=""
  if [[ $cur == = ]]; then
    opt=$prev equals=1
  elif [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    opt=${COMP_WORDS[COMP_CWORD-2]} value=$cur equals=1
  elif [[ $cur == -*=* ]]; then
    opt=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}= equals=1
  elif [[ $prev == -* ]]; then
    opt=$prev value=$cur
  fi
  opt=${opt#-}
  opt=${opt#-}

  case $opt in
    config)
      _quorvix_wg_files "$value" "$prefix"
      return ;;
    wgfilename)
      _quorvix_wg_files "$value" "$prefix" "$_quorvix_wg_confdir"
      return ;;
    server | user | postup | postdown)
      return ;;
    ignoredns | wg-quick | verbose)
      # A boolean takes a value only after "="; alone it is complete, and
      # the next word is an option again.
      if [[ -n $equals ]]; then
        mapfile -t COMPREPLY < <(compgen -W "true false" -- "$value")
      else
        opt=""
      fi ;;
    *)
      opt="" ;;
  esac
  if [[ -n $opt ]]; then
    ((${#COMPREPLY[@]})) && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return
  fi

  local options="-config -server -user -wgfilename -ignoredns -wg-quick -postup -postdown -verbose"
  [[ $cur == --* ]] && options="-${options// -/ --}"
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}
complete -F _quorvix_wg quorvix-wg
