#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark: the cyclic filter
# against its scalar definition, the FFT, and the whole clipping job with
# its stages. Extra arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bench_signal_library bench_clipping_job
build/release/bench/bench_signal_library "$@"
build/release/bench/bench_clipping_job "$@"
