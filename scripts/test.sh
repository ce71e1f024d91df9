#!/usr/bin/env bash
# Builds everything and runs every test: the normal build with all tests, then a
# clang build with AddressSanitizer and UndefinedBehaviorSanitizer that runs the unit
# tests again and each fuzz target for a short time.
# LUMERIA_QUICK=1 skips the soak test and the sanitizer stage (for a fast local check).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}

# The soak test (ten thousand frames of the tour, minutes of work) belongs to the full run only.
SOAK=ON
if [ "${LUMERIA_QUICK:-0}" = "1" ]; then
  SOAK=OFF
fi

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERIA_SOAK="$SOAK" >/dev/null
cmake --build build -j"$JOBS"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$JOBS"

if [ "${LUMERIA_QUICK:-0}" = "1" ]; then
  exit 0
fi

echo "== build (clang, ASan + UBSan, fuzz targets)"
# Programs run while building (image tools) are sanitized too: the same leak list.
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp"
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMERIA_SANITIZE=ON -DLUMERIA_FUZZ=ON >/dev/null
cmake --build build-san -j"$JOBS"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j"$JOBS"
