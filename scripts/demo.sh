#!/usr/bin/env bash
# Builds the libraries and the oskel tool, then runs the demonstration job:
# a 16-QAM OFDM waveform is built, clipped through libbrevast.so, checked,
# and its CCDF before and after is printed and plotted into demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target oskel
build/release/tools/oskel demo --out demo-output "$@"
