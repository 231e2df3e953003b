#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark beside its peer in
# one run: the FFT against FFTW, the cyclic filter against the measured
# multiply+add peak, and the clipping job through the export (one thread)
# and the in-memory API (one thread and eight) against the numpy/scipy
# scripts (the strongest of them through the same tagged files,
# interleaved with the export), with its stages, memory and floor; the
# tool as a whole process beside the same peer; text
# reading against from_chars.
# Single-thread runs are pinned to one processor; repetitions give medians
# and minima; then bench/summarise.py prints the ratios and targets.
# OSKEL_BENCH_REPETITIONS sets the repetitions (default 7); extra
# arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bench_signal_library bench_clipping_job bench_quality brevast
bin=build/release/bench
out=$bin/results
mkdir -p "$out"
reps=${OSKEL_BENCH_REPETITIONS:-7}
cpus=$(nproc)
one=$((cpus - 1))
if [ "$cpus" -ge 9 ]; then several="$((cpus - 9))-$((cpus - 2))"; else several="0-$((cpus - 1))"; fi
# Repetitions of different benchmarks are interleaved at random, so that
# the load of a shared machine falls on each kernel and its peer alike.
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
  --benchmark_display_aggregates_only=true --benchmark_out_format=json)

taskset -c "$one" "$bin/bench_signal_library" "${common[@]}" --benchmark_filter='-BM_Fft_Pair' \
  --benchmark_out="$out/signal.json" "$@"
# The FFT against FFTW_ESTIMATE in its interleaved layout: each case runs
# both alternately in rounds on one buffer, so load falls on both alike.
taskset -c "$one" "$bin/bench_signal_library" "${common[@]}" --benchmark_filter='BM_Fft_Pair' \
  --benchmark_out="$out/fft_pairs.json" "$@"
taskset -c "$one" "$bin/bench_clipping_job" "${common[@]}" --benchmark_filter='-ClippingJob_Api/8' \
  --benchmark_out="$out/job_one_thread.json" "$@"
# The job through the in-memory API on 8 threads, on 8 processors (the
# export always runs on one).
taskset -c "$several" "$bin/bench_clipping_job" "${common[@]}" \
  --benchmark_filter='ClippingJob_Api/8' --benchmark_out="$out/job_threads.json" "$@"
# numpy runs single-threaded on the same processor; OpenBLAS is not used
# by these steps, its overrides are dropped all the same.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 taskset -c "$one" \
  /usr/bin/python3 bench/clipping_job_peer.py "$reps" | tee "$out/peer.txt"
# The strongest peer: numpy/scipy through the same tagged files, in rounds
# interleaved with the export (one thread) in one process.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 taskset -c "$one" \
  /usr/bin/python3 bench/clipping_job_file_peer.py build/release/libbrevast.so "$reps" | tee "$out/file_peer.txt"
# The tool as a person runs it, a whole process with its quality figures,
# in rounds interleaved with the same file peer, on one and eight threads.
cmake --build --preset release --target oskel
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 taskset -c "$several" \
  /usr/bin/python3 bench/tool_process_bench.py --repetitions "$reps" --samples 1536000 --samples 10000000 \
  --threads 1 --threads 8 oskel=build/release/tools/oskel | tee "$out/tool_process.txt"
echo
/usr/bin/python3 bench/summarise.py "$out" "$several"
# oskel.clip against the C++ call it wraps, when the Python module is built.
if grep -q '^OSKEL_BUILD_PYTHON:BOOL=ON' build/release/CMakeCache.txt; then
  cmake --build --preset release --target oskel_python oskel_python_clip_peer
  echo
  /usr/bin/python3 bench/python_clip_bench.py build/release "$reps" | tee "$out/python.txt"
fi
# What the single pass and the iterative reducer reach on three signals,
# then an 8-iteration run of the reducer on one processor.
taskset -c "$one" "$bin/bench_quality" --benchmark_out="$out/quality.json" \
  --benchmark_out_format=json "$@" | tee "$out/quality.txt"
