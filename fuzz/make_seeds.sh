#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes a small synthetic seed corpus for each fuzz target:
#   make_seeds.sh DIR  ->  DIR/atr, DIR/file_list, DIR/build_image
# The ATR seeds are made-up headers and patterns, never images of software.
set -euo pipefail

out=${1:?usage: make_seeds.sh DIR}
mkdir -p "$out/atr" "$out/file_list" "$out/build_image"

# le16 N: two bytes, low byte first, as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

# A repeating text stands in for sector data; long enough for every seed.
pattern=$out/.pattern
printf 'corvane seed data %.0s' $(seq 6000) >"$pattern"
trap 'rm -f "$pattern"' EXIT

# atr FILE SECTOR_SIZE SECTORS [HEADER_BYTES [LENGTH_DELTA [SIGNATURE]]]
atr() {
  local file=$1 size=$2 sectors=$3
  local data
  if [ "$size" = 256 ]; then
    if [ "$sectors" -le 3 ]; then data=$((128 * sectors)); else data=$((256 * sectors - 384)); fi
  else
    data=$((size * sectors))
  fi
  local header=${4:-$data} delta=${5:-0} sig=${6:-96}
  local paragraphs=$((header / 16))
  {
    printf "\\x${sig}\\x02$(le16 $((paragraphs & 65535)))$(le16 "$size")$(le16 $((paragraphs >> 16)))"
    head -c 8 /dev/zero
    local length=$((data + delta))
    if [ "$length" -gt 0 ]; then
      head -c "$length" "$pattern"
    fi
  } >"$file"
}

atr "$out/atr/sd3" 128 3
atr "$out/atr/sd720" 128 720
atr "$out/atr/sd721" 128 721
atr "$out/atr/sd_partial" 128 4 $((4 * 128 + 48))
atr "$out/atr/dd4_short_boot" 256 4
atr "$out/atr/dd3_full_boot" 256 3 768
atr "$out/atr/dd2" 256 2 512
atr "$out/atr/dd_odd_size" 256 4 $((640 + 64))
atr "$out/atr/truncated" 128 3 384 -1
atr "$out/atr/longer" 128 3 384 100
atr "$out/atr/bad_signature" 128 3 384 0 97
atr "$out/atr/sector512" 512 3
atr "$out/atr/too_small" 128 2 368
head -c 15 "$out/atr/sd3" >"$out/atr/fifteen_bytes"

# File lists over the names the two list targets provide.
printf 'a.atr\nb.atr\n' >"$out/file_list/two"
printf 'a.atr\r\n--\r\nb.atr\r\nc.atr\r\n' >"$out/file_list/crlf_break"
printf -- '--\n--\na.atr\n---- text\nbad.atr\nshort.atr\ndir.atr\nfifo.atr\nd.atr\n' \
  >"$out/file_list/breaks_and_rejects"
printf 'a.atr\0ignored\n\0\nb.atr\rc.atr\n./a.atr\ndir.atr/../b.atr\n' >"$out/file_list/odd_bytes"
for _ in $(seq 97); do echo a.atr; done >"$out/file_list/ninety_seven"
{ for _ in $(seq 96); do echo c.atr; done; echo --; echo b.atr; } >"$out/file_list/full_then_break"
{ printf '%0300d\n' 0; echo a.atr; } >"$out/file_list/long_line"

# Whole runs: an option byte (1 verbose, 2 split, 4 layout, 8 full paths),
# a chunk size byte, then the file list.
for name in two crlf_break breaks_and_rejects odd_bytes; do
  for options in '\x00\x00' '\x07\x01' '\x0e\x1f'; do
    { printf "$options"; cat "$out/file_list/$name"; } >"$out/build_image/${name}_${options//\\x/}"
  done
done
{ printf '\x02\x00'; printf 'd.atr\nd.atr\n--\na.atr\n'; } >"$out/build_image/split_large"
