#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput and memory benchmark for corvane and corvane-inspect, as time
# ratios against yardsticks measured side by side in the same run.
#
#   bench/run.sh [-n COUNT] [-r ROUNDS] [-c ROUNDS] [-e ENTRIES] [-E ENTRIES]
#                [-k ROUNDS] [-S] [-B BEFORE_DIR] [-R FILE] [BUILD_DIR [SCRATCH_DIR]]
#
# Builds corvane, corvane-inspect and the helpers in bench/: ideal_writer,
# which is both yardsticks of a write (the ideal writer, the least a program
# must do to write the same image at this machine's limit: it reserves the
# image's room, reads whole blocks and checks nothing; and with --check the
# checking writer, which makes on top of that exactly the calls per image
# that the rules require: open, fstat and pread of the header at the check,
# stat of the name, read and close at the copy), and evict. It generates
# synthetic ATR files and measures, in rounds whose order of tools rotates
# from round to round, every write to the same output path (removed first,
# then sync):
#
#   mixed    COUNT images of mixed densities (default 2600, about 1.1 GiB of
#            image): dd of as many zero bytes (the page cache's own write
#            speed), cat of the ATR files into one file, both yardsticks and
#            corvane; with the ATR files in the page cache (warm) and, for
#            the cold rounds, dropped from it before every run (there the
#            ideal writer, too, reads every header before it writes, as a
#            real writer must)
#   sd       COUNT single-density images: both yardsticks and corvane
#   tiny     ENTRIES one-image partition lists of small images (default
#            10000), every path 70 characters long: both yardsticks, corvane
#   read     corvane-inspect verify of the image against cat IMAGE >
#            /dev/null, compare against cat IMAGE ATRs > /dev/null, on the
#            mixed and tiny sets and at the limit; extract of a 64 MiB entry
#            against cat of its ATR file into the output path
#   limit    BIG one-image lists (default 45466, the most the format holds;
#            about 8.6 GB of image, and as much again for the output), -k
#            rounds (default 9) of both yardsticks and corvane, then of the
#            read tools; fewer than 9 rounds print their ratios but no verdict
#
# The yardsticks write their image under a temporary name, fdatasync it and
# rename it into place, as corvane does with its outputs, and start the
# disk's write-back every 8 MiB on the way, the fastest way to get a file
# onto the disk here; so does the extract's (ideal_writer --copy). -S leaves
# the sync out of all three, for a corvane that does not sync yet. Every row
# says which.
#
# Before the rounds of every image, both yardsticks' images are compared
# with corvane's (cmp), and in the limit rounds every output is compared
# with the first: the yardsticks write the same bytes. With -B, BEFORE_DIR's
# corvane and corvane-inspect (an earlier build) run in the same rounds
# beside today's, and every ratio is shown for them too.
#
# Per ratio of times (tool over yardstick, lower is faster) it reports the
# median and the spread (quartiles) of the per-round ratios, and the
# best-of-rounds ratio: the best time of the tool over the best time of the
# yardstick. This machine is shared and noisy; a single round can be off by
# half, the best times much less, so the verdict uses best-of-rounds. Peak
# resident memory (GNU time; the least of each set's runs) of corvane for one
# image, ENTRIES and BIG one-image lists gives the bytes per entry above the
# one-image run. The one image is one of 2880 double-density sectors, whose
# image is larger than the writer's 1 MiB output block: a run of a smaller
# one leaves part of that block untouched, and the list runs would then
# count the rest of it, a fixed cost, as memory taken by their entries.
#
#   -n COUNT     images of the mixed and single-density rounds (default 2600)
#   -r ROUNDS    warm write and read rounds (default 7)
#   -c ROUNDS    cold rounds (default 7, 0: none)
#   -e ENTRIES   one-image lists of the tiny rounds (default 10000)
#   -E ENTRIES   one-image lists of the limit rounds (default 45466, 0: none)
#   -k ROUNDS    limit rounds (default 9)
#   -S           the yardsticks do not sync their outputs
#   -B DIR       a directory with corvane and corvane-inspect to compare with
#   -R FILE      also keep every run's time, peak memory and CPU time in FILE
#   BUILD_DIR    where to build (default: build/default, the default preset)
#   SCRATCH_DIR  where to work (default: /tmp); a directory of its own is made
#                inside it and removed at the end
#
# Needs bash, cmake, coreutils, awk and GNU time (/usr/bin/time); Linux. The
# scratch directory needs about 4 GB, and 18 GB more for the limit rounds.

