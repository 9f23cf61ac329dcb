#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput and memory benchmark for corvane.
#
#   bench/run.sh [-n COUNT] [-m COUNT] [-r REPEAT] [CORVANE [SCRATCH_DIR]]
#
# Generates COUNT synthetic ATR images of mixed densities (default 2600,
# about 1.1 GiB of CD image), then builds a CD image from them with corvane,
# once as one file and once split (-s), and copies the same ATR files with
# cat into one file as a baseline. It prints, per run, the bytes written, the
# seconds, the MB/s written (1 MB = 1,000,000 bytes) and the peak resident
# memory, and the ratio of corvane's MB/s to the baseline's. The same is done
# first for a smaller set of images (-m, default 260; 0 skips it). Last,
# corvane runs on as many file list entries as the large run, naming images
# of 40 sectors: a much smaller image from a file list of the same length,
# to show that corvane's memory does not grow with the image.
#
#   -n COUNT    number of ATR images of the large run (default 2600)
#   -m COUNT    number of ATR images of the small run (default 260, 0: none)
#   -r REPEAT   runs of each command; the fastest counts (default 5)
#   CORVANE     the corvane binary (default: build/default/corvane)
#   SCRATCH_DIR where to work (default: a new directory under /tmp); a
#               directory of its own is made inside it and removed at the end
#
# Needs bash, coreutils, awk and GNU time (/usr/bin/time). Page cache and
# disk make the numbers vary from run to run; compare runs on one machine.

set -euo pipefail

count=2600
small_count=260
repeat=5
while getopts "n:m:r:h" opt; do
    case $opt in
    n) count=$OPTARG ;;
    m) small_count=$OPTARG ;;
    r) repeat=$OPTARG ;;
    *)
        sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))

repo=$(cd "$(dirname "$0")/.." && pwd)
corvane=${1:-$repo/build/default/corvane}
scratch_parent=${2:-/tmp}

for n in "$count" "$small_count" "$repeat"; do
    if ! [[ $n =~ ^[0-9]+$ ]]; then
        echo "bench: not a number: $n" >&2
        exit 2
    fi
done
if [ "$count" -lt 1 ] || [ "$repeat" -lt 1 ]; then
    echo "bench: -n and -r need at least 1" >&2
    exit 2
fi

if [ ! -x /usr/bin/time ] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "bench: GNU time (/usr/bin/time) is missing; install it with: apt-get install time" >&2
    exit 1
fi
if [ ! -x "$corvane" ]; then
    echo "bench: no corvane binary at $corvane" >&2
    echo "bench: build it first with: cmake --workflow --preset default" >&2
    exit 1
fi
corvane=$(cd "$(dirname "$corvane")" && pwd)/$(basename "$corvane")

# --- The images -------------------------------------------------------------
#
# A cycle of six images: double density of 1440 and 2880 sectors (256-byte
# sectors, the first three of 128 bytes), single density of 720 and enhanced
# density of 1040 sectors (128-byte sectors). Every image of a kind is a copy
# of one generated template. A partition break follows every 50th image.

kinds=(dd1440 dd2880 sd720 dd2880 ed1040 dd1440)
declare -A sectors=([sd720]=720 [ed1040]=1040 [dd1440]=1440 [dd2880]=2880 [sd040]=40)
declare -A sector_size=([sd720]=128 [ed1040]=128 [dd1440]=256 [dd2880]=256 [sd040]=128)
break_every=50

data_bytes() { # kind -> bytes of sector data
    local n=${sectors[$1]}
    if [ "${sector_size[$1]}" -eq 256 ]; then
        echo $((3 * 128 + (n - 3) * 256))
    else
        echo $((n * 128))
    fi
}

block_sectors() { # kind -> image sectors of its block: 1 + N half sectors, rounded up
    local n=${sectors[$1]}
    if ((n < 720)); then n=720; fi
    echo $(((1 + n + 1) / 2))
}

# shellcheck disable=SC2059 # the format is the octal escape of the byte
byte() { printf "\\$(printf '%03o' $(($1 & 255)))"; }

