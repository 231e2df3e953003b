#!/usr/bin/env python3
"""The mode-1 clipping job written with numpy and scipy, as the peer of the
export in the benchmarks: the same steps on the same frame (1 536 000
samples, four 5 MHz carriers of 16 tones, band -9 .. 11 MHz at 153.6 MHz),
without any file I/O. Prints the median and minimum time of the whole job
and of each stage, in milliseconds, one "peer <stage> median <ms> min <ms>"
line each."""

import sys
import time

import numpy as np
from scipy import ndimage

N = 1536000
RATE = 153.6e6
BAND_LOWER, BAND_UPPER = -9e6, 11e6
CLIP_RATIO = 0.8
TAPS = 191
TABLE = 65536
CCDF_BINS = 50
QUANT_BITS = 14


def frame():
    k = np.arange(N, dtype=np.float64)
    x = np.zeros(N, dtype=np.complex128)
    for c in range(64):
        f = (-7.5e6 + 5e6 * (c // 16)) + (c % 16 - 7.5) * 200e3
        phase = np.fmod(2.39996 * c * c, 2 * np.pi)
        x += np.exp(1j * (2 * np.pi * f / RATE * k + phase))
    return x.real.copy(), x.imag.copy()


def raised_cosine(samples_per_symbol, rolloff=0.1):
    t = (np.arange(TAPS) - (TAPS - 1) / 2.0) / samples_per_symbol
    den = 1.0 - (4.0 * rolloff * t) * (rolloff * t)
    with np.errstate(divide="ignore", invalid="ignore"):
        h = np.sinc(t) * np.cos(np.pi * rolloff * t) / den
    h[np.abs(den) < 1e-10] = rolloff / 2.0 * np.sin(np.pi / (2.0 * rolloff))
    return h


def cyclic_filter(x, h):
    # Centred cyclic FIR: y[i] = sum_k h[k] x[(i + H - k) mod N].
    return ndimage.convolve1d(x, h, mode="wrap")


class Stages:
    def __init__(self):
        self.times = {}

    def run(self, name, fn, *args):
        start = time.perf_counter()
        result = fn(*args)
        self.times[name] = self.times.get(name, 0.0) + time.perf_counter() - start
        return result


def shift(i, q, f):
    theta = (2.0 * np.pi * f / RATE) * np.arange(N, dtype=np.float64)
    u, v = np.cos(theta), np.sin(theta)
    return i * u - q * v, q * u + i * v


def stats(v):
    peak = np.max(np.abs(v))
    power = np.dot(v, v)
    return peak, power, peak / np.sqrt(power / v.size)


def engine(i, q, h):
    envelope = np.sqrt(i * i + q * q)
    peak0, _, _ = stats(envelope)
    clipped = np.minimum(envelope, CLIP_RATIO * peak0)
    _, p1, c1 = stats(clipped)
    _, p2, _ = stats(cyclic_filter(clipped, h))
    t = p1 / p2 * c1 / peak0 / CLIP_RATIO / CLIP_RATIO
    scale = (CLIP_RATIO - (1.0 - CLIP_RATIO) * t) * (1.15 * CLIP_RATIO)
    knee = int(TABLE * scale)
    table = np.ones(TABLE)
    if knee < TABLE:
        k = np.arange(max(knee, 0), TABLE)
        table[k] = 0.5 * (1.0 + np.cos(np.pi * (k - knee) / (TABLE - knee)))
    hi, lo = envelope.max(), envelope.min()
    half, mid = 0.5 * (hi - lo), 0.5 * (hi + lo)
    position = (envelope - mid) / (half + 1e-10)
    index = ((position + 1.0) * 0.5 * (TABLE - 1)).astype(np.int32)
    gain = table[index]
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(envelope > 0, gain, 0.0)
    return cyclic_filter(i * ratio, h), cyclic_filter(q * ratio, h)


def ccdf(i, q):
    power = i * i + q * q
    peak = power.max()
    active = power > 1e-4 * peak
    mean = power[active].mean()
    counts, edges = np.histogram(power, bins=CCDF_BINS, range=(0.0, peak))
    probability = np.cumsum(counts[::-1])[::-1] / np.count_nonzero(active)
    level = 10.0 * np.log10(0.5 * (edges[:-1] + edges[1:]) / mean)
    return probability, level


def papr_and_quantise(i, q):
    ii, qq = i * i, q * q
    p = ii + qq
    active = p > 1e-12
    papr = [10 * np.log10(x.max() / x[active].mean()) for x in (ii, qq, p)]
    full_scale = max(np.abs(i).max(), np.abs(q).max()) + 1e-12
    top = 2.0**QUANT_BITS - 1.0
    codes = [((v / full_scale + 1.0) * 0.5 * top).astype(np.int32) for v in (i, q)]
    return papr, codes


def job(i, q, h, stages):
    centre = 0.5 * (BAND_UPPER + BAND_LOWER)
    i, q = stages.run("shift_in", shift, i, q, -centre)
    i, q = stages.run("engine", engine, i, q, h)
    i, q = stages.run("shift_back", shift, i, q, centre)
    stages.run("ccdf", ccdf, i, q)
    return stages.run("papr_quantise", papr_and_quantise, i, q)


def report(prefix, name, seconds):
    """One "<prefix> <name> median <ms> min <ms>" line."""
    values = sorted(v * 1e3 for v in seconds)
    print(f"{prefix} {name} median {values[len(values) // 2]:.2f} min {values[0]:.2f}")


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    i, q = frame()
    ratio = int(np.floor(RATE / (0.5 * (BAND_UPPER - BAND_LOWER))))
    h = raised_cosine(ratio // 2)
    totals, per_stage = [], []
    for _ in range(repetitions):
        stages = Stages()
        start = time.perf_counter()
        job(i, q, h, stages)
        totals.append(time.perf_counter() - start)
        per_stage.append(stages.times)
    report("peer", "job", totals)
    for name in per_stage[0]:
        report("peer", name, [s[name] for s in per_stage])


if __name__ == "__main__":
    main()
