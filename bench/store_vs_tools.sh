#!/usr/bin/env bash
# The object store against the tools a user would pick, as ratios measured in one run (best of
# three each; a ratio below 1 means ours is faster):
#   - placing 10,000 small files into a new build folder by hard link (a Placer, as the sync
#     does) against `cp -al` of the same tree;
#   - placing them again over an installed build whose every file is there but is another file
#     (each is replaced) against `cp -al --remove-destination`;
#   - ObjectHasher over 1 GiB against `b3sum --num-threads 1` (BLAKE3) and `sha256sum`.
#
#   bench/store_vs_tools.sh [build folder, default build/default]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
tool="$build/bench/store_bench"
work="$(mktemp -d /tmp/tes-store-bench.XXXXXX)"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# The store holds 10,000 small objects; the tree that cp -al copies holds the same files (hard
# links of the objects) in 100 folders, the layout that the build folder gets.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
os.makedirs(f"{work}/store")
with open(f"{work}/list", "w") as listing:
    for i in range(10000):
        name = f"{i:064x}"
        obj = f"{work}/store/{name}"
        with open(obj, "wb") as f:
            f.write(os.urandom(200 + i % 1800))
        os.chmod(obj, 0o444)
        rel = f"mods/group{i % 100:02d}/file{i:05d}.jar"
        os.makedirs(os.path.dirname(f"{work}/tree/{rel}"), exist_ok=True)
        os.link(obj, f"{work}/tree/{rel}")
        listing.write(f"{rel} {name}\n")
PY
head -c 1073741824 /dev/urandom >"$work/big"
cat "$work/big" >/dev/null  # in the page cache for every reader alike

seconds() {  # best wall time of three runs of "$@"; $prepare runs before each
  local best="" start end t
  for _ in 1 2 3; do
    eval "${prepare:-true}"
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  python3 -c "print($best / 1e9)"
}

prepare='rm -rf "$work/out"'
ours_place=$(seconds "$tool" place "$work/store" "$work/list" "$work/out")
cp_place=$(seconds cp -al "$work/tree" "$work/out")
prepare='rm -rf "$work/out"; cp -a "$work/tree" "$work/out"'
ours_again=$(seconds "$tool" place "$work/store" "$work/list" "$work/out")
cp_again=$(seconds cp -al --remove-destination "$work/tree/." "$work/out")
prepare=''
ours_b3=$(seconds "$tool" hash 0 "$work/big")
b3sum_t=$(seconds b3sum --num-threads 1 "$work/big")
ours_sha=$(seconds "$tool" hash 2 "$work/big")
sha_t=$(seconds sha256sum "$work/big")

# The digests must agree, or the timings compare different work.
[ "$("$tool" hash 0 "$work/big")" = "$(b3sum --num-threads 1 --no-names "$work/big")" ]
[ "$("$tool" hash 2 "$work/big")" = "$(sha256sum "$work/big" | cut -d' ' -f1)" ]

python3 - "$ours_place" "$cp_place" "$ours_again" "$cp_again" "$ours_b3" "$b3sum_t" "$ours_sha" \
  "$sha_t" <<'PY'
import sys
op, cp, oa, ca, ob, bt, os_, st = map(float, sys.argv[1:])
print(f"{'':44}{'ours s':>10}{'tool s':>10}{'ratio':>8}")
print(f"{'10,000 files by hard link / cp -al':44}{op:10.3f}{cp:10.3f}{op / cp:8.2f}")
print(f"{'the same again / cp -al --remove-destination':44}{oa:10.3f}{ca:10.3f}{oa / ca:8.2f}")
print(f"{'1 GiB BLAKE3 / b3sum, 1 thread':44}{ob:10.3f}{bt:10.3f}{ob / bt:8.2f}")
print(f"{'1 GiB SHA-256 / sha256sum':44}{os_:10.3f}{st:10.3f}{os_ / st:8.2f}")
PY
