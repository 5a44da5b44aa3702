# bash completion for sonvix-batch: options, a folder after -o, files after
# --report and --files-from, values after -j, -r and --shard.
_sonvix_batch() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local IFS=$'\n'
  case $prev in
    -o | --output)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --report | --files-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W "$(nproc 2>/dev/null || echo 4)" -- "$cur"))
      return
      ;;
    -r | -R)
      COMPREPLY=($(compgen -W $'8000\n11025\n16000\n22050\n32000\n44100\n48000' -- "$cur"))
      return
      ;;
    --shard)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    IFS=$' \t\n'
    COMPREPLY=($(compgen -W '-o --output -j --jobs --files-from --follow --raw --inventory --measure --report --shard
                              -q --quiet --help --version -r -s -u -8 -m -a -R -S -U -M -A' -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _sonvix_batch sonvix-batch