write_template() { # kind file
    local kind=$1 file=$2
    local bytes paragraphs
    bytes=$(data_bytes "$kind")
    paragraphs=$((bytes / 16))
    {
        byte 0x96
        byte 0x02
        byte $paragraphs
        byte $((paragraphs >> 8))
        byte "${sector_size[$kind]}"
        byte $((${sector_size[$kind]} >> 8))
        byte $((paragraphs >> 16))
        byte $((paragraphs >> 24))
        head -c 8 /dev/zero
        head -c "$bytes" /dev/urandom
    } >"$file"
}

# The planned size of the CD image for n images, by the tool's layout rules:
# directory blocks, the images, fill to a multiple of 225 and of 4 sectors
# (at least 600 sectors of data and fill) and 600 trailer sectors.
image_bytes() { # n -> bytes
    local n=$1 i data=0 lists
    for ((i = 0; i < n; i++)); do
        data=$((data + $(block_sectors "${kinds[i % ${#kinds[@]}]}")))
    done
    lists=$(((n + break_every - 1) / break_every))
    data=$((data + 2 + (lists + 169) / 170 + 8 * lists))
    local fill=0
    if ((data % 225 != 0)); then fill=$((225 - data % 225)); fi
    if (((data + fill) % 4 != 0)); then fill=$((fill + 4 - (data + fill) % 4)); fi
    if ((data + fill + 600 <= 1199)); then fill=$((600 - data)); fi
    echo $(((data + fill + 600) * 512))
}

largest=$count
if [ "$small_count" -gt "$largest" ]; then largest=$small_count; fi
planned=$(image_bytes "$largest")

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/corvane-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# The ATR files, one CD image (or its chunks) and the baseline copy: about
# three times the image.
need_kib=$((3 * planned / 1024))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
    exit 1
fi

echo "corvane:   $corvane"
echo "scratch:   $work"
echo "generating $largest ATR images of mixed densities and $count small ones..."
mkdir "$work/atr" "$work/sml"
for kind in "${!sectors[@]}"; do
    write_template "$kind" "$work/$kind.tmpl"
