# bash completion for sonvix-batch: options, a folder after -o, files after
# --report, --html, --files-from and --manifest, values after -j, -r, --shard and
# --shard-by.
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
    --report | --html | --files-from | --manifest)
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
      COMPREPLY=($(compgen -W slurm -- "$cur"))
      return
      ;;
    --shard-by)
      COMPREPLY=($(compgen -W $'count\nbytes' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    IFS=$' \t\n'
    COMPREPLY=($(compgen -W '-o --output -j --jobs --files-from --follow --raw --inventory --measure --report --html --shard
                              --checksums --manifest -t --times --keep-extension --shard-by --summarize
                              -q --quiet --help --version -r -s -u -8 -m -a -k -p -R -S -U -M -A -K -P' -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _sonvix_batch sonvix-batch
