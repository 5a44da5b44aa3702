#!/bin/sh
# Makes the example inputs and converts each to WAVE, printing what was recognised.
# usage: convert.sh make_examples sonvix folder
set -eu
make_examples=$1
sonvix=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir/out"
"$make_examples" "$dir"
while read -r name switches; do
  echo "== $name ${switches:+($switches)}"
  # shellcheck disable=SC2086 # the switches are words
  "$sonvix" "$dir/$name" "$dir/out/${name%.*}-${name##*.}.wav" -v $switches
done < "$dir/examples.list"
echo "== converted files are in $dir/out"
ls -l "$dir/out"
