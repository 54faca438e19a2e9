#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on a scratch copy of its seed
# corpus, so the committed corpus never grows with what a run finds.
#   run_fuzzer.sh FUZZER CORPUS_DIR ARTIFACT_DIR SECONDS
# Exits with the fuzzer's status: 0 when nothing was found.
set -euo pipefail
fuzzer=$1 corpus=$2 artifacts=$3 seconds=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-corpus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R "$corpus"/. "$scratch"/
mkdir -p "$artifacts"

# -timeout: one input taking longer than this is a hang, reported as a
# failure. -rss_limit_mb keeps a runaway allocation from taking the machine.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch"
