# bash completion for quorvix-wg
_quorvix_wg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "connect disconnect list status help" -- "$cur"))
    return
  fi
  case $prev in
    -config|--config|-wgfilename|--wgfilename)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -server|--server|-user|--user|-postup|--postup|-postdown|--postdown)
      return ;;
  esac
  COMPREPLY=($(compgen -W "-config -server -user -wgfilename -ignoredns -postup -postdown -wg-quick -verbose" -- "$cur"))
}
complete -F _quorvix_wg quorvix-wg
