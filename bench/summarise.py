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
        entry = out.setdefault(b["run_name"], {"ms": [], "counters": {},
                                               "order": (b.get("family_index", 0),
                                                         b.get("per_family_instance_index", 0))})
        entry["ms"].append(b["real_time"] * unit)
        for key, value in b.items():
            if isinstance(value, (int, float)) and key not in ("real_time", "cpu_time", "iterations",
                                                                  "repetitions", "repetition_index", "threads",
                                                                  "family_index", "per_family_instance_index"):
                entry["counters"].setdefault(key, []).append(value)
    # In the order the benchmarks are declared, whatever order they ran in.
    return dict(sorted(out.items(), key=lambda item: item[1]["order"]))


def median(values):
    return statistics.median(values)


def fmt_ms(entry):
    return f"{median(entry['ms']):9.3f} ms (min {min(entry['ms']):.3f})"


def verdict(ok):
    return "met" if ok else "MISSED"


def fft_table(signal, pairs):
    fmt = lambda e: f"{1000 * median(e['ms']):10.2f} us (min {1000 * min(e['ms']):.2f})"
    smooth = lambda n: all(p <= 13 for p in factors(n))
    print("FFT against FFTW_ESTIMATE interleaved, in place, one thread, plan made beforehand, the two run")
    print("alternately in rounds in one process on one buffer (ratio ours / FFTW: median of the repetitions'")
    print("median round, and the least round; target 1.5x for lengths whose prime factors are at most 13,")
    print("2x for the rest):")
    prefix = "BM_Fft_Pair<FFTW_ESTIMATE>/"
    for name, entry in pairs.items():
        if not name.startswith(prefix):
            continue
        n = int(name[len(prefix):].split("/")[0])
        c = entry["counters"]
        ratio, least = median(c["ratio_median"]), min(c["ratio_min"])
        target = 1.5 if smooth(n) else 2.0
        print(f"  n = {n:8d}: ours {median(c['ours_ns_median']) / 1000:10.2f} us (min {min(c['ours_ns_min']) / 1000:.2f})"
              f"   FFTW {median(c['fftw_ns_median']) / 1000:10.2f} us (min {min(c['fftw_ns_min']) / 1000:.2f})"
              f"   ratio {ratio:5.2f} (least {least:5.2f})  (<= {target}: {verdict(ratio <= target)})")
    print()
    print("FFT, each side a separate case, forward and inverse alternating, one thread, plan made beforehand")
    print("(ours / FFTW in the same layout; separate cases see different load on a shared machine):")
    layouts = (("split", "BM_Fast_Fft_Split", "BM_Fftw_Estimate"),
             ("interleaved", "BM_Fast_Fft_Interleaved", "BM_Fftw_Interleaved<FFTW_ESTIMATE>"),
             ("interleaved", "BM_Fast_Fft_Interleaved", "BM_Fftw_Interleaved<FFTW_MEASURE>"))
    lengths = sorted(int(name.split("/")[-1]) for name in signal if name.startswith("BM_Fast_Fft_Split/"))
    for n in lengths:
        print(f"  n = {n:8d}:")
        for layout, ours_name, peer_name in layouts:
            ours, peer = signal.get(f"{ours_name}/{n}"), signal.get(f"{peer_name}/{n}")
            if not ours:
                continue
            line = f"    {layout:11s} {fmt(ours)}"
            if peer:
                ratio = median(ours["ms"]) / median(peer["ms"])
                line += f"   {peer_name[3:]} {fmt(peer)}   ratio {ratio:5.2f}"
            print(line)
        plan = signal.get(f"BM_Fast_Fft_Plan/{n}")
        split = signal.get(f"BM_Fast_Fft_Split/{n}")
        if plan and split:
            print(f"    plan        {fmt(plan)}   = {median(plan['ms']) / median(split['ms']):5.1f} transforms "
                  f"(<= 3: {verdict(median(plan['ms']) <= 3 * median(split['ms']))})")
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


SAMPLES = 1536000
FILTER_MACS = 191 * SAMPLES
# The least memory traffic of a job: the four I/Q arrays of reals written
# and read once (64 bytes per sample) and the file's codes read and written
# (16 bytes per sample).
JOB_BYTES_PER_SAMPLE = 80


