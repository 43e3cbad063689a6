#!/usr/bin/env bash
# Connect unary calls per second: our client (bench/rpc_bench) against the curl tool making the
# same 1,000 POSTs in one process, sequentially and with --parallel --parallel-max 64, both
# against one tessaron-test-service endpoint (plain HTTP on loopback).
#
#   bench/rpc_vs_curl.sh [build folder, default build/default]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
work="$(mktemp -d /tmp/tes-rpc-bench.XXXXXX)"
trap 'kill "$svc_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/urls" "$work/stdin"
exec 3<>"$work/stdin"  # the service runs until its standard input closes
"$build/testing/tessaron-test-service" --reply ListProfiles= <"$work/stdin" >"$work/urls" &
svc_pid=$!
read -r base <"$work/urls"
url="$base/tessaron.api.v1.LauncherService/ListProfiles"

TESSARON_BENCH_BASE="$base" "$build/bench/rpc_bench" --benchmark_format=json \
  >"$work/ours.json" 2>/dev/null

{
  echo 'request = "POST"'
  echo 'header = "Content-Type: application/proto"'
  echo 'header = "Connect-Protocol-Version: 1"'
  echo 'data-binary = ""'
  echo 'http1.1'
  for _ in $(seq 1000); do echo "url = \"$url\""; done
} >"$work/curl.cfg"

rate() {  # calls per second of a curl run
  local start end
  start=$(date +%s%N)
  curl -s --no-progress-meter "$@" --config "$work/curl.cfg" >/dev/null 2>&1
  end=$(date +%s%N)
  python3 -c "print(1000 / (($end - $start) / 1e9))"
}
curl_seq=$(rate)
curl_par=$(rate --parallel --parallel-max 64)

python3 - "$work/ours.json" "$curl_seq" "$curl_par" <<'PY'
import json, sys
ours = {b["name"]: b["items_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
seq, par = ours["BM_UnarySequential/iterations:3/real_time"], ours["BM_UnaryConcurrent64/iterations:3/real_time"]
curl_seq, curl_par = float(sys.argv[2]), float(sys.argv[3])
print(f"{'':24}{'ours':>12}{'curl':>12}{'ratio':>8}")
print(f"{'1000 sequential':24}{seq:12.0f}{curl_seq:12.0f}{seq / curl_seq:8.2f}")
print(f"{'1000, 64 at a time':24}{par:12.0f}{curl_par:12.0f}{par / curl_par:8.2f}")
PY