set -euo pipefail

count=2600
rounds=7
cold_rounds=7
entries=10000
big=45466
big_rounds=9
before=
raw=
sync_outputs=1
while getopts "n:r:c:e:E:k:SB:R:h" opt; do
    case $opt in
    n) count=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cold_rounds=$OPTARG ;;
    e) entries=$OPTARG ;;
    E) big=$OPTARG ;;
    k) big_rounds=$OPTARG ;;
    S) sync_outputs=0 ;;
    B) before=$OPTARG ;;
    R) raw=$OPTARG ;;
    *)
        sed -n '3,76p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))

for n in "$count" "$rounds" "$cold_rounds" "$entries" "$big" "$big_rounds"; do
    if ! [[ $n =~ ^[0-9]+$ ]]; then
        echo "bench: not a number: $n" >&2
        exit 2
    fi
done
if [ "$count" -lt 1 ] || [ "$rounds" -lt 1 ] || [ "$entries" -lt 2 ] || [ "$big_rounds" -lt 1 ]; then
    echo "bench: -n, -r and -k need at least 1, -e at least 2" >&2
    exit 2
fi
if [ "$big" -gt 45466 ] || [ "$big" -eq 1 ]; then
    echo "bench: -E is 0 or 2 to 45466" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/default}
scratch_parent=${2:-/tmp}

if [ ! -x /usr/bin/time ] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "bench: GNU time (/usr/bin/time) is missing; install it with: apt-get install time" >&2
    exit 1
fi
if [ -n "$before" ]; then
    before=$(cd "$before" && pwd)
    for tool in corvane corvane-inspect; do
        [ -x "$before/$tool" ] || {
            echo "bench: $before/$tool is missing" >&2
            exit 1
        }
    done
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
# Kinds: double density of 1440 and 2880 sectors (256-byte sectors, the
# first three of 128 bytes), single density of 720 and enhanced density of
# 1040 sectors (128-byte sectors), small single-density images of 40
# sectors, and one double-density image of 262142 sectors (64 MiB, the
# largest the device reports). Every image of a kind is a copy of one
# generated template.

kinds=(dd1440 dd2880 sd720 dd2880 ed1040 dd1440)
declare -A sectors=([sd720]=720 [ed1040]=1040 [dd1440]=1440 [dd2880]=2880 [sd040]=40 [dd64m]=262142)
declare -A sector_size=([sd720]=128 [ed1040]=128 [dd1440]=256 [dd2880]=256 [sd040]=128 [dd64m]=256)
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

# copies TEMPLATE NAMES: a copy of the template under every name in the file
# NAMES (tee writes many copies per process).
copies() {
    # shellcheck disable=SC2016 # expanded by the inner sh
    xargs -d '\n' -n 500 -a "$2" sh -c 'tee "$@" <"$0" >/dev/null' "$1"
}

# list NAMES EVERY: the file list of the names, a break after every EVERYth.
list() {
    awk -v every="$2" '{ if (NR > 1 && (NR - 1) % every == 0) print "--"; print }' "$1"
}

# directory sectors of an image of LISTS partition lists: the config and
# info sectors, the list of partition lists (170 lists a sector) and 8
# sectors for each partition list.
head_sectors() { echo $((2 + ($1 + 169) / 170 + 8 * $1)); }

