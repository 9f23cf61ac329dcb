#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput and memory benchmark for corvane and corvane-inspect verify.
#
#   bench/run.sh [-n COUNT] [-r ROUNDS] [-c ROUNDS] [-e ENTRIES] [BUILD_DIR [SCRATCH_DIR]]
#
# Builds corvane, corvane-inspect and the two helpers in bench/ (ideal_writer,
# the least a program must do to write the same image, and evict), then
# generates COUNT synthetic ATR images of mixed densities (default 2600, about
# 1.1 GiB of CD image) and measures, side by side in the same rounds:
#
#   write rounds (warm page cache): cat of the ATR files into one file,
#       ideal_writer and corvane, each writing the same output path;
#   read rounds: corvane-inspect verify of the image and cat IMAGE > /dev/null;
#   cold rounds: the write rounds again with the ATR files dropped from the
#       page cache (POSIX_FADV_DONTNEED) before every run.
#
# Every write run removes the old output first and starts after sync; the
# order of the tools rotates from round to round. Each ratio is taken per
# round (MB/s against MB/s) and the median over the rounds is reported:
# corvane / ideal (target >= 0.95; also by CPU seconds, which other load on
# the machine disturbs less), corvane / cat, and verify / cat (target >= 0.8). Last, corvane runs once on ENTRIES file list entries of
# small images (default 10000) and once on COUNT of them, for the peak
# resident memory (target: under 8 MiB, and no larger for a larger image).
#
#   -n COUNT     ATR images of the rounds (default 2600)
#   -r ROUNDS    write and read rounds (default 7)
#   -c ROUNDS    cold rounds (default 3, 0: none)
#   -e ENTRIES   file list entries of the memory run (default 10000)
#   BUILD_DIR    where to build (default: build/default, the default preset)
#   SCRATCH_DIR  where to work (default: /tmp); a directory of its own is made
#                inside it and removed at the end
#
# Needs bash, cmake, coreutils, awk and GNU time (/usr/bin/time); Linux.
# Page cache, disk and other load make the numbers vary from run to run:
# the ratios, measured side by side, vary much less than the MB/s.

set -euo pipefail

count=2600
rounds=7
cold_rounds=3
entries=10000
while getopts "n:r:c:e:h" opt; do
    case $opt in
    n) count=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cold_rounds=$OPTARG ;;
    e) entries=$OPTARG ;;
    *)
        sed -n '3,36p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))

for n in "$count" "$rounds" "$cold_rounds" "$entries"; do
    if ! [[ $n =~ ^[0-9]+$ ]]; then
        echo "bench: not a number: $n" >&2
        exit 2
    fi
done
if [ "$count" -lt 1 ] || [ "$rounds" -lt 1 ] || [ "$entries" -lt 1 ]; then
    echo "bench: -n, -r and -e need at least 1" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/default}
scratch_parent=${2:-/tmp}

if [ ! -x /usr/bin/time ] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "bench: GNU time (/usr/bin/time) is missing; install it with: apt-get install time" >&2
    exit 1
fi

# --- Building -----------------------------------------------------------------

echo "building in $build..."
if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ "$build" = "$repo/build/default" ]; then
        cmake --preset default -S "$repo" >/dev/null
    else
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
fi
cmake --build "$build" -j 4 --target corvane corvane-inspect bench_ideal_writer bench_evict \
    >/dev/null
corvane=$build/corvane
inspect=$build/inspect/corvane-inspect
ideal=$build/bench/ideal_writer
evict=$build/bench/evict
for tool in "$corvane" "$inspect" "$ideal" "$evict"; do
    [ -x "$tool" ] || {
        echo "bench: $tool was not built" >&2
        exit 1
    }
done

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

write_list() { # list file...: the file list, with a break after every 50th image
    local list=$1 i=0 f
    shift
    for f in "$@"; do
        if ((i > 0 && i % break_every == 0)); then echo "--"; fi
        echo "$f"
        i=$((i + 1))
    done >"$list"
}

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/corvane-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# The ATR files, the reference image and one output (about 450 KB an image),
# then the memory run's image (185 KB an entry).
need_kib=$((3 * count * 450 + entries * 190))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
    exit 1
fi

echo "scratch:   $work"
echo "generating $count ATR images of mixed densities..."
mkdir "$work/atr"
for kind in "${!sectors[@]}"; do
    write_template "$kind" "$work/$kind.tmpl"
