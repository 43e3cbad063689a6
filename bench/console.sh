#!/usr/bin/env bash
# The console view under a full game log in the launcher's real console window: the snapshot to
# its first paint, a batch of new lines while following, a search, and the memory of the full
# log against the ring's 16 MiB; then a flood of 300,000 lines from the stand-in game while the
# console follows. Runs on demand under the test display (scripts/with-test-env); see
# bench/console.mjs and bench/console_flood.mjs for what is measured and how.
#
#   bench/console.sh [build folder, default build/default] [runs, default 5] [flood runs, default 3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-5}"
flood_runs="${3:-3}"
launcher="${TESSARON_BENCH_BINARY:-$build/app/tessaron}"
service="$build/testing/tessaron-test-service"
apply_config="$build/app/tessaron-apply-config"
for program in "$launcher" "$service" "$apply_config"; do
  [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done
exec "$root/scripts/with-test-env" sh -c 'node "$1/bench/console.mjs" "$2" "$3" "$5" &&
  node "$1/bench/console_flood.mjs" "$2" "$3" "$4" "$6"' sh "$root" "$launcher" "$service" \
  "$apply_config" "$runs" "$flood_runs"
