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
    fmt = lambda e: f"{1000 * median(e['ms']):10.2f} us (min {1000 * min(e['ms']):.2f})"
    print("FFT, forward and inverse alternating, one thread, plan made beforehand (ours / FFTW in the same")
    print("layout; target 1.5x for lengths whose prime factors are at most 13, 2x for the rest):")
    smooth = lambda n: all(p <= 13 for p in factors(n))
    pairs = (("split", "BM_Fast_Fft_Split", "BM_Fftw_Estimate"),
             ("interleaved", "BM_Fast_Fft_Interleaved", "BM_Fftw_Interleaved<FFTW_ESTIMATE>"),
             ("interleaved", "BM_Fast_Fft_Interleaved", "BM_Fftw_Interleaved<FFTW_MEASURE>"))
    lengths = sorted(int(name.split("/")[-1]) for name in signal if name.startswith("BM_Fast_Fft_Split/"))
    for n in lengths:
        print(f"  n = {n:8d}:")
        for layout, ours_name, peer_name in pairs:
            ours, peer = signal.get(f"{ours_name}/{n}"), signal.get(f"{peer_name}/{n}")
            if not ours:
                continue
            line = f"    {layout:11s} {fmt(ours)}"
            if peer:
                ratio = median(ours["ms"]) / median(peer["ms"])
                target = 1.5 if smooth(n) else 2.0
                line += f"   {peer_name[3:]} {fmt(peer)}   ratio {ratio:5.2f}  (<= {target}: {verdict(ratio <= target)})"
            print(line)
        plan = signal.get(f"BM_Fast_Fft_Plan/{n}")
        split = signal.get(f"BM_Fast_Fft_Split/{n}")
        if plan and split:
            print(f"    plan        {fmt(plan)}   = {median(plan['ms']) / median(split['ms']):5.1f} transforms")
        for plain in ("Fft_Transform_Radix2", "Fft_Transform_Chirp"):
            ref = signal.get(f"BM_Fft<oskel::{plain}>/{n}")
            if ref and split:
                print(f"    {plain} {median(ref['ms']) / median(split['ms']):6.1f}x slower")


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
    peak = signal.get("BM_MultiplyAddPeak")
    print("Filter_Cyclic, 191 taps over 1 536 000 samples, one thread (multiply-adds per ns):")
    peak_rate = median(peak["counters"]["MAC_per_ns"]) if peak else None
    if peak_rate:
        print(f"  measured multiply+add peak (AVX2, no FMA): {peak_rate:6.2f} MAC/ns")
    names = {"0": "automatic", "1": "scalar", "2": "SSE2 8 outputs", "3": "AVX2 16 outputs", "4": "AVX2 32 outputs"}
    ref = signal.get("BM_FilterCyclic_ScalarReference")
    if ref:
        print(f"  plain definition: {median(ref['counters']['MAC_per_ns']):6.2f} MAC/ns")
    for name, entry in signal.items():
        if not name.startswith("BM_FilterCyclic/"):
            continue
        rate = median(entry["counters"]["MAC_per_ns"])
        kernel = names.get(name.split(":")[-1], name)
        line = f"  {kernel:16s}: {rate:6.2f} MAC/ns, {fmt_ms(entry)}"
        if peak_rate:
            share = rate / peak_rate
            line += f", {100 * share:5.1f} % of peak"
            if kernel == "automatic":
                line += f" (target 85 %: {verdict(share >= 0.85)})"
        print(line)


def job_table(one, several, peer, processors):
    job = one.get("BM_ClippingJob_Export")
    api_one = one.get("BM_ClippingJob_Api/1")
    threaded = several.get("BM_ClippingJob_Api/8")
    print("Mode-1 job, N = 1 536 000, tagged in and out, through the export:")
    peer_job = peer.get("job")
    if job:
        print(f"  one thread:              {fmt_ms(job)}")
    if api_one:
        print(f"  API on arrays, 1 thread: {fmt_ms(api_one)}")
    if threaded:
        print(f"  API on arrays, 8 threads (processors {processors}): {fmt_ms(threaded)}")
        if api_one:
            print(f"  API 1 thread / 8 threads: {median(api_one['ms']) / median(threaded['ms']):5.2f}x")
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
    api_memory = one.get("BM_ClippingJob_Api_Memory/iterations:1")
    if api_memory:
        rss = median(api_memory["counters"]["peak_rss_bytes_per_sample"])
        print(f"  peak resident growth through the API on arrays: {rss:5.1f} bytes per sample "
              f"(at most the export's: {verdict(not memory or rss <= median(memory['counters']['peak_rss_bytes_per_sample']) + 0.5)})")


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
