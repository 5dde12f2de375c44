#!/usr/bin/env bash
# Times the point-cloud phase of two Release builds (configured with
# -DRECON_BUILD_BENCHMARKS=ON) on a generated scene of 30 frames at 640 x 480,
# grid and adaptive sampling (fixed seed), runs interleaved, and checks that
# both builds write the same bytes: the point files (a sampling-only run) and
# PSR.npts and PtNorm.obj (every timed run).
# usage: bench/compare_pointcloud.sh OLD_BUILD NEW_BUILD [runs]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD [runs]" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of build $1 in scene $2; prints "user+sys peak_kB"; keeps Rec in $3.
run() {
  local build=$1 scene=$2 keep=$3
  rm -rf "$scene/Rec"
  (cd "$scene" && /usr/bin/time -f "%U %S %M" -o "$work/time" "$build/bench/pointcloud_run" 7 >"$work/log" 2>&1) ||
    { echo "run of $build in $scene failed:" >&2; tail -5 "$work/log" >&2; exit 1; }
  rm -rf "$keep"
  cp -r "$scene/Rec" "$keep"
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
for mode in grid adaptive; do
  scene="$work/$mode"
  "$new/tools/generate_scene" "$scene" 30 640 480 >/dev/null
  if [ $mode = grid ]; then echo "IfAdptSmp 0" >>"$scene/config.txt"; else echo "IfAdptSmp 1" >>"$scene/config.txt"; fi

  cp "$scene/config.txt" "$work/config.saved"
  echo "IfRunMergePoint 0" >>"$scene/config.txt"
  run "$old" "$scene" "$work/old.points" >/dev/null
  run "$new" "$scene" "$work/new.points" >/dev/null
  cp "$work/config.saved" "$scene/config.txt"
  if diff -r "$work/old.points" "$work/new.points" >/dev/null; then
    echo "$mode: point files identical ($(ls "$work/new.points" | grep -c _PtCld) files)"
  else
    echo "$mode: point files DIFFER"
    status=1
  fi

  : >"$work/old.times"
  : >"$work/new.times"
  for ((r = 0; r < runs; ++r)); do
    run "$old" "$scene" "$work/old.out" >>"$work/old.times"
    run "$new" "$scene" "$work/new.out" >>"$work/new.times"
    for file in PSR.npts PtNorm.obj; do
      cmp -s "$work/old.out/$file" "$work/new.out/$file" || { echo "$mode: $file DIFFERS"; status=1; }
    done
  done
  oldCpu=$(cut -d' ' -f1 "$work/old.times" | median)
  newCpu=$(cut -d' ' -f1 "$work/new.times" | median)
  oldRss=$(cut -d' ' -f2 "$work/old.times" | median)
  newRss=$(cut -d' ' -f2 "$work/new.times" | median)
  echo "$mode: CPU s (user+sys, median of $runs) old $oldCpu new $newCpu ratio" \
    "$(awk -v a="$oldCpu" -v b="$newCpu" 'BEGIN { printf "%.2f", a / b }')"
  echo "$mode: peak RSS MB old $((oldRss / 1024)) new $((newRss / 1024))"
  echo "$mode: all runs old [$(cut -d' ' -f1 "$work/old.times" | tr '\n' ' ')] new [$(cut -d' ' -f1 "$work/new.times" | tr '\n' ' ')]"
  rm -rf "$scene"
done
exit $status