mkdir -p "$scratch_parent"
work=$(mktemp -d "$scratch_parent/corvane-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

atr_count=$((big > entries ? big : entries))
need_kib=$((3 * count * 450 + 3 * count * 190 + 3 * 65 * 1024 + atr_count * 6 + 2 * entries * 190 +
    2 * big * 190))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $work has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
    exit 1
fi

echo "scratch:   $work"
echo "generating the ATR files..."
for kind in "${!sectors[@]}"; do
    write_template "$kind" "$work/$kind.tmpl"
done
mkdir "$work/mixed" "$work/sd" "$work/tiny"
awk -v n="$count" -v dir="$work/mixed" 'BEGIN {
    split("dd1440 dd2880 sd720 dd2880 ed1040 dd1440", k, " ")
    for (i = 0; i < n; i++) printf "%s/%05d-%s.atr\n", dir, i, k[i % 6 + 1] }' >"$work/mixed.names"
for kind in "${kinds[@]}"; do
    grep -- "-$kind.atr\$" "$work/mixed.names" >"$work/kind.names" || continue
    copies "$work/$kind.tmpl" "$work/kind.names"
done
awk -v n="$count" -v dir="$work/sd" 'BEGIN { for (i = 0; i < n; i++) printf "%s/%05d-sd720.atr\n", dir, i }' \
    >"$work/sd.names"
copies "$work/sd720.tmpl" "$work/sd.names"
# The one-image lists: distinct files (so that every entry has its own file
# identity), each path 70 characters long.
pad=$((70 - ${#work} - 6 - 5 - 4))
[ "$pad" -ge 1 ] || pad=1
awk -v n="$atr_count" -v dir="$work/tiny" -v pad="$pad" 'BEGIN {
    x = ""; for (i = 0; i < pad; i++) x = x "x"
    for (i = 0; i < n; i++) printf "%s/%05d%s.atr\n", dir, i, x }' >"$work/all-tiny.names"
copies "$work/sd040.tmpl" "$work/all-tiny.names"
path_length=$(head -n 1 "$work/all-tiny.names" | awk '{ print length($0) }')
head -n "$entries" "$work/all-tiny.names" >"$work/tiny.names"
cp "$work/dd2880.tmpl" "$work/one.atr"
echo "$work/one.atr" >"$work/one.names"
[ "$big" -eq 0 ] || head -n "$big" "$work/all-tiny.names" >"$work/limit.names"
echo "$work/dd64m.atr" >"$work/x64.names"
mv "$work/dd64m.tmpl" "$work/dd64m.atr"

list "$work/mixed.names" "$break_every" >"$work/mixed.list"
list "$work/sd.names" "$break_every" >"$work/sd.list"
for set in tiny one limit x64; do
    [ -f "$work/$set.names" ] && list "$work/$set.names" 1 >"$work/$set.list"
done
declare -A lists=([mixed]=$(((count + break_every - 1) / break_every))
    [sd]=$(((count + break_every - 1) / break_every)) [tiny]=$entries [one]=1 [limit]=$big [x64]=1)

# --- Measuring --------------------------------------------------------------

now() { # seconds with microseconds
    if [ -n "${EPOCHREALTIME:-}" ]; then
        echo "${EPOCHREALTIME/,/.}"
    else
        date +%s.%N
    fi
}

out=$work/out.img
xout=$work/out.atr
declare -A total_sectors image_bytes

# The yardsticks' options: the sync of their outputs, and (set by the cold
# rounds) the ideal writer's reading of every header before it writes.
yardstick=()
[ "$sync_outputs" -eq 0 ] || yardstick=(--sync)
headers_first=()

# run TOOL SET: runs one tool on one set (its standard output into
# $work/log) and sets $secs to its wall time, $cpu to its CPU seconds and
# $rss to its peak resident KiB. Tools ending in 0 are the -B build's.
run() {
    local tool=$1 set=$2 start end status=0 bin=$corvane insp=$inspect
    local names=$work/$set.names ref=$work/$set.ref
    case $tool in
    *0) bin=$before/corvane insp=$before/corvane-inspect ;;
    esac
    case $tool in
    dd | cat | ideal | check | corvane | corvane0)
        rm -f "$out"
        sync
        ;;
    catatr | extract | extract0)
        rm -f "$xout"
        sync
        ;;
    esac
    local time=(/usr/bin/time -v -o "$work/time")
    start=$(now)
    # shellcheck disable=SC2016 # expanded by the inner sh
    case $tool in
    dd) "${time[@]}" dd if=/dev/zero of="$out" bs=1M count="${image_bytes[$set]}" \
        iflag=count_bytes status=none >"$work/log" 2>&1 || status=$? ;;
    cat) "${time[@]}" sh -c 'xargs -d "\n" -a "$1" cat >"$2"' sh "$names" "$out" \
        >"$work/log" || status=$? ;;
    ideal) "${time[@]}" "$ideal" ${yardstick[@]+"${yardstick[@]}"} \
        ${headers_first[@]+"${headers_first[@]}"} "$out" "$work/$set.head" \
        "${total_sectors[$set]}" "$names" >"$work/log" || status=$? ;;
    check) "${time[@]}" "$ideal" --check ${yardstick[@]+"${yardstick[@]}"} "$out" \
        "$work/$set.head" "${total_sectors[$set]}" "$names" >"$work/log" || status=$? ;;
    corvane | corvane0) "${time[@]}" "$bin" "$work/$set.list" "$out" \
        >"$work/log" || status=$? ;;
    catimg) "${time[@]}" cat "$ref" >/dev/null || status=$? ;;
    catin) "${time[@]}" sh -c 'xargs -d "\n" -a "$1" cat >/dev/null' sh "$names" || status=$? ;;
    catall) "${time[@]}" sh -c 'cat "$2" >/dev/null && xargs -d "\n" -a "$1" cat >/dev/null' sh \
        "$names" "$ref" || status=$? ;;
    verify | verify0) "${time[@]}" "$insp" verify "$ref" >"$work/log" || status=$? ;;
    compare | compare0) "${time[@]}" "$insp" compare "$work/$set.list" "$ref" \
        >"$work/log" || status=$? ;;
    catatr) if [ "$sync_outputs" -eq 0 ]; then
        "${time[@]}" sh -c 'exec cat "$1" >"$2"' sh "$work/dd64m.atr" "$xout" || status=$?
    else
        "${time[@]}" "$ideal" --sync --copy "$xout" "$work/dd64m.atr" || status=$?
    fi ;;
    extract | extract0) "${time[@]}" "$insp" extract "$ref" 1 1A "$xout" \
        >"$work/log" || status=$? ;;
    esac
    end=$(now)
    if [ "$status" -ne 0 ]; then
        echo "bench: $tool on $set failed with status $status:" >&2
        tail -n 5 "$work/log" >&2
        exit 1
    fi
    case $tool in
    corvane*) grep -q '^successfully created ' "$work/log" || {
        echo "bench: $tool did not report success on $set:" >&2
        tail -n 5 "$work/log" >&2
        exit 1
    } ;;
    esac
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$work/time")
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
}