def job_floor(widest_peak, one):
    """The one-thread floor of the mode-1 job in ms, and how it is made:
    three filter passes at the widest multiply+add peak plus the least
    memory traffic at the measured streaming rate. First touch of fresh
    pages is left out (huge pages or reused memory avoid it)."""
    stream = one.get("BM_Floor_Stream")
    if not widest_peak or not stream:
        return None, ""
    rate = median(stream["counters"]["bytes_per_ns"])
    fir = 3 * FILTER_MACS / widest_peak * 1e-6
    memory = JOB_BYTES_PER_SAMPLE * SAMPLES / rate * 1e-6
    return fir + memory, (f"three filter passes at {widest_peak:.1f} MAC/ns {fir:.1f} ms + "
                          f"{JOB_BYTES_PER_SAMPLE} bytes per sample at {rate:.1f} GB/s {memory:.1f} ms")


def filter_table(signal):
    print("Filter_Cyclic, 191 taps over 1 536 000 samples, one thread (multiply-adds per ns):")
    peaks, best_peaks = {}, {}
    for width, name in (("256", "BM_MultiplyAddPeak"), ("512", "BM_MultiplyAddPeak512")):
        entry = signal.get(name)
        if entry:
            peaks[width] = median(entry["counters"]["MAC_per_ns"])
            best_peaks[width] = max(entry["counters"]["MAC_per_ns"])
            print(f"  measured multiply+add peak ({width}-bit, no FMA): {peaks[width]:6.2f} MAC/ns "
                  f"(min {min(entry['counters']['MAC_per_ns']):.2f})")
    # The floor of each kernel is the peak of its own register width; the
    # target holds the automatic choice against the widest the machine has.
    widest = peaks.get("512", peaks.get("256"))
    best_widest = best_peaks.get("512", best_peaks.get("256"))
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
        if widest:
            line += f", floor {FILTER_MACS / widest * 1e-6:6.3f} ms ({widest / rate:5.2f}x it)"
        if width in peaks:
            line += f", {100 * rate / peaks[width]:5.1f} % of its {width}-bit peak"
        if widest:
            # Load on a shared machine only ever slows a run: the fastest
            # repetitions of kernel and peak give the share too.
            line += (f", {100 * rate / widest:5.1f} % of the widest "
                     f"(fastest runs {100 * max(entry['counters']['MAC_per_ns']) / best_widest:5.1f} %)")
            if kernel == "automatic":
                line += f" (target 80 %: {verdict(rate / widest >= 0.80)})"
        print(line)
    if "5" in rates:
        for key, label in (("4", "AVX2 32 outputs"), ("1", "scalar")):
            if key in rates:
                print(f"  AVX-512 / {label}: {rates['5'] / rates[key]:5.2f}x")
    return widest


