#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build with warnings as
# errors, then the same tests under AddressSanitizer and UBSan, then each
# fuzz target for 30 seconds (clang's libFuzzer, scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset sanitize
bash scripts/fuzz.sh 30