done
for ((i = 0; i < count; i++)); do
    kind=${kinds[i % ${#kinds[@]}]}
    cp "$work/$kind.tmpl" "$(printf '%s/atr/%05d-%s.atr' "$work" "$i" "$kind")"
done
mapfile -t atrs < <(printf '%s\n' "$work"/atr/*.atr)
write_list "$work/list.txt" "${atrs[@]}"
atr_bytes=$(cat "${atrs[@]}" | wc -c)

# --- Measuring --------------------------------------------------------------

now() { # seconds with microseconds
    if [ -n "${EPOCHREALTIME:-}" ]; then
        echo "${EPOCHREALTIME/,/.}"
    else
        date +%s.%N
    fi
}

# run TOOL: runs one tool of the rounds (its standard output into $work/log)
# and sets $secs to its wall time, $cpu to its CPU seconds (user and system)
# and $rss to its peak resident KiB.
out=$work/out.img
run() {
    local tool=$1 start end status=0
    case $tool in
    cat | ideal | corvane)
        rm -f "$out"
        sync
        ;;
    esac
    start=$(now)
    # shellcheck disable=SC2016 # expanded by the inner sh
    case $tool in
    cat) /usr/bin/time -v -o "$work/time" sh -c 'out=$1; shift; exec cat "$@" >"$out"' sh \
        "$out" "${atrs[@]}" >"$work/log" || status=$? ;;
    ideal) /usr/bin/time -v -o "$work/time" "$ideal" "$out" "$work/head.bin" "$total_sectors" \
        "${atrs[@]}" >"$work/log" || status=$? ;;
    corvane) /usr/bin/time -v -o "$work/time" "$corvane" "$work/list.txt" "$out" \
        >"$work/log" || status=$? ;;
    verify) /usr/bin/time -v -o "$work/time" "$inspect" verify "$work/ref.img" \
        >"$work/log" || status=$? ;;
    catread) /usr/bin/time -v -o "$work/time" sh -c 'exec cat "$1" >/dev/null' sh \
        "$work/ref.img" >"$work/log" || status=$? ;;
    esac
    end=$(now)
    if [ "$status" -ne 0 ]; then
        echo "bench: $tool failed with status $status:" >&2
        tail -n 5 "$work/log" >&2
        exit 1
    fi
    if [ "$tool" = corvane ] && ! grep -q '^successfully created ' "$work/log"; then
        echo "bench: corvane did not report success:" >&2
        tail -n 5 "$work/log" >&2
        exit 1
    fi
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$work/time")
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
}

# The reference image, its directory sectors for ideal_writer, and proof that
# ideal_writer writes the very same bytes.
echo "writing the reference image..."
"$corvane" "$work/list.txt" "$work/ref.img" >"$work/log" || {
    tail -n 5 "$work/log" >&2
    exit 1
}
image_bytes=$(wc -c <"$work/ref.img")
total_sectors=$((image_bytes / 512))
lists=$(((count + break_every - 1) / break_every))
head -c $(((2 + (lists + 169) / 170 + 8 * lists) * 512)) "$work/ref.img" >"$work/head.bin"
"$ideal" "$out" "$work/head.bin" "$total_sectors" "${atrs[@]}"
cmp -s "$out" "$work/ref.img" || {
    echo "bench: ideal_writer's image differs from corvane's" >&2
    exit 1
}
rm -f "$out"
echo "ideal_writer writes the same $image_bytes bytes as corvane ($count images, $atr_bytes bytes of ATR files)"

# rounds KIND N TOOL...: N rounds of the tools in rotated order; appends
# "kind round tool seconds rss cpu" to $work/results.
rounds() {
    local kind=$1 n=$2 r i tool
    shift 2
    local tools=("$@")
    for ((r = 0; r < n; r++)); do
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=${tools[(i + r) % ${#tools[@]}]}
            if [ "$kind" = cold ]; then
                sync
                "$evict" "${atrs[@]}"
            fi
            run "$tool"
            echo "$kind $r $tool $secs $rss $cpu" >>"$work/results"
        done
    done
}

: >"$work/results"
cat "${atrs[@]}" "$work/ref.img" >/dev/null # warm the page cache
echo "write rounds (warm): $rounds x cat, ideal_writer, corvane..."
rounds warm "$rounds" cat ideal corvane
echo "read rounds: $rounds x corvane-inspect verify, cat IMAGE > /dev/null..."
rounds read "$rounds" verify catread
if [ "$cold_rounds" -gt 0 ]; then
    echo "write rounds (cold input): $cold_rounds x cat, ideal_writer, corvane..."
    rounds cold "$cold_rounds" cat ideal corvane
fi
rm -f "$out"

# Memory: many file list entries of small images (40 sectors, 361 image
# sectors each), then as many entries as the rounds have, in a smaller image.
mkdir "$work/sml"
# Their paths are as long as those of the rounds, so that the file list
# takes the same memory.
for ((i = 0; i < 100; i++)); do
    cp "$work/sd040.tmpl" "$(printf '%s/sml/%05d-sd040.atr' "$work" "$i")"
done
memory_run() { # entries label
    local n=$1 i file files=()
    for ((i = 0; i < n; i++)); do
        printf -v file '%s/sml/%05d-sd040.atr' "$work" $((i % 100))
        files+=("$file")
    done
    write_list "$work/list.txt" "${files[@]}"
    run corvane
    echo "memory $2 $n $rss $(wc -c <"$out")" >>"$work/results"
    rm -f "$out"
}
echo "memory runs: $entries and $count file list entries of small images..."
memory_run "$entries" many
memory_run "$count" same

# --- Report -----------------------------------------------------------------

echo
awk -v img="$image_bytes" -v atr="$atr_bytes" -v count="$count" '
function median(list, n,    i, j, t, a) {
    for (i = 1; i <= n; i++) a[i] = list[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
$1 == "memory" { mem_n[$2] = $3; mem_rss[$2] = $4; mem_bytes[$2] = $5; next }
{ t[$1, $2, $3] = $4; c[$1, $2, $3] = $6; rss[$1, $3] = ($5 > rss[$1, $3]) ? $5 : rss[$1, $3]; if ($2 + 1 > n[$1]) n[$1] = $2 + 1 }
END {
    printf "%-6s %5s %9s %9s %9s %9s %9s %9s %9s %9s\n", "round", "", "cat s", "ideal s", "corvane s", "c/ideal", "c/cat", "verify s", "cat>null", "v/cat"
    for (r = 0; r < n["warm"]; r++) {
        ci[r + 1] = t["warm", r, "ideal"] / t["warm", r, "corvane"]
        cc[r + 1] = (img / t["warm", r, "corvane"]) / (atr / t["warm", r, "cat"])
        ic[r + 1] = (img / t["warm", r, "ideal"]) / (atr / t["warm", r, "cat"])
        vc[r + 1] = t["read", r, "catread"] / t["read", r, "verify"]
        cpu_ci[r + 1] = c["warm", r, "ideal"] / (c["warm", r, "corvane"] > 0 ? c["warm", r, "corvane"] : 0.01)
        printf "%-6s %5d %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", "warm", r + 1, t["warm", r, "cat"], t["warm", r, "ideal"], t["warm", r, "corvane"], ci[r + 1], cc[r + 1], t["read", r, "verify"], t["read", r, "catread"], vc[r + 1]
    }
    for (r = 0; r < n["cold"]; r++) {
        kci[r + 1] = t["cold", r, "ideal"] / t["cold", r, "corvane"]
        kcc[r + 1] = (img / t["cold", r, "corvane"]) / (atr / t["cold", r, "cat"])
        printf "%-6s %5d %9.3f %9.3f %9.3f %9.3f %9.3f\n", "cold", r + 1, t["cold", r, "cat"], t["cold", r, "ideal"], t["cold", r, "corvane"], kci[r + 1], kcc[r + 1]
    }
    print ""
    printf "%d images, %d bytes of ATR files, a CD image of %d bytes; medians of %d rounds:\n", count, atr, img, n["warm"]
    m_ci = median(ci, n["warm"]); m_vc = median(vc, n["warm"])
    printf "  corvane / ideal     %.3f  (target >= 0.95; by CPU seconds %.3f)\n", m_ci, median(cpu_ci, n["warm"])
    printf "  corvane / cat       %.3f  (ideal / cat %.3f)\n", median(cc, n["warm"]), median(ic, n["warm"])
    printf "  verify / cat>null   %.3f  (target >= 0.8)\n", m_vc
    if (n["cold"] > 0) {
        printf "  cold input, medians of %d rounds: corvane / ideal %.3f, corvane / cat %.3f\n", n["cold"], median(kci, n["cold"]), median(kcc, n["cold"])
    }
    printf "  peak RSS: corvane %d KiB with %d entries (%.0f MB image), %d KiB with %d entries (%.0f MB), %d KiB with %d entries (%.0f MB); verify %d KiB\n", rss["warm", "corvane"], count, img / 1e6, mem_rss["same"], mem_n["same"], mem_bytes["same"] / 1e6, mem_rss["many"], mem_n["many"], mem_bytes["many"] / 1e6, rss["read", "verify"]
    missed = ""
    if (m_ci < 0.95) missed = missed " corvane/ideal"
    if (m_vc < 0.8) missed = missed " verify/cat"
    if (mem_rss["many"] >= 8192 || rss["warm", "corvane"] >= 8192) missed = missed " RSS"
    if (rss["warm", "corvane"] > mem_rss["same"] + 256) missed = missed " RSS-grows-with-image"
    print "targets: " (missed == "" ? "met" : "MISSED:" missed)
}' "$work/results"
