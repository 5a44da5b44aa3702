# bash completion for sonvix: the switches, a rate after -r, file names otherwise.
_sonvix() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -r | -R)
      COMPREPLY=($(compgen -W '8000 11025 16000 22050 32000 44100 48000' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-r -s -u -v -8 -m -a -p -R -S -U -V -M -A -P' -- "$cur"))
    return
  fi
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _sonvix sonvix
