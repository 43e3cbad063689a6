#!/usr/bin/env bash
# The full check of a 2,000-file, 1 GiB build against `b3sum --num-threads $(nproc)` over the
# same files, and the quick check of a 10,000-file build: ratios and times, measured in one run.
#
#   bench/verify_vs_b3sum.sh [build folder, default build/default]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
command -v b3sum >/dev/null || { echo "b3sum is not installed" >&2; exit 1; }
exec "$build/bench/verify_vs_b3sum"
