#!/usr/bin/env bash
# The whole demo measured as its users see it: each environment at each detail level, offscreen
# at 1280 x 720 on the camera tour from its start with -seed 7 and -fixedstep (the clock steps
# 0.0333 s a frame, so every run and every machine sees the same camera path on the same forests;
# the camera collides with the trees, so new tree models give another path), with the raster
# microbenchmark of the same device stand-in run alongside. Called by hand, not by the test
# command:
#
#   bench/frame/frame_bench.sh [FRAMES] [ENV...]     (defaults: 100 frames, every environment)
#
# LUMERIA_DETAILS="high medium" picks the detail levels (default: high medium low);
# LUMERIA_BUILD and LUMERIA_FORESTS point at another build and other generated forests, so
# two versions can be run back to back on the same load.
#
# Prints one row per configuration, over the frames after the first ten (they warm caches and
# fill the grass): frames per second from each frame's whole wall time, the wait for its drawing
# to finish included (median and 5th percentile), frame-move and render milliseconds (medians;
# the rasteriser's threads may still be drawing when the render call returns), visible
# triangles per second of whole frames, trees, regions,
# draw calls (medians), the load time to the end of the first frame, and the triangle rate as a
# share of the microbenchmark's. A row whose view holds fewer than 100 trees is marked "sky".
# Then the medium-detail load time on two cores (taskset -c 0,1, LP_NUM_THREADS=2).
set -euo pipefail
cd "$(dirname "$0")/../.."
FRAMES=${1:-100}
shift || true
BUILD=${LUMERIA_BUILD:-build}
DEMO=$BUILD/bin/Trees_of_Lumeria
RASTER=$BUILD/bench/raster_bench
FORESTS=${LUMERIA_FORESTS:-forests}
SWITCHES=(-offscreen -res 1280 720 -seed 7 -fixedstep)
[ -x "$DEMO" ] || { echo "frame_bench: build the demo first ($DEMO)"; exit 1; }
[ -x "$RASTER" ] || { echo "frame_bench: build the benchmarks first ($RASTER)"; exit 1; }
ENVS=("$@")
[ ${#ENVS[@]} -gt 0 ] || ENVS=(Misty_Lowlands Birch_Hollow Pine_Ridge Green_Valley)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumeria-frame-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
read -r RASTER_RATE RASTER_CPU_RATE < <("$RASTER" --benchmark_filter='BM_SmallTriangles/500000/8/' --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["tris_per_s"], b["tris_per_thread_cpu_s"])')
printf 'raster microbenchmark: %.2f M triangles/s, %.2f M per second of the drawing thread (one draw of 500,000 textured, alpha-tested, blended triangles of 8 pixels)\n\n' \
  "$(python3 -c "print($RASTER_RATE/1e6)")" "$(python3 -c "print($RASTER_CPU_RATE/1e6)")"

# Seconds from start to the end of the first rendered frame (the program ends after it).
LoadSeconds() {
  local START
  START=$(date +%s.%N)
  "$@" -frames 1 >/dev/null 2>"$WORK/err" || { echo "failed: $(tail -1 "$WORK/err")" >&2; return 1; }
  python3 -c "print(f'{$(date +%s.%N) - $START:.2f}')"
}

printf '%-16s %-7s %7s %7s %8s %9s %8s %7s %7s %6s %7s %6s\n' environment detail fps_med fps_p5 move_ms \
  render_ms Mtris/s trees regions draws load_s ratio
for ENV in "${ENVS[@]}"; do
  for LEVEL in ${LUMERIA_DETAILS:-high medium low}; do
    FILE="${LEVEL}_detail.env"
    [ -f "$FORESTS/$ENV/$FILE" ] || { echo "frame_bench: no $FORESTS/$ENV/$FILE (run Forestgen)"; continue; }
    LOAD=$(LoadSeconds "$DEMO" "$FORESTS/$ENV" "$FILE" "${SWITCHES[@]}") || continue
    "$DEMO" "$FORESTS/$ENV" "$FILE" "${SWITCHES[@]}" -frames "$FRAMES" -stats "$WORK/stats.csv" >/dev/null 2>"$WORK/err" ||
      { echo "frame_bench: $ENV $LEVEL failed: $(tail -1 "$WORK/err")"; continue; }
    python3 - "$WORK/stats.csv" "$ENV" "$LEVEL" "$LOAD" "$RASTER_RATE" <<'PY'
import csv, statistics, sys
path, env, level, load, raster = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
rows = list(csv.DictReader(open(path)))[10:]
if not rows:
    print(f"{env:16s} {level:7s} no frames"); sys.exit()
def col(name): return [float(r[name]) for r in rows]
frame_ms = col("frame_ms")
fps = sorted(1000.0 / max(ms, 1e-3) for ms in frame_ms)
p5 = fps[max(0, int(len(fps) * 0.05) - 1)]
tris = [t / max(ms, 1e-3) * 1000.0 for t, ms in zip(col("triangles"), frame_ms)]
rate = statistics.median(tris)
trees = statistics.median(col("trees"))
print(f"{env:16s} {level:7s} {statistics.median(fps):7.1f} {p5:7.1f} {statistics.median(col('frame_move_ms')):8.2f} "
      f"{statistics.median(col('render_ms')):9.1f} {rate/1e6:8.2f} {trees:7.0f} "
      f"{statistics.median(col('regions')):7.0f} {statistics.median(col('draw_calls')):6.0f} {load:7.2f} {rate/raster:6.2f}"
      + ("  sky" if trees < 100 else ""))
PY
  done
done

echo
echo "medium detail, load to the first frame on two cores (taskset -c 0,1, LP_NUM_THREADS=2):"
for ENV in "${ENVS[@]}"; do
  [ -f "$FORESTS/$ENV/medium_detail.env" ] || continue
  LOAD=$(LoadSeconds env LP_NUM_THREADS=2 taskset -c 0,1 "$DEMO" "$FORESTS/$ENV" medium_detail.env "${SWITCHES[@]}") || continue
  printf '%-16s %6s s\n' "$ENV" "$LOAD"
done
