#!/usr/bin/env bash
# Builds everything and runs the demo: in a window when there is a display, otherwise
# offscreen for a fixed number of frames, printing the frame statistics.
# LUMERIA_DATA and LUMERIA_ENV choose another data directory and environment file;
# further arguments are passed to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}"

DATA=${LUMERIA_DATA:-tests/fixtures/demo}
ENV=${LUMERIA_ENV:-small.env}
DEMO=build/bin/Trees_of_Lumeria

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$DEMO" "$DATA" "$ENV" "$@"
fi

FRAMES=${LUMERIA_FRAMES:-120}
STATS=build/demo-stats.csv
echo "No display: rendering $FRAMES frames offscreen (statistics in $STATS)."
"$DEMO" "$DATA" "$ENV" -offscreen -frames "$FRAMES" -stats "$STATS" "$@"
awk -F, 'NR > 1 { n++; move += $3; render += $4; if ($4 > worst) worst = $4 }
         END { if (n) printf "%d frames: frame move %.3f ms, render %.3f ms on average (worst %.3f ms)\n",
                         n, move / n, render / n, worst }' "$STATS"
