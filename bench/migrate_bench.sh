#!/usr/bin/env bash
# Times a cross-volume migration of a 2 GB tree against `cp -a` + `rm -rf` and
# `rsync -a --remove-source-files` (+ removing the emptied directories) between the same two
# file systems, each from a fresh copy of the tree, with a cold and then a warm cache, and
# checks every destination against the pristine tree. Not a test: it does not run in CI.
# Runs as root (it mounts the destination and drops the caches).
#
# usage: bench/migrate_bench.sh WORK_DIR [RUNS]
#   WORK_DIR  on the disk: holds the pristine tree (built on first use, kept), the source
#             copies, the build, the destination's image and the results
#   RUNS      timed runs per command and cache state (default 3)
# The destination is an ext4 image on WORK_DIR's disk, loop-mounted with direct I/O (the
# engine refuses memory file systems, so /dev/shm is no destination). The migration keeps
# its journal in a data directory of its own, WORK_DIR/data, made afresh for every run.
# Environment: CACHES="cold warm" (default); PROFILE=1 to record one more warm migration
#   with perf.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "run as root: the destination is mounted and the caches are dropped" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
runs=${2:-3}
caches=${CACHES:-cold warm}
pristine=$work/pristine
build=$work/build
results=$work/results
source_parent=$work/run
name=payload
mkdir -p "$results" "$source_parent"

missing=()
for tool in rsync:rsync /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

echo "== build (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTMERE_DESKTOP=OFF >/dev/null
cmake --build "$build" -j2 --target migrate_bench
driver=$build/migrate_bench

if [[ ! -e $pristine.ready ]]; then
  echo "== building the tree in $pristine"
  rm -rf "$pristine"
  python3 "$repo/bench/make_migrate_tree.py" "$pristine" >"$pristine.summary"
  # What every destination must hold: each file's content, then the modes, sizes and
  # modification times of files and directories.
  (cd "$pristine" && find . -type f -print0 | sort -z | xargs -0 md5sum) >"$pristine.sums"
  touch "$pristine.ready"
fi
cat "$pristine.summary"
listing() {
  (cd "$1" && find . \( -type f -printf 'f %m %s %T@ %P\n' \) -o \( -type d -printf 'd %m %T@ %P\n' \) | sort)
}
listing "$pristine" >"$pristine.listing"

# The destination: another file system than the source's.
mounted=
loopdev=
cleanup() {
  if [[ -n $mounted ]]; then umount "$mounted" || true; fi
  if [[ -n $loopdev ]]; then losetup -d "$loopdev" || true; fi
  rm -f "$work/dest.img"
}
trap cleanup EXIT
if [[ -n ${DEST_FS:-} && $DEST_FS != loop ]]; then
  echo "DEST_FS is gone: the engine refuses memory file systems; the destination is a loop image" >&2
  exit 2
fi
truncate -s 6G "$work/dest.img"
mkfs.ext4 -q -F "$work/dest.img"
loopdev=$(losetup --find --show --direct-io=on "$work/dest.img")
mkdir -p "$work/mnt"
mount "$loopdev" "$work/mnt"
mounted=$work/mnt
dest_root=$work/mnt
if [[ $(stat -c %d "$source_parent") == $(stat -c %d "$dest_root") ]]; then
  echo "the source and the destination lie on one file system" >&2
  exit 1
fi
echo "source: $source_parent ($(findmnt -n -o FSTYPE,SOURCE -T "$source_parent" | tr -s ' '))"
echo "destination: $dest_root ($(findmnt -n -o FSTYPE,SOURCE -T "$dest_root" | tr -s ' '))"

# The migration's journal and logs; the driver sets XDG_DATA_HOME to it, and it is removed
# before every run so that no run resumes or refuses on account of an earlier one.
data_home=$work/data

src=$source_parent/$name
dst=$dest_root/$name

