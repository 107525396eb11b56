#!/usr/bin/env bash
# Times the walker against du, gdu, ncdu and the system-call floor on the generated benchmark
# tree, with a warm cache, then incremental rescans, and reports peak memory. Not a test: it
# does not run in CI.
#
# usage: bench/run.sh WORK_DIR [RUNS]
#   WORK_DIR  holds the tree (built on first use, kept afterwards), the build and results
#   RUNS      timed runs per command (default 5)
# Environment: BENCH_FILES, BENCH_DIRS to build a different tree (in a new WORK_DIR).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
runs=${2:-5}
tree=$work/tree
build=$work/build
results=$work/results
mkdir -p "$results"

# The peer tools and the timer come from Debian; only this script needs them.
missing=()
for tool in hyperfine:hyperfine gdu:gdu ncdu:ncdu /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=$([[ $(id -u) -eq 0 ]] || echo sudo)
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}"
fi

echo "== build (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTMERE_DESKTOP=OFF >/dev/null
cmake --build "$build" -j2 --target vastmere vastmere_core
# The bench driver walks without the session around it, to tell the two costs apart.
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -DNDEBUG -I"$repo/src" "$repo/bench/walk_bench.cpp" "$build/libvastmere_core.a" \
  $(pkg-config --libs gio-2.0 glib-2.0) -pthread -o "$build/walk_bench"
# What any walk must spend in the kernel, on two threads: the floor the others are held to.
c++ -std=c++20 -O2 -DNDEBUG "$repo/bench/floor_walk.cpp" -pthread -o "$build/floor_walk"
vastmere=$build/vastmere
walk_bench=$build/walk_bench
floor_walk=$build/floor_walk

if [[ ! -e $tree.ready ]]; then
  echo "== building the tree in $tree"
  rm -rf "$tree"
  python3 "$repo/bench/make_tree.py" "$tree" --files "${BENCH_FILES:-400000}" \
    --dirs "${BENCH_DIRS:-40000}" | tee "$tree.ready"
fi
cat "$tree.ready"

# The scan's data directory (baseline, caches) goes to the work folder, not the user's.
export XDG_DATA_HOME=$work/data
mkdir -p "$XDG_DATA_HOME"

echo "== warming the cache"
du -s -x "$tree" >/dev/null

echo "== exact totals"
# du's figures (directories' and links' own sizes included, every inode once) and find's
# count of what is neither directory nor link: what the walk must give to the byte.
want_size=$(du -sxb "$tree" | cut -f1)
want_al=$(du -sxB1 "$tree" | cut -f1)
want_files=$(find "$tree" -xdev ! -type d ! -type l | wc -l)
echo "du: size $want_size, allocated $want_al; find: files $want_files"
"$walk_bench" "$tree" | tee "$results/walk_bench.txt"
got_size=$(sed -n 's/.*  size \([0-9]*\), allocated.*/\1/p' "$results/walk_bench.txt")
got_al=$(sed -n 's/.*, allocated \([0-9]*\) (root.*/\1/p' "$results/walk_bench.txt")
got_files=$(sed -n 's/.*  files \([0-9]*\),.*/\1/p' "$results/walk_bench.txt")
if [[ $got_size != "$want_size" || $got_al != "$want_al" || $got_files != "$want_files" ]]; then
  echo "MISMATCH: the walk gave size $got_size, allocated $got_al, files $got_files" >&2
  exit 1
fi
echo "walk totals match du exactly"
have_cli=false
if timeout 300 "$vastmere" scan "$tree" >"$results/vastmere_scan.txt" 2>&1; then
  have_cli=true
  cat "$results/vastmere_scan.txt"
else
  sed -n '1,5p' "$results/vastmere_scan.txt"
  echo "(vastmere scan failed or is not in this build; timing the bench driver only)"
fi

echo "== timing ($runs runs each, warm cache)"
# The paced scan runs last: it takes half a minute a run, and the unpaced figures are best
# compared while the machine's load is the same for all of them.
commands=()
if $have_cli; then
  commands+=(-n "vastmere scan (unpaced)" "$vastmere scan $tree")
fi
commands+=(
  -n "floor: 2 threads, getdents64 + fstatat" "$floor_walk $tree"
  -n "walker unpaced (bench driver)" "$walk_bench $tree"
  -n "du -s -x" "du -s -x $tree"
  -n "gdu" "gdu --non-interactive --no-progress --summarize --no-cross $tree"
  -n "ncdu -x -o /dev/null" "ncdu -x -o /dev/null $tree"
)
if $have_cli; then
  commands+=(-n "vastmere scan --polite (paced)" "$vastmere scan $tree --polite")
else
  commands+=(-n "walker paced (bench driver)" "$walk_bench --paced $tree")
fi
hyperfine -N --warmup 1 --runs "$runs" --export-markdown "$results/times.md" \
  --export-json "$results/times.json" "${commands[@]}"

if $have_cli; then
  echo "== incremental rescans ($runs runs each)"
  # From the baseline of a full scan: nothing changed, then a file added or removed two
  # levels down before every run, so that each rescan has a change to find.
  "$vastmere" scan "$tree" >/dev/null
  deep=$(find "$tree" -mindepth 2 -maxdepth 2 -type d -print -quit)
  change="$deep/vastmere-bench-change"
  hyperfine -N --warmup 1 --runs "$runs" --export-markdown "$results/rescan.md" \
    -n "vastmere scan (full)" "$vastmere scan $tree" \
    -n "vastmere scan --incremental, no change" "$vastmere scan $tree --incremental"
  hyperfine --warmup 1 --runs "$runs" --export-markdown "$results/rescan-change.md" \
    --prepare "if [ -e '$change' ]; then rm '$change'; else head -c 52428800 /dev/zero > '$change'; fi" \
    -n "vastmere scan --incremental, one change two levels down" "$vastmere scan $tree --incremental"
  rm -f "$change"
fi

echo "== peak memory (maximum resident set size)"
{
  for ((i = 0; i < ${#commands[@]}; i += 3)); do
    name=${commands[i + 1]}
    read -r -a argv <<<"${commands[i + 2]}"
    kib=$(/usr/bin/time -v "${argv[@]}" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
    printf '%-34s %8s KiB\n' "$name" "$kib"
  done
} | tee "$results/memory.txt"
echo "results in $results"
