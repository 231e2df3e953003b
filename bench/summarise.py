#!/usr/bin/env python3
"""Prints the benchmark results of one scripts/bench.sh run as ratios
against their peers and the targets: medians and minima over the
repetitions (ratios from medians)."""

import json
import os
import statistics
import sys


def runs(path):
    """name -> list of real times in ms (every repetition) and counters."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        entry = out.setdefault(b["run_name"], {"ms": [], "counters": {}})
        entry["ms"].append(b["real_time"] * unit)
        for key, value in b.items():
            if isinstance(value, (int, float)) and key not in ("real_time", "cpu_time", "iterations",
                                                                  "repetitions", "repetition_index", "threads",
                                                                  "family_index", "per_family_instance_index"):
                entry["counters"].setdefault(key, []).append(value)
    return out


def median(values):
    return statistics.median(values)


def fmt_ms(entry):
    return f"{median(entry['ms']):9.3f} ms (min {min(entry['ms']):.3f})"


def verdict(ok):
    return "met" if ok else "MISSED"


def fft_table(signal):
    print("FFT, forward and inverse alternating, one thread (ours / FFTW_ESTIMATE, target 1.5x for powers of")
    print("two and 2-3-5-smooth lengths, 3x for the rest):")
    smooth = lambda n: all(p in (2, 3, 5) for p in factors(n))
    for name, entry in signal.items():
        if not name.startswith("BM_Fft<oskel::Fft_Transform>/"):
            continue
        n = int(name.split("/")[-1])
        peer = signal.get(f"BM_Fftw_Estimate/{n}")
        line = f"  n = {n:8d}: {fmt_ms(entry)}"
        if peer:
            ratio = median(entry["ms"]) / median(peer["ms"])
            target = 1.5 if smooth(n) else 3.0
            line += f"   FFTW {fmt_ms(peer)}   ratio {ratio:5.2f}  (<= {target}: {verdict(ratio <= target)})"
        for plain in ("Fft_Transform_Radix2", "Fft_Transform_Chirp"):
            ref = signal.get(f"BM_Fft<oskel::{plain}>/{n}")
            if ref:
                line += f"   plain form {median(ref['ms']) / median(entry['ms']):6.1f}x slower"
        print(line)


def factors(n):
    out, p = [], 2
    while p * p <= n:
        while n % p == 0:
            out.append(p)
            n //= p
        p += 1
    if n > 1:
        out.append(n)
    return out


def filter_table(signal):
    print("Filter_Cyclic, 191 taps over 1 536 000 samples, one thread (multiply-adds per ns):")
    peaks = {}
    for width, name in (("256", "BM_MultiplyAddPeak"), ("512", "BM_MultiplyAddPeak512")):
        entry = signal.get(name)
        if entry:
            peaks[width] = median(entry["counters"]["MAC_per_ns"])
            print(f"  measured multiply+add peak ({width}-bit, no FMA): {peaks[width]:6.2f} MAC/ns "
                  f"(min {min(entry['counters']['MAC_per_ns']):.2f})")
    # The floor of each kernel is the peak of its own register width; the
    # target holds the automatic choice against the widest the machine has.
    widest = peaks.get("512", peaks.get("256"))
    names = {"0": ("automatic", None), "1": ("scalar", None), "2": ("SSE2 8 outputs", None),
             "3": ("AVX2 16 outputs", "256"), "4": ("AVX2 32 outputs", "256"), "5": ("AVX-512 128 outputs", "512")}
    ref = signal.get("BM_FilterCyclic_ScalarReference")
    if ref:
        print(f"  plain definition: {median(ref['counters']['MAC_per_ns']):6.2f} MAC/ns, {fmt_ms(ref)}")
    rates = {}
    for name, entry in signal.items():
        if not name.startswith("BM_FilterCyclic/"):
            continue
        rate = median(entry["counters"]["MAC_per_ns"])
        key = name.split(":")[-1]
        kernel, width = names.get(key, (name, None))
        rates[key] = rate
        line = f"  {kernel:20s}: {rate:6.2f} MAC/ns, {fmt_ms(entry)}"
        if width in peaks:
            line += f", {100 * rate / peaks[width]:5.1f} % of its {width}-bit peak"
        if widest:
            line += f", {100 * rate / widest:5.1f} % of the widest"
            if kernel == "automatic":
                line += f" (target 80 %: {verdict(rate / widest >= 0.80)})"
        print(line)
    if "5" in rates:
        for key, label in (("4", "AVX2 32 outputs"), ("1", "scalar")):
            if key in rates:
                print(f"  AVX-512 / {label}: {rates['5'] / rates[key]:5.2f}x")


def job_table(one, several, peer, processors):
    job = one.get("BM_ClippingJob_Export")
    threaded = several.get("BM_ClippingJob_Export")
    print("Mode-1 job, N = 1 536 000, tagged in and out, through the export:")
    peer_job = peer.get("job")
    if job:
        print(f"  one thread:              {fmt_ms(job)}")
    if threaded:
        print(f"  threads (processors {processors}): {fmt_ms(threaded)}")
    if peer_job:
        print(f"  numpy/scipy peer (no file I/O, one thread): {peer_job[0]:9.3f} ms (min {peer_job[1]:.3f})")
        if job:
            r = peer_job[0] / median(job["ms"])
            print(f"  peer / ours, one thread: {r:5.2f}x  (target >= 4x: {verdict(r >= 4)})")
        if threaded:
            r = peer_job[0] / median(threaded["ms"])
            print(f"  peer / ours, threads:    {r:5.2f}x  (target >= 15x on 8 cores: {verdict(r >= 15)})")
    print("  stages, one thread (ours; the peer's where it has the same step):")
    peer_names = {"BM_Stage_TwoShifts": ("shift_in", "shift_back"),
                  "BM_Stage_TwoShiftsKeptAngles": ("shift_in", "shift_back"), "BM_Stage_Engine": ("engine",),
                  "BM_Stage_Ccdf": ("ccdf",), "BM_Stage_PaprAndQuantise": ("papr_quantise",)}
    for name, entry in one.items():
        if not name.startswith("BM_Stage"):
            continue
        line = f"    {name[9:]:28s} {fmt_ms(entry)}"
        if name in peer_names and all(p in peer for p in peer_names[name]):
            line += f"   peer {sum(peer[p][0] for p in peer_names[name]):9.3f} ms"
        print(line)
    memory = one.get("BM_ClippingJob_Memory/iterations:1")
    if memory:
        c = memory["counters"]
        rss = median(c["peak_rss_bytes_per_sample"])
        print(f"  peak resident growth: {rss:5.1f} bytes per sample (target <= 40: {verdict(rss <= 40)}); "
              f"{median(c['page_faults']):.0f} page faults "
              f"({median(c['faulted_4k_bytes_per_sample']):.1f} bytes per sample in 4 KiB faults; "
              "huge pages fault 2 MiB at a time)")


def main():
    folder = sys.argv[1]
    processors = sys.argv[2] if len(sys.argv) > 2 else "?"
    signal = runs(os.path.join(folder, "signal.json"))
    one = runs(os.path.join(folder, "job_one_thread.json"))
    several = runs(os.path.join(folder, "job_threads.json"))
    peer = {}
    with open(os.path.join(folder, "peer.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) == 6 and words[0] == "peer":
                peer[words[1]] = (float(words[3]), float(words[5]))
    fft_table(signal)
    print()
    filter_table(signal)
    print()
    job_table(one, several, peer, processors)


if __name__ == "__main__":
    main()
