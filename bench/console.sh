#!/usr/bin/env bash
# The console view under a full game log in the launcher's real console window: the snapshot to
# its first paint, a batch of new lines while following, a search, and the memory of the full
# log against the ring's 16 MiB. Runs on demand under the test display (scripts/with-test-env);
# see bench/console.mjs for what is measured and how.
#
#   bench/console.sh [build folder, default build/default] [runs, default 5]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-5}"
launcher="${TESSARON_BENCH_BINARY:-$build/app/tessaron}"
service="$build/testing/tessaron-test-service"
for program in "$launcher" "$service"; do
  [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done
exec "$root/scripts/with-test-env" node "$root/bench/console.mjs" "$launcher" "$service" "$runs"
