# bash completion for tamberlode: the commands, their flags, and the stored sign-ins for
# logout, --via and login, as `tamberlode status` lists them (the file itself is the
# program's business: its format may change, its listing stays).

# The preview domain and address of each sign-in; a status line reads
# "DOMAIN  via HOST  as EMAIL  until ...".
_tamberlode_signins() {
  "$1" status 2>/dev/null | awk '$2 == "via" && !seen[$1]++ { print $1 } $2 == "via" && !seen[$3]++ { print $3 }'
}

_tamberlode() {
  local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "login connect forward status logout version help" -- "$cur"))
    return
  fi
  # --via=VALUE reaches us as three words when "=" breaks words.
  if [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  case $prev in
    --via | -via)
      COMPREPLY=($(compgen -W "$(_tamberlode_signins "$program")" -- "${cur#=}"))
      return
      ;;
    --edge-ip | -edge-ip)
      return  # an address: nothing to offer
      ;;
  esac
  case ${COMP_WORDS[1]} in
    login)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--edge-ip" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$(_tamberlode_signins "$program")" -- "$cur"))
      fi
      ;;
    connect | forward)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--via" -- "$cur"))
      ;;
    logout)
      ((COMP_CWORD == 2)) &&
        COMPREPLY=($(compgen -W "--all $(_tamberlode_signins "$program")" -- "$cur"))
      ;;
  esac
}

complete -F _tamberlode tamberlode