# reference SET: corvane's image of the set (SET.ref), the directory
# sectors for the yardsticks, and proof that both write the very same bytes.
reference() {
    local set=$1
    run corvane "$set"
    mv "$out" "$work/$set.ref"
    echo "memory $set ${lists[$set]} corvane $rss" >>"$work/results"
    image_bytes[$set]=$(wc -c <"$work/$set.ref")
    total_sectors[$set]=$((image_bytes[$set] / 512))
    head -c $(($(head_sectors "${lists[$set]}") * 512)) "$work/$set.ref" >"$work/$set.head"
    local tool
    for tool in ideal check; do
        run "$tool" "$set"
        cmp -s "$out" "$work/$set.ref" || {
            echo "bench: the $tool yardstick's image of $set differs from corvane's" >&2
            exit 1
        }
    done
    rm -f "$out"
    echo "$set: both yardsticks write the same ${image_bytes[$set]} bytes as corvane" \
        "($(wc -l <"$work/$set.names") images, ${lists[$set]} partition lists)"
}

# rounds KIND SET N TOOL...: N rounds of the tools in rotated order; appends
# "KIND round tool seconds rss cpu" to $work/results. Cold rounds drop the
# set's ATR files from the page cache before every run, and the ideal writer
# reads every header first there; limit rounds compare every image with the
# reference, extract rounds every output with the ATR file.
rounds() {
    local kind=$1 set=$2 n=$3 r i tool
    shift 3
    local tools=("$@")
    headers_first=()
    [ "$kind" != cold ] || headers_first=(--headers-first)
    for ((r = 0; r < n; r++)); do
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=${tools[(i + r) % ${#tools[@]}]}
            if [ "$kind" = cold ]; then
                sync
                xargs -d '\n' -a "$work/$set.names" "$evict"
            fi
            run "$tool" "$set"
            echo "$kind $r $tool $secs $rss $cpu" >>"$work/results"
            if [ "$kind" = limit ]; then
                cmp -s "$out" "$work/$set.ref" || {
                    echo "bench: $tool's image of $set differs from the reference" >&2
                    exit 1
                }
            fi
            # The extract and its yardstick write the ATR file's own bytes.
            if [ "$kind" = extract ]; then
                cmp -s "$xout" "$work/dd64m.atr" || {
                    echo "bench: $tool's output differs from the ATR file it copies" >&2
                    exit 1
                }
            fi
            case $tool in
            corvane | corvane0) echo "memory $set ${lists[$set]} $tool $rss" >>"$work/results" ;;
            esac
        done
    done
    rm -f "$out" "$xout"
}

b() { # the -B build's tools, when given
    if [ -n "$before" ]; then printf '%s ' "$@"; fi
}

: >"$work/results"
echo "one-image baseline..."
reference one
# shellcheck disable=SC2046
rounds one one 5 corvane $(b corvane0)

reference mixed
xargs -d '\n' -a "$work/mixed.names" cat "$work/mixed.ref" >/dev/null # warm the page cache
echo "mixed, warm: $rounds rounds..."
# shellcheck disable=SC2046 # b prints words
rounds warm mixed "$rounds" dd cat ideal check corvane $(b corvane0)
echo "mixed, read: $rounds rounds..."
# shellcheck disable=SC2046
rounds read mixed "$rounds" catimg verify catin catall compare $(b verify0 compare0)
if [ "$cold_rounds" -gt 0 ]; then
    echo "mixed, cold input: $cold_rounds rounds..."
    # shellcheck disable=SC2046
    rounds cold mixed "$cold_rounds" ideal check corvane $(b corvane0)
fi
rm -f "$work/mixed.ref"

reference sd
echo "single density, warm: $rounds rounds..."
# shellcheck disable=SC2046
rounds sdwarm sd "$rounds" ideal check corvane $(b corvane0)
rm -f "$work/sd.ref"

reference x64
echo "extract of a 64 MiB entry: $rounds rounds..."
# shellcheck disable=SC2046
rounds extract x64 "$rounds" catatr extract $(b extract0)
rm -f "$work/x64.ref"

reference tiny
echo "$entries one-image lists, warm: $rounds rounds..."
# shellcheck disable=SC2046
rounds tiny tiny "$rounds" ideal check corvane $(b corvane0)
echo "$entries one-image lists, read: $rounds rounds..."
# shellcheck disable=SC2046
rounds tinyread tiny "$rounds" catimg verify catall compare $(b verify0 compare0)
rm -f "$work/tiny.ref"

if [ "$big" -gt 0 ]; then
    reference limit
    echo "$big one-image lists: $big_rounds round(s)..."
    # shellcheck disable=SC2046
    rounds limit limit "$big_rounds" ideal check corvane $(b corvane0)
    echo "$big one-image lists, read: $big_rounds round(s)..."
    # shellcheck disable=SC2046
    rounds limitread limit "$big_rounds" catimg verify catall compare $(b verify0 compare0)
    rm -f "$work/limit.ref"
fi

# --- Report -----------------------------------------------------------------

echo
echo "atrs mixed $(xargs -d '\n' -a "$work/mixed.names" cat | wc -c)" >>"$work/results"
for set in mixed sd tiny limit x64; do
    [ -n "${image_bytes[$set]:-}" ] && echo "image $set ${image_bytes[$set]}"
done >>"$work/results"
[ -z "$raw" ] || cp "$work/results" "$raw"
awk -v count="$count" -v entries="$entries" -v big="$big" -v plen="$path_length" \
    -v before="$before" -v synced="$sync_outputs" '
function sort(a, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
}
function q(a, n, p,    x, i) { # quantile of sorted a[1..n], linear between ranks
    x = 1 + (n - 1) * p; i = int(x)
    return (i >= n) ? a[n] : a[i] + (x - i) * (a[i + 1] - a[i])
}
function best(kind, tool,    r, m) {
    m = -1
    for (r = 0; r < n[kind]; r++) if ((kind, r, tool) in t && (m < 0 || t[kind, r, tool] < m)) m = t[kind, r, tool]
    return m
}
# stats KIND TOOL BASE: the per-round ratios of TOOL over BASE; sets K (how
# many), MED, Q1, Q3 and BEST (best time over best time).
function stats(kind, tool, base,    r, a) {
    K = 0
    for (r = 0; r < n[kind]; r++) if ((kind, r, tool) in t && (kind, r, base) in t) a[++K] = t[kind, r, tool] / t[kind, r, base]
    if (K == 0) return 0
    sort(a, K)
    MED = q(a, K, 0.5); Q1 = q(a, K, 0.25); Q3 = q(a, K, 0.75); BEST = best(kind, tool) / best(kind, base)
    return K
}
# verdict LABEL TARGET: the verdict on BEST; none without a target, and none
# from fewer than 9 rounds where the rows need them (the limit rows).
function verdict(label, target) {
    if (target == "") return ""
    if (K < minimum) return "<=" target " no verdict"
    if (BEST > target) { missed = missed "\n  " label; return "<=" target " MISSED" }
    return "<=" target " met"
}
function cells() { return sprintf("%7.3f %6.3f-%-6.3f %6.3f", MED, Q1, Q3, BEST) }
# ratio LABEL KIND TOOL BASE TARGET: a row of one ratio
function ratio(label, kind, tool, base, target,    v) {
    if (!stats(kind, tool, base)) return
    printf "%-50s %3d %s  %s\n", label, K, cells(), verdict(label, target)
}
# write LABEL KIND TOOL TARGET_IDEAL TARGET_CHECK: a row of a writer over
# both yardsticks
function write(label, kind, tool, ti, tc,    a, v) {
    if (!stats(kind, tool, "ideal")) return
    a = cells(); v = verdict(label " / ideal", ti)
    printf "%-38s %3d %s %-18s", label, K, a, v
    if (tool != "check" && stats(kind, tool, "check")) printf " %s %s", cells(), verdict(label " / checking", tc)
    printf "\n"
}
function rate(kind, tool, bytes) { return bytes / best(kind, tool) / 1e6 }
# Peak memory varies by a few hundred KiB from run to run (where the heap
# and the stack land); the least of the runs of a set is taken.
$1 == "memory" { if (!(($2, $4) in mem) || $5 < mem[$2, $4]) mem[$2, $4] = $5; lists[$2] = $3; next }
$1 == "image" { img[$2] = $3; next }
$1 == "atrs" { atrs[$2] = $3; next }
{ t[$1, $2, $3] = $4; if ($2 + 1 > n[$1]) n[$1] = $2 + 1 }
END {
    b = (before != "")
    sync = synced ? "the yardsticks start write-back every 8 MiB and fdatasync their output before the rename" : "the yardsticks do not sync (-S)"
    printf "machine: dd write to the page cache %.0f MB/s, cat of the ATR files %.0f MB/s, cat of the image %.0f MB/s (best of rounds, mixed set)\n", rate("warm", "dd", img["mixed"]), rate("read", "catin", atrs["mixed"]), rate("read", "catimg", img["mixed"])
    printf "         cat of the ATR files into one file %.3f s, ideal writer %.0f MB/s, checking writer %.0f MB/s, corvane %.0f MB/s\n\n", best("warm", "cat"), rate("warm", "ideal", img["mixed"]), rate("warm", "check", img["mixed"]), rate("warm", "corvane", img["mixed"])
    limit = big " lists"
    if (n["limit"] < 9) limit = limit ", " n["limit"] " round" (n["limit"] == 1 ? "" : "s")
    printf "writes: time over the yardsticks (%s)\n", sync
    printf "%-38s %3s %7s %-13s %6s %-18s %7s %-13s %6s %s\n", "", "n", "median", " quartiles", "best", "", "median", " quartiles", "best", ""
    printf "%-38s %3s %-47s %s\n", "", "", "  / ideal writer", "  / checking writer"
    minimum = 1
    write("corvane, warm, mixed", "warm", "corvane", 1.03, "1.00")
    if (b) write("  before", "warm", "corvane0", "", "")
    write("corvane, warm, single density", "sdwarm", "corvane", 1.03, "1.00")
    if (b) write("  before", "sdwarm", "corvane0", "", "")
    write("corvane, warm, " entries " tiny", "tiny", "corvane", 1.03, "1.00")
    if (b) write("  before", "tiny", "corvane0", "", "")
    write("corvane, cold, mixed", "cold", "corvane", "", "1.10")
    if (b) write("  before", "cold", "corvane0", "", "")
    minimum = 9
    if (big > 0) {
        write("corvane, " limit, "limit", "corvane", "", "")
        if (b) write("  before", "limit", "corvane0", "", "")
    }
    minimum = 1
    write("checking writer, warm, mixed", "warm", "check", "", "")
    write("checking writer, single density", "sdwarm", "check", "", "")
    write("checking writer, " entries " tiny", "tiny", "check", "", "")
    write("checking writer, cold, mixed", "cold", "check", "", "")
    if (big > 0) write("checking writer, " limit, "limit", "check", "", "")
    print ""
    printf "%-50s %3s %7s %-13s %6s  %s\n", "reads and yardsticks: time ratio", "n", "median", " quartiles", "best", "target"
    if (b) ratio("corvane / before, warm, mixed", "warm", "corvane", "corvane0", "")
    for (s = 0; s < 3; s++) {
        kind = s == 0 ? "read" : s == 1 ? "tinyread" : "limitread"
        what = s == 0 ? "mixed" : s == 1 ? entries " tiny" : limit
        minimum = s == 2 ? 9 : 1
        ratio("verify / cat(image), " what, kind, "verify", "catimg", 1.1)
        if (b) ratio("  before", kind, "verify0", "catimg", "")
        ratio("compare / cat(image + ATRs), " what, kind, "compare", "catall", "1.0")
        if (b) ratio("  before", kind, "compare0", "catall", "")
    }
    minimum = 1
    ratio("extract / " (synced ? "synced copy" : "cat") "(ATR), 64 MiB entry", "extract", "extract", "catatr", 1.1)
    if (b) ratio("  before", "extract", "extract0", "catatr", "")
    ratio("ideal writer / dd, warm, mixed", "warm", "ideal", "dd", "")
    ratio("cat ATRs into a file / dd, warm, mixed", "warm", "cat", "dd", "")
    print ""
    printf "peak RSS (one 2880-sector image: %d KiB), bytes per entry above it, %d-character paths:\n", mem["one", "corvane"], plen
    for (s = 0; s < 2; s++) {
        set = s ? "limit" : "tiny"
        if (!((set, "corvane") in mem)) continue
        per = (mem[set, "corvane"] - mem["one", "corvane"]) * 1024 / (lists[set] - 1)
        mark = (per <= 200) ? "met" : "MISSED"
        if (per > 200) missed = missed "\n  RSS at " lists[set] " entries"
        printf "  %5d one-image lists: %7d KiB, %5.0f B an entry (target <= 200) %s", lists[set], mem[set, "corvane"], per, mark
        if (b && (set, "corvane0") in mem) printf "; before: %d KiB, %.0f B an entry", mem[set, "corvane0"], (mem[set, "corvane0"] - mem["one", "corvane0"]) * 1024 / (lists[set] - 1)
        printf "\n"
    }
    printf "images: mixed %.0f bytes (%d ATR files), single density %.0f, tiny %.0f, limit %.0f\n", img["mixed"], count, img["sd"], img["tiny"], img["limit"]
    print "targets (best of rounds): " (missed == "" ? "met" : "MISSED:" missed)
}' "$work/results"