def job_table(one, several, peer, file_peer, processors, widest_peak):
    job = one.get("BM_ClippingJob_Export")
    api_one = one.get("BM_ClippingJob_Api/1")
    threaded = several.get("BM_ClippingJob_Api/8")
    floor, floor_text = job_floor(widest_peak, one)
    beside = (lambda ms: f"   {ms / floor:5.2f}x the floor") if floor else (lambda ms: "")
    print("Mode-1 job, N = 1 536 000, tagged in and out, through the export:")
    if floor:
        print(f"  floor, one thread: {floor:7.3f} ms ({floor_text})")
    touch = one.get("BM_Floor_FirstTouch")
    if touch:
        print(f"  first touch of a fresh 4 KiB page: {median(touch['counters']['us_per_page']):.2f} us "
              "(not in the floor)")
    peer_job = peer.get("job")
    if job:
        print(f"  one thread:              {fmt_ms(job)}{beside(median(job['ms']))}")
    if api_one:
        print(f"  API on arrays, 1 thread: {fmt_ms(api_one)}{beside(median(api_one['ms']))}")
    if threaded:
        print(f"  API on arrays, 8 threads (processors {processors}): {fmt_ms(threaded)}"
              f"{beside(median(threaded['ms']))} (the one-thread floor)")
        if api_one:
            print(f"  API 1 thread / 8 threads: {median(api_one['ms']) / median(threaded['ms']):5.2f}x")
    if "job" in file_peer and "export" in file_peer:
        ours, theirs = file_peer["export"], file_peer["job"]
        print("  strongest peer (numpy/scipy, the same tagged files, oaconvolve), interleaved with the export")
        if "versions" in file_peer:
            print(f"  ({file_peer['versions']})")
        print(f"  in one process, one thread: peer {theirs[0]:9.3f} ms (min {theirs[1]:.3f}){beside(theirs[0])}")
        print(f"                              export {ours[0]:7.3f} ms (min {ours[1]:.3f}){beside(ours[0])}")
        r = theirs[0] / ours[0]
        print(f"  strongest peer / export, one thread: {r:5.2f}x (min/min {theirs[1] / ours[1]:5.2f}x; "
              f"target >= 3x: {verdict(r >= 3)})")
        if "job_cpu" in file_peer and "export_cpu" in file_peer:
            cpu_ours, cpu_theirs = file_peer["export_cpu"], file_peer["job_cpu"]
            print(f"  in processor time: peer {cpu_theirs[0]:9.3f} ms, export {cpu_ours[0]:9.3f} ms, "
                  f"ratio {cpu_theirs[0] / cpu_ours[0]:5.2f}x")
        if floor:
            print(f"  export / floor: {ours[0] / floor:5.2f}x (target <= 1.5x: {verdict(ours[0] / floor <= 1.5)})")
        for line in file_peer.get("agreement", []):
            print(f"  agreement: {line}")
        stages = [f"{name} {value[0]:.1f}" for name, value in file_peer.items()
                  if name not in ("job", "export", "job_cpu", "export_cpu", "agreement", "versions")]
        print(f"  its stages (ms, medians): {', '.join(stages)}")
    if peer_job:
        print(f"  plain numpy/scipy peer (convolve1d, no file I/O, one thread): {peer_job[0]:9.3f} ms "
              f"(min {peer_job[1]:.3f}){beside(peer_job[0])}")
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


def text_table(one):
    reader = one.get("BM_TextRead_Reader/inf_nan_first:0")
    if not reader:
        return
    print("Reading a text I/Q file of 1 536 000 pairs, one thread:")
    print(f"  the reader:        {fmt_ms(reader)}")
    spelled = one.get("BM_TextRead_Reader/inf_nan_first:1")
    if spelled:
        print(f"  the reader, inf and -nan in the first line: {fmt_ms(spelled)}")
    for name, label in (("BM_TextRead_FromCharsLoop", "from_chars loop"), ("BM_TextRead_StrtodLoop", "strtod loop")):
        entry = one.get(name)
        if entry:
            print(f"  {label:18s} {fmt_ms(entry)}   reader / it {median(reader['ms']) / median(entry['ms']):5.2f}x")


def file_peer_lines(path):
    out = {}
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) == 6 and words[0] == "filepeer" and words[2] == "median":
                out[words[1]] = (float(words[3]), float(words[5]))
            elif len(words) > 2 and words[0] == "filepeer" and words[1] == "agreement":
                out.setdefault("agreement", []).append(" ".join(words[2:]))
            elif len(words) > 2 and words[0] == "filepeer" and words[1] == "numpy":
                out["versions"] = " ".join(words[1:])
    return out


def main():
    folder = sys.argv[1]
    processors = sys.argv[2] if len(sys.argv) > 2 else "?"
    signal = runs(os.path.join(folder, "signal.json"))
    pairs_path = os.path.join(folder, "fft_pairs.json")
    pairs = runs(pairs_path) if os.path.exists(pairs_path) else {}
    one = runs(os.path.join(folder, "job_one_thread.json"))
    several = runs(os.path.join(folder, "job_threads.json"))
    peer = {}
    with open(os.path.join(folder, "peer.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) == 6 and words[0] == "peer":
                peer[words[1]] = (float(words[3]), float(words[5]))
    file_peer = file_peer_lines(os.path.join(folder, "file_peer.txt"))
    fft_table(signal, pairs)
    print()
    widest = filter_table(signal)
    print()
    job_table(one, several, peer, file_peer, processors, widest)
    print()
    text_table(one)


if __name__ == "__main__":
    main()
