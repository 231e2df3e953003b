#!/usr/bin/env python3
"""The oskel tool as a person runs it, timed as a whole process: `oskel
clip` of a tagged file into a tagged file (mode 1, the bench frame, its
band given), with the quality figures it prints and with --quiet only.
Each tool given (LABEL=PATH, e.g. a build of main beside this one) and
the numpy/scipy file peer (its job in this process, reading and writing
the same files) run in interleaved rounds, so a shared machine's load
falls on all alike; pin the whole script with taskset.

Usage: tool_process_bench.py [--samples N]... [--repetitions R]
                             [--threads T] LABEL=PATH...

Prints "toolproc <samples> <label> <threads> median <ms> min <ms>
peak_rss_bytes_per_sample <b>" lines, the peer's "toolproc <samples> peer
median <ms> min <ms>", the ratios peer / tool of the medians, and those of
the first tool given over each other one at the same thread count."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clipping_job_file_peer as peer  # noqa: E402
import clipping_job_peer as plain  # noqa: E402


def run_tool(path, source, target, threads, folder):
    """Wall seconds and peak resident bytes of one tool process (the peak
    from /usr/bin/time, whose child is a fork of a small process rather
    than of this one)."""
    usage = os.path.join(folder, "usage.txt")
    command = ["/usr/bin/time", "-f", "%M", "-o", usage, path, "clip", source, target, "--band-lower",
               str(plain.BAND_LOWER), "--band-upper", str(plain.BAND_UPPER), "--ratio", str(plain.CLIP_RATIO),
               "--threads", str(threads), "--quiet"]
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    with open(usage) as f:
        peak = int(f.read().split()[-1]) * 1024
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, action="append")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--threads", type=int, action="append")
    parser.add_argument("tools", nargs="+")
    a = parser.parse_args()
    tools = [t.split("=", 1) for t in a.tools]
    thread_counts = a.threads or [8]
    with tempfile.TemporaryDirectory(prefix="oskel-tool-bench-") as folder:
        for samples in a.samples or [plain.N]:
            source = os.path.join(folder, "in.wv")
            peer.input_file(source, samples)
            times = {}
            rss = {}
            peer_times = []
            for _ in range(a.repetitions):
                for label, path in tools:
                    for threads in thread_counts:
                        seconds, peak = run_tool(path, source, os.path.join(folder, "tool.wv"), threads, folder)
                        times.setdefault((label, threads), []).append(seconds)
                        rss.setdefault((label, threads), []).append(peak)
                start = time.perf_counter()
                peer.peer_job(source, os.path.join(folder, "peer.wv"), plain.Stages())
                peer_times.append(time.perf_counter() - start)
            medians = {}
            for (label, threads), values in times.items():
                ms = sorted(v * 1e3 for v in values)
                medians[(label, threads)] = ms[len(ms) // 2]
                print(f"toolproc {samples} {label} {threads} median {ms[len(ms) // 2]:.1f} min {ms[0]:.1f} "
                      f"peak_rss_bytes_per_sample {max(rss[(label, threads)]) / samples:.1f}")
            ms = sorted(v * 1e3 for v in peer_times)
            print(f"toolproc {samples} peer median {ms[len(ms) // 2]:.1f} min {ms[0]:.1f}")
            for (label, threads), median in medians.items():
                print(f"toolproc {samples} ratio peer/{label}@{threads} {ms[len(ms) // 2] / median:.2f}")
            # Each later tool against the first at the same thread count
            # (a build of main given first, say): above 1 is faster.
            first = tools[0][0]
            for (label, threads), median in medians.items():
                if label != first:
                    print(f"toolproc {samples} ratio {first}/{label}@{threads} "
                          f"{medians[(first, threads)] / median:.2f}")


if __name__ == "__main__":
    main()