# A fresh source and an empty destination, flushed, and a cold cache when asked; untimed.
prepare() {
  rm -rf "$dst" "$src" "$data_home" "$dest_root"/.vastmere-work-*
  cp -a "$pristine" "$src"
  sync
  if [[ $1 == cold ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# The end state all three must leave: the destination equal to the pristine tree, the
# source gone (or, for the migration, a link to the destination).
check() {
  local what=$1
  if ! (cd "$dst" && md5sum --quiet -c "$pristine.sums"); then
    echo "MISMATCH: $what left other content in $dst" >&2
    exit 1
  fi
  if [[ $(cd "$dst" && find . -type f | wc -l) != $(wc -l <"$pristine.sums") ]]; then
    echo "MISMATCH: $what left other files in $dst" >&2
    exit 1
  fi
  if ! listing "$dst" | cmp -s - "$pristine.listing"; then
    echo "NOTE: $what kept other modes or times than the source's:" >&2
    listing "$dst" | diff - "$pristine.listing" | head -5 >&2
  fi
  if [[ $what == migration ]]; then
    [[ -L $src && $(readlink "$src") == "$dst" ]] || {
      echo "MISMATCH: $src is not a link to $dst" >&2
      exit 1
    }
    if compgen -G "$dest_root/.vastmere-work-*" >/dev/null; then
      echo "MISMATCH: the migration left its work directory in $dest_root" >&2
      exit 1
    fi
  elif [[ -e $src ]]; then
    echo "MISMATCH: $what left $src" >&2
    exit 1
  fi
}

# The peers print when each half begins and ends, so that their copy and their removal can
# be set beside the migration's copy and switch.
at='echo at $(date +%s.%N)'
commands=(
  migration "$driver $src $dest_root $data_home"
  "cp -a + rm -rf" "$at && cp -a $src $dest_root/ && $at && rm -rf $src && $at"
  "rsync --remove-source-files + find -delete"
  "$at && rsync -a --remove-source-files $src/ $dst/ && $at && find $src -depth -type d -empty -delete && $at"
)
table=$results/runs.tsv
printf 'cache\trun\tcommand\twall\tuser\tsystem\tsync\n' >"$table"
echo "== timing: $runs runs per command, caches: $caches (the commands take turns)"
for cache in $caches; do
  for ((run = 1; run <= runs; run++)); do
    for ((i = 0; i < ${#commands[@]}; i += 2)); do
      what=${commands[i]}
      prepare "$cache"
      log=$results/$cache-$run-${what%% *}.txt
      /usr/bin/time -f '%e %U %S' -o "$results/time" sh -c "${commands[i + 1]}" >"$log" 2>&1 || {
        # A refused or failed run is not timed: its reason, then stop.
        echo "FAILED: $what ($cache cache, run $run); its output ($log):" >&2
        cat "$log" >&2
        exit 1
      }
      # What the command left unwritten: cp and rsync leave it to the kernel, the migration
      # has flushed every file and the destination before it removes the source.
      sync_start=$EPOCHREALTIME
      sync
      sync_seconds=$(echo "$EPOCHREALTIME - $sync_start" | bc)
      read -r wall user system <"$results/time"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cache" "$run" "$what" "$wall" "$user" "$system" \
        "$sync_seconds" | tee -a "$table"
      check "$what"
    done
  done
done

if [[ ${PROFILE:-0} == 1 ]] && command -v perf >/dev/null; then
  echo "== profile of one warm migration"
  prepare warm
  perf record -q -g -e cpu-clock -o "$results/perf.data" "$driver" "$src" "$dest_root" \
    "$data_home" >"$results/profile-run.txt"
  perf report -i "$results/perf.data" --no-children --percent-limit 2 --stdio \
    >"$results/perf.txt" 2>/dev/null
  check migration
  cat "$results/profile-run.txt"
fi

echo "== medians"
python3 - "$table" "$results" <<'EOF' | tee "$results/summary.md"
import csv, re, statistics, sys, pathlib
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
results = pathlib.Path(sys.argv[2])
for cache in dict.fromkeys(r["cache"] for r in rows):
    mine = [r for r in rows if r["cache"] == cache]
    med = lambda what, col: statistics.median(float(r[col]) for r in mine if r["command"] == what)
    base = med("cp -a + rm -rf", "wall")
    base_sync = base + med("cp -a + rm -rf", "sync")
    print(f"\n{cache} cache, medians of {len(mine) // 3} runs\n")
    print("| Command | Wall | User | System | + sync | × cp -a + rm -rf | × with sync |")
    print("|---|---|---|---|---|---|---|")
    for what in dict.fromkeys(r["command"] for r in mine):
        wall, sync = med(what, "wall"), med(what, "sync")
        print(f"| {what} | {wall:.2f} s | {med(what, 'user'):.2f} s | {med(what, 'system'):.2f} s "
              f"| {wall + sync:.2f} s | {wall / base:.2f} | {(wall + sync) / base_sync:.2f} |")
    # The stages of the migration whose total is the median, so that they add up.
    runs = []
    for log in sorted(results.glob(f"{cache}-*-migration.txt")):
        stages = {}
        for line in open(log):
            m = re.match(r"(\w+)\s+([\d.]+) s", line)
            if m:
                stages[m.group(1)] = float(m.group(2))
        runs.append(stages)
    if runs:
        runs.sort(key=lambda r: r.get("total", 0))
        mid = runs[(len(runs) - 1) // 2]
        print("\nmigration of median total, by stage: " +
              ", ".join(f"{k} {v:.2f} s" for k, v in mid.items()))
        shares = sorted(r["verifying"] / r["total"] for r in runs if r.get("total"))
        print(f"verifying (the verify stage without its flushes): "
              f"{100 * statistics.median(shares):.1f} % of the migration "
              f"({100 * shares[0]:.1f}-{100 * shares[-1]:.1f} %)")
    # The peers' two halves, medians of their own.
    for short, halves in (("cp", ("cp -a", "rm -rf")), ("rsync", ("rsync", "find -delete"))):
        splits = []
        for log in sorted(results.glob(f"{cache}-*-{short}.txt")):
            at = [float(line.split()[1]) for line in open(log) if line.startswith("at ")]
            if len(at) == 3:
                splits.append((at[1] - at[0], at[2] - at[1]))
        if splits:
            print(f"{' + '.join(halves)}, medians: {halves[0]} "
                  f"{statistics.median(s[0] for s in splits):.2f} s, {halves[1]} "
                  f"{statistics.median(s[1] for s in splits):.2f} s")
EOF
echo "results in $results"
