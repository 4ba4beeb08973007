#!/usr/bin/env bash
# Fuzzes the snapshot loader built in BUILD for the given number of seconds (default 45)
# from the kept corpus, with AddressSanitizer and UndefinedBehaviorSanitizer. New inputs go
# to a scratch directory, so the kept corpus changes only by hand:
#   scripts/fuzz-snapshots.sh build-snapshot-fuzz 3600 out/corpus   # a long run that keeps
#                                                                    # what it found
# Any crash, leak, timeout or runaway allocation fails the run and leaves the input in the
# scratch directory's parent as crash-*, leak-*, timeout-* or oom-*.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-snapshot-fuzz}
seconds=${2:-45}
scratch=${3:-$(mktemp -d)}
mkdir -p "$scratch"
"$build/tests/fuzz/snapshot_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$scratch/../" \
    "$scratch" tests/world/data/snapshot-corpus
