#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes a small synthetic seed corpus for each fuzz target:
#   make_seeds.sh DIR  ->  DIR/atr, DIR/file_list, DIR/build_image, DIR/checker
# The ATR seeds are made-up headers and patterns, never images of software.
set -euo pipefail

out=${1:?usage: make_seeds.sh DIR}
mkdir -p "$out/atr" "$out/file_list" "$out/build_image" "$out/checker"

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
# NUL bytes after the first line (one in the first line makes it UTF-16).
printf -- '--\na.atr\0ignored\n\0\nb.atr\rc.atr\n./a.atr\ndir.atr/../b.atr\n' >"$out/file_list/odd_bytes"
# UTF-16 as Windows tools write it: little-endian with and without a mark,
# big-endian, and units that name no character.
printf '\377\376a\0.\0a\0t\0r\0\r\0\n\0-\0-\0\n\0b\0.\0a\0t\0r\0' >"$out/file_list/utf16le_mark"
printf 'a\0.\0a\0t\0r\0\r\0\n\0c\0.\0a\0t\0r\0\r\0\n\0' >"$out/file_list/utf16le"
printf '\376\377\0a\0.\0a\0t\0r\0\n\0b\0.\0a\0t\0r' >"$out/file_list/utf16be_mark"
printf '\377\376a\0\0\330\n\0\0\334b\0\n\0=\330\0\336\n\0a\0.\0a\0t\0r\0x' \
  >"$out/file_list/utf16_surrogates"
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

# The checker: images that corvane builds, and damaged copies. A seed is a
# flag byte (bit 0: split; the other bits: the chunk size), the number of
# file list lines less one, one byte per line (0-4: a.atr to e.atr, 5: a
# partition break), then patches: a 3-byte offset, a length and the bytes, or
# a length of 0 for a new size (checker_fuzzer.cpp).
seed() { printf "$2" >"$out/checker/$1"; }
mixed='\x05\x00\x01\x02\x05\x03\x04' # a b c -- d e: 2 lists, 2628 sectors
seed one '\x00\x00\x00'
seed one_split '\x01\x00\x00'
seed mixed "\\x00$mixed"
seed mixed_split "\\x0f$mixed"
seed ten '\x00\x09\x00\x01\x02\x03\x04\x00\x01\x02\x03\x04'
seed ten_split '\x1f\x09\x00\x01\x02\x03\x04\x00\x01\x02\x03\x04'
seed mixed_checksum "\\x00$mixed\\xfe\\x00\\x00\\x01\\x00"
seed mixed_list_count "\\x00$mixed\\x00\\x01\\x00\\x01\\x03"
seed mixed_list_pointer "\\x00$mixed\\x03\\x04\\x00\\x01\\x0c"
seed mixed_start "\\x00$mixed\\x30\\x08\\x00\\x01\\x0c"
seed mixed_length "\\x00$mixed\\x45\\x08\\x00\\x01\\x00"
seed mixed_name "\\x00$mixed\\x3f\\x08\\x00\\x01\\x01"
seed mixed_flags "\\x00$mixed\\x2f\\x08\\x00\\x01\\xa0"
seed mixed_boot_half "\\x00$mixed\\x80\\x27\\x00\\x01\\x00"
seed mixed_fill "\\x00$mixed\\x00\\xa0\\x0f\\x01\\x00"
seed mixed_trailer "\\x00$mixed\\xff\\x87\\x14\\x01\\xff"
seed one_short '\x00\x00\x00\x00\x5e\x09\x00'        # 1199 sectors
seed one_long '\x00\x00\x00\x00\x68\x09\x00'         # 4 sectors more
seed one_split_stale '\x01\x00\x00\x00\x28\x0a\x00'  # a chunk beyond the end
