#!/usr/bin/env bash
# Start-up of the launcher window beside the bare shell with a static page
# (tessaron_shell_demo): process start to first paint and memory after load, as ratios.
# Runs on demand under the test display (scripts/with-test-env); see bench/startup.mjs for
# what is measured and how.
#
#   bench/startup.sh [build folder, default build/default] [runs, default 5]
#
# Ours is the launcher (app/tessaron); TESSARON_BENCH_BINARY names another program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/default}" && pwd)"
runs="${2:-5}"
ours="${TESSARON_BENCH_BINARY:-$build/app/tessaron}"
bare="$build/shell/tessaron_shell_demo"
service="$build/testing/tessaron-test-service"
for program in "$ours" "$bare" "$service"; do
  [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done
exec "$root/scripts/with-test-env" node "$root/bench/startup.mjs" "$ours" "$bare" "$service" "$runs"
