#!/usr/bin/env bash
# Builds the fuzz targets (configure preset `fuzz`: clang, libFuzzer,
# AddressSanitizer and UBSan) and runs each for a bounded time, starting
# from the seeds in tests/fuzz/seeds/. A crash, a leak, undefined behaviour
# or a failed check of a target ends the script with an error; the input
# that did it is kept in build/fuzz/artifacts/.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]   (default 30, all)
# Extra libFuzzer options may come in OSKEL_FUZZ_OPTIONS (e.g. "-fork=2").
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
jobs="${OSKEL_FUZZ_BUILD_JOBS:-6}"

# OSKEL_FUZZ_NO_BUILD=1 runs the targets as built (for runs side by side).
if [ -z "${OSKEL_FUZZ_NO_BUILD:-}" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
fi

build=build/fuzz
mkdir -p "$build/artifacts"
# Files the targets write go to a folder of this run, removed at the end.
scratch_base=/dev/shm
[ -w "$scratch_base" ] || scratch_base="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$scratch_base/oskel-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export OSKEL_FUZZ_DIR="$scratch"

#        target                seeds            dictionary          longest input
targets=("fuzz_clipping_tagged clipping_tagged tests/fuzz/tagged.dict 16384"
         "fuzz_clipping_text   clipping_text   tests/fuzz/text.dict   16384"
         "fuzz_file_check      file_check      tests/fuzz/tagged.dict 4096"
         "fuzz_assist          assist          -                      96"
         "fuzz_tagged_reader   file_check      tests/fuzz/tagged.dict 4096"
         "fuzz_read_int16      read_int16      -                      4096"
         "fuzz_read_float32    read_float32    -                      4096"
         "fuzz_read_npy        read_npy        tests/fuzz/npy.dict    4096"
         "fuzz_read_text       read_text       tests/fuzz/text.dict   4096"
         "fuzz_quality         quality         -                      2048")
# Only these targets when given after the seconds (names without fuzz_).
if [ "$#" -gt 1 ]; then
  chosen=()
  for entry in "${targets[@]}"; do
    read -r target _ <<<"$entry"
    for wanted in "${@:2}"; do [ "$target" = "fuzz_$wanted" ] && chosen+=("$entry"); done
  done
  targets=("${chosen[@]}")
fi
for entry in "${targets[@]}"; do
  read -r target seeds dict max_len <<<"$entry"
  # New inputs go to the build tree; the committed seeds are only read.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  dict_option=()
  [ "$dict" != "-" ] && dict_option=("-dict=$dict")
  # Inputs that once failed a check are kept beside the seeds.
  regressions=()
  [ -d "tests/fuzz/regressions/$seeds" ] && regressions=("tests/fuzz/regressions/$seeds")
  echo "== $target: $seconds s"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    ${OSKEL_FUZZ_OPTIONS:-} "${dict_option[@]}" "$corpus" "tests/fuzz/seeds/$seeds" "${regressions[@]}"
done
