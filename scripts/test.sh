#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build with warnings as
# errors, then the same tests under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset sanitize
