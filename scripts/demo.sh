#!/usr/bin/env bash
# Builds everything and runs the demo on the default forest: in a window when there is a
# display, otherwise offscreen for a fixed number of frames, saving a few frames as PNG
# below build/ and printing the frame statistics.
# LUMERIA_DATA and LUMERIA_ENV choose another data directory and environment file,
# LUMERIA_FRAMES the number of offscreen frames; further arguments go to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}"

DATA=${LUMERIA_DATA:-forests/Misty_Lowlands}
ENV=${LUMERIA_ENV:-medium_detail.env}
DEMO=build/bin/Trees_of_Lumeria
if [ ! -f "$DATA/$ENV" ]; then
  echo "demo: $DATA/$ENV does not exist (the build generates forests/ with Forestgen)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$DEMO" "$DATA" "$ENV" "$@"
fi

FRAMES=${LUMERIA_FRAMES:-120}
STATS=build/demo-stats.csv
SHOTS=build/demo-frames
echo "No display: rendering $FRAMES frames offscreen (statistics in $STATS)."
before=$(ls -d "$DATA"/Movie_* 2>/dev/null || true)
"$DEMO" "$DATA" "$ENV" -offscreen -res 1280 720 -frames "$FRAMES" -record -stats "$STATS" "$@"

# The recorded frames land in a new movie folder of the data directory: keep a few as PNG.
movie=""
for d in "$DATA"/Movie_*; do
  case " $before " in *" $d "*) ;; *) [ -d "$d" ] && movie=$d ;; esac
done
if [ -n "$movie" ]; then
  rm -rf "$SHOTS" && mkdir -p "$SHOTS"
  n=0
  for f in "$movie"/Frame_*.bmp; do
    if [ $((n % 30)) -eq 29 ]; then
      python3 scripts/bmp2png.py "$f" "$SHOTS/frame_$(printf %04d $((n + 1))).png"
    fi
    n=$((n + 1))
  done
  rm -rf "$movie"
  echo "Frames saved: $(ls "$SHOTS" | sed "s|^|$SHOTS/|" | tr '\n' ' ')"
fi
awk -F, 'NR > 1 { n++; move += $3; render += $4; if ($4 > worst) worst = $4; tris += $6; trees += $7 }
         END { if (n) printf "%d frames: frame move %.3f ms, render %.3f ms on average (worst %.3f ms); %.0f triangles, %.0f trees a frame\n",
                         n, move / n, render / n, worst, tris / n, trees / n }' "$STATS"