done
for ((i = 0; i < largest; i++)); do
    kind=${kinds[i % ${#kinds[@]}]}
    cp "$work/$kind.tmpl" "$(printf '%s/atr/%05d-%s.atr' "$work" "$i" "$kind")"
done
# Images of 40 sectors, each padded to 720 sectors in the CD image: as many
# file list entries as the large run, in a much smaller image.
for ((i = 0; i < count; i++)); do
    cp "$work/sd040.tmpl" "$(printf '%s/sml/%05d-sd040.atr' "$work" "$i")"
done
rm -f "$work"/*.tmpl
mapfile -t all_files < <(printf '%s\n' "$work"/atr/*.atr)
mapfile -t small_files < <(printf '%s\n' "$work"/sml/*.atr)

# --- Measuring --------------------------------------------------------------

now() { # seconds with microseconds
    if [ -n "${EPOCHREALTIME:-}" ]; then
        echo "${EPOCHREALTIME/,/.}"
    else
        date +%s.%N
    fi
}

# measure LABEL OUTPUT -- COMMAND...: runs the command $repeat times (its
# standard output into $work/log), keeps the fastest wall time with its CPU
# time and the highest peak RSS, and appends "label bytes seconds cpu rss"
# to $work/results. The bytes written are those of the files whose names
# begin with OUTPUT (the image, or its chunk files).
measure() {
    local label=$1 out=$2
    shift 3
    local best="" best_cpu="" rss=0 r start end s cpu m bytes status
    for ((r = 0; r < repeat; r++)); do
        rm -f "$out"*
        # Each run starts with no dirty pages of an earlier run to write back.
        sync
        start=$(now)
        status=0
        /usr/bin/time -v -o "$work/time" "$@" >"$work/log" || status=$?
        end=$(now)
        if [ "$status" -ne 0 ]; then
            echo "bench: '$label' failed with status $status:" >&2
            tail -n 5 "$work/log" >&2
            tail -n 30 "$work/time" >&2
            exit 1
        fi
        s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' \
            "$work/time")
        m=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
        if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$s
            best_cpu=$cpu
        fi
        if [ "$m" -gt "$rss" ]; then rss=$m; fi
    done
    bytes=$(wc -c "$out"* | awk '{ n = $1 } END { print n }')
    rm -f "$out"*
    echo "$label $bytes $best $best_cpu $rss" >>"$work/results"
}

write_list() { # list file...: the file list, with a break after every 50th image
    local list=$1 i=0 f
    shift
    : >"$list"
    for f in "$@"; do
        if ((i > 0 && i % break_every == 0)); then echo "--" >>"$list"; fi
        echo "$f" >>"$list"
        i=$((i + 1))
    done
}

check_success() {
    grep -q '^successfully created ' "$work/log" || {
        echo "bench: corvane did not report success:" >&2
        tail -n 5 "$work/log" >&2
        exit 1
    }
}

run_set() { # n
    local n=$1 list=$work/list.txt
    local files=("${all_files[@]:0:n}")
    write_list "$list" "${files[@]}"
    # Every run reads the images from the page cache.
    cat "${files[@]}" >/dev/null

    echo "running with $n images (planned image: $(image_bytes "$n") bytes), $repeat times each..."
    # shellcheck disable=SC2016 # expanded by the inner sh
    measure "cat-$n" "$work/baseline.bin" -- sh -c 'out=$1; shift; exec cat "$@" >"$out"' \
        sh "$work/baseline.bin" "${files[@]}"
    measure "corvane-$n" "$work/cd.img" -- "$corvane" "$list" "$work/cd.img"
    check_success
    measure "corvane-s-$n" "$work/cd.img" -- "$corvane" -s "$list" "$work/cd.img"
    check_success
}

: >"$work/results"
if [ "$small_count" -gt 0 ]; then run_set "$small_count"; fi
run_set "$count"
echo "running with $count small images, for memory..."
write_list "$work/list.txt" "${small_files[@]}"
cat "${small_files[@]}" >/dev/null
measure "corvane-small-$count" "$work/cd.img" -- "$corvane" "$work/list.txt" "$work/cd.img"
check_success

# --- Report -----------------------------------------------------------------

echo
awk -v small="$small_count" -v large="$count" '
{ bytes[$1] = $2; secs[$1] = $3; cpu[$1] = $4; rss[$1] = $5; order[++n] = $1 }
END {
    printf "%-20s %14s %9s %9s %9s %12s\n", "run", "bytes written", "seconds", "CPU s", "MB/s", "peak RSS"
    for (i = 1; i <= n; i++) {
        k = order[i]
        mbs[k] = bytes[k] / 1e6 / secs[k]
        printf "%-20s %14d %9.3f %9.2f %9.1f %8d KiB\n", k, bytes[k], secs[k], cpu[k], mbs[k], rss[k]
    }
    print ""
    missed = 0
    for (s = 0; s < 2; s++) {
        m = (s == 0) ? small : large
        if (m == 0 || !(("cat-" m) in bytes)) continue
        base = mbs["cat-" m]
        r1 = mbs["corvane-" m] / base
        r2 = mbs["corvane-s-" m] / base
        printf "%d images: MB/s of corvane / cat = %.2f, of corvane -s / cat = %.2f (target >= 0.90)\n", m, r1, r2
        if (r1 < 0.9 || r2 < 0.9) missed = 1
        if (rss["corvane-" m] >= 8192 || rss["corvane-s-" m] >= 8192) missed = 1
    }
    big = rss["corvane-" large]; tiny = rss["corvane-small-" large]
    printf "peak RSS with %d file list entries: %d KiB for a %.0f MB image, %d KiB for a %.0f MB image (%+d KiB)\n", large, big, bytes["corvane-" large] / 1e6, tiny, bytes["corvane-small-" large] / 1e6, big - tiny
    if (big - tiny > 256 || tiny - big > 256) missed = 1
    if (small > 0 && small != large) {
        g = rss["corvane-" large] - rss["corvane-" small]
        printf "peak RSS from %d to %d entries: %+d KiB (the file list: %.2f KiB per entry)\n", small, large, g, g / (large - small)
    }
    print "targets (>= 0.90 x cat, peak RSS under 8192 KiB and flat in the image size): " (missed ? "MISSED" : "met")
}' "$work/results"
