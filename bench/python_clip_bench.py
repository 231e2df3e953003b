#!/usr/bin/env python3
"""What oskel.clip costs over the C++ call it wraps: a 1.5 M-sample OFDM
waveform clipped in the filtering mode from Python (complex128 input, and
an (i, q) pair used in place) and by a C++ program on the same samples, in
the same build. Best of several runs each; prints the ratios.

    /usr/bin/python3 bench/python_clip_bench.py [BUILD_DIR] [REPEATS]
"""
import os
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..",
                                                                             "build", "release"))
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import oskel  # noqa: E402
import oskel.signal as sig  # noqa: E402

SUBCARRIERS, OVERSAMPLING, ACTIVE, PREFIX, SPACING = 1024, 4, 600, 288, 15e3
BINS = SUBCARRIERS * OVERSAMPLING
FS = BINS * SPACING
BAND = (-ACTIVE / 2 * SPACING, ACTIVE / 2 * SPACING)
RATIO = 0.8


def ofdm(samples):
    indices = [k for k in range(-ACTIVE // 2, ACTIVE // 2 + 1) if k != 0]
    state, blocks, total = 0x7FFFFF, [], 0
    while total < samples:
        bits, state = sig.pn_sequence(23, 4 * ACTIVE, state)
        block = sig.add_cyclic_prefix(sig.ifft(sig.place_on_bins(sig.qam_map(bits, "qam16"), indices, SUBCARRIERS,
                                                                 OVERSAMPLING)), PREFIX)
        blocks.append(sig.window_edges(block, 32))
        total += len(block)
    return np.concatenate(blocks)[:samples]


def best_of(call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


x = ofdm(1536000)
i, q = x.real.copy(), x.imag.copy()
with tempfile.TemporaryDirectory() as scratch:
    raw = os.path.join(scratch, "wave.f64")
    np.concatenate([i, q]).tofile(raw)
    peer = os.path.join(build, "python", "oskel_python_clip_peer")
    c_seconds = float(subprocess.run([peer, raw, repr(FS), repr(RATIO), repr(BAND[0]), repr(BAND[1]), str(repeats)],
                                     check=True, capture_output=True, text=True).stdout)
complex_seconds = best_of(lambda: oskel.clip(x, FS, RATIO, band=BAND))
pair_seconds = best_of(lambda: oskel.clip((i, q), FS, RATIO, band=BAND))

print(f"clipping job, filtering mode, {len(x)} samples, best of {repeats}:")
print(f"  C++ oskel::api::Clip          {c_seconds * 1e3:8.1f} ms")
print(f"  oskel.clip, complex128        {complex_seconds * 1e3:8.1f} ms  ({complex_seconds / c_seconds:.3f} x)")
print(f"  oskel.clip, (i, q) in place   {pair_seconds * 1e3:8.1f} ms  ({pair_seconds / c_seconds:.3f} x)")
