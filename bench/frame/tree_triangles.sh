#!/usr/bin/env bash
# Triangles of every species' model at each level of detail, as the forest draws them:
# branches, fronds and leaves (two a card) per level, and their sum. Reads the models of
# one generated environment (default: the test glade, which holds every species, made afresh):
#
#   bench/frame/tree_triangles.sh [ENVIRONMENT_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${LUMERIA_BUILD:-build}
[ -x "$BUILD/bin/treeinfo" ] || { echo "tree_triangles: build treeinfo first ($BUILD/bin/treeinfo)"; exit 1; }
DIR=${1:-}
if [ -z "$DIR" ]; then
  # The test glade holds every species; Forestgen writes it on request only.
  DIR=$(mktemp -d "${TMPDIR:-/tmp}/lumeria-trees-XXXXXX")
  trap 'rm -rf "$DIR"' EXIT
  "$BUILD/bin/Forestgen" --out "$DIR" --only Test_Glade >/dev/null
  DIR=$DIR/Test_Glade
fi
for f in "$DIR"/*.vrd; do
  "$BUILD/bin/treeinfo" "$f" | python3 -c '
import json, sys
j = json.load(sys.stdin)
name = sys.argv[1]
b, f, l = j["branches"]["triangles"], j["fronds"]["triangles"], j["leaves"]["triangles"]
n = max(len(b), len(f), len(l))
at = lambda v, i: v[i] if i < len(v) else 0
def row(v): return " ".join(f"{x:6d}" for x in v)
tot = [at(b, i) + at(f, i) + at(l, i) for i in range(n)]
h, vb, vf = j["bbox"][5], j["branches"]["vertices"], j["fronds"]["vertices"]
print(f"{name:8s} height {h:5.1f} ft, vertices: branches {vb}, fronds {vf}")
print(f"  branches {row(b)}\n  fronds   {row(f)}\n  leaves   {row(l)}\n  total    {row(tot)}")
' "$(basename "$f" .vrd)"
done
