#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build with warnings as
# errors, then the Windows DLLs cross-built with MinGW-w64 and their tests
# under wine64 (which exchange files with the optimised build), then the
# same tests under AddressSanitizer and UBSan, then each fuzz target for 30
# seconds (clang's libFuzzer, scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset release

# A fresh wine prefix for this run, removed after its wineserver has gone.
# Wine that cannot start fails the Windows tests; nothing is skipped.
windows_start=$SECONDS
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -w 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
cmake --workflow --preset windows
echo "Windows build and Wine tests: $((SECONDS - windows_start)) s"

cmake --workflow --preset sanitize
bash scripts/fuzz.sh 30
