#!/usr/bin/env python3
"""The strongest numpy/scipy peer of the mode-1 clipping job, file to file:
it reads the same tagged waveform file as the export, designs the same
191 raised-cosine taps, filters cyclically with scipy.signal.oaconvolve on
the wrap-extended arrays, works in place where numpy lets it, and writes a
tagged file of its own. The export (libbrevast.so through ctypes, on the
calling thread) and the peer run in interleaved rounds in this process on
the same input; the peer's codes are checked against the export's.

Usage: clipping_job_file_peer.py LIBBREVAST [REPETITIONS] [SAMPLES]

Prints "filepeer <what> median <ms> min <ms>" lines for the export's job
and the peer's (whole job and stages), then the agreement of the outputs
and the ratio."""

import ctypes
import os
import sys
import tempfile
import time

import numpy as np
import scipy
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clipping_job_peer as plain  # noqa: E402  (the frame and the constants)

CODE_MASK = 0x3FFF
CODE_OFFSET = 8192
MARKER_SEGMENTS = (100, 100)
ACTIVE_POWER_FLOOR = 1e-4  # the CCDF's active-sample threshold, relative to the peak
POWER_EPSILON = 1e-12


class Settings(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in
                ("Sampling_Freq", "Clip_Ratio", "Band_Upper", "Band_Lower", "IF_Freq")] + \
               [(name, ctypes.c_int32) for name in
                ("Marker1_Segment1", "Marker1_Segment2", "Marker2_Segment1", "Marker2_Segment2", "IF_Output",
                 "Bandwidth_Ratio", "Sample_Count", "Clip_Mode", "Marker1_Mode", "Marker2_Mode")]


def settings():
    s = Settings()
    s.Sampling_Freq = plain.RATE
    s.Clip_Ratio = plain.CLIP_RATIO
    s.Band_Upper = plain.BAND_UPPER
    s.Band_Lower = plain.BAND_LOWER
    s.Marker1_Segment1, s.Marker1_Segment2 = MARKER_SEGMENTS
    s.Clip_Mode = 1
    s.Marker1_Mode = 1
    return s


# --- tagged waveform files -------------------------------------------------

def read_tagged(path):
    """The I and Q sample values of a tagged file: low 14 bits less 8192."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"{WAVEDATA:") + len(b"{WAVEDATA:")
    semicolon = data.index(b";", start)
    count = int(float(data[start:semicolon])) // 8
    words = np.frombuffer(data, dtype="<i4", count=2 * count, offset=semicolon + 1)
    values = np.bitwise_and(words, CODE_MASK).astype(np.float64)
    values -= CODE_OFFSET
    return values[0::2].copy(), values[1::2].copy()


def write_tagged(path, i_codes, q_codes, papr, rate, markers):
    n = i_codes.size
    header = [b"{COMMENT:MultiCarrier Clipping Tool}",
              time.strftime("{DATE:%Y/%m/%d;%H:%M:%S}").encode(),
              b"{PAPR:%f;%f;%f}" % (papr[2], papr[0], papr[1]),
              b"{IQFILTER:FLT50M}{IQGAIN:1.0;1.0}{IQOFFSET:0.0;0.0}"]
    if markers:
        s1, s2 = markers
        header.append(b"{MARKERMODE:SEQ}{MARKER1:ON;POS;%d;%d;%d;1}" % (s1, s2, n - s1 - s2))
    header.append(b"{SAMPLINGFREQ:%e}{IQOUTPUT:FIX}{WAVEDATA:%d;" % (rate, 8 * n))
    words = np.empty(2 * n, dtype="<i4")
    words[0::2] = i_codes
    words[1::2] = q_codes
    with open(path, "wb") as f:
        f.write(b"".join(header))
        f.write(words.tobytes())
        f.write(b"}")


def codes_of_tagged(path):
    i, q = read_tagged(path)
    return i + CODE_OFFSET, q + CODE_OFFSET


# --- the job ---------------------------------------------------------------

def raised_cosine(samples_per_symbol, taps=plain.TAPS, rolloff=0.1):
    """The export's shaping taps: centre 1.0, the singular points by their
    limit, the rest sinc(t) cos(pi a t) / (1 - (4 a t)(a t))."""
    k = np.arange(taps // 2, dtype=np.float64)
    t = (k - (taps - 1) / 2.0) / samples_per_symbol
    den = 1.0 - (4.0 * rolloff * t) * (rolloff * t)
    with np.errstate(divide="ignore", invalid="ignore"):
        half = np.sin(np.pi * t) / (np.pi * t) * np.cos(np.pi * rolloff * t) / den
    half[np.abs(den) < 1e-10] = rolloff / 2.0 * np.sin(np.pi / (2.0 * rolloff))
    h = np.empty(taps)
    h[:taps // 2] = half
    h[taps - 1 - np.arange(taps // 2)] = half
    if taps % 2:
        h[taps // 2] = 1.0
    return h


def cyclic_filter(x, h):
    """y[i] = sum_k h[k] x[(i + H - k) mod N] by overlap-add on the array
    extended by H samples of wrap on each side."""
    half = (h.size - 1) // 2
    extended = np.concatenate((x[-half:], x, x[:h.size - 1 - half]))
    return signal.oaconvolve(extended, h, mode="valid")


def rotate(i, q, f, rate, u=None, v=None):
    """(i + jq) e^{j w n} in place; the cosines and sines are kept for the
    shift back."""
    if u is None:
        theta = np.arange(i.size, dtype=np.float64)
        theta *= 2.0 * np.pi * f / rate
        u, v = np.cos(theta), np.sin(theta)
    else:
        v = -v
    t = i * v
    i *= u
    i -= q * v
    q *= u
    q += t
    return u, v


def engine(i, q, h, r):
    envelope = np.sqrt(i * i + q * q)
    peak0 = envelope.max()
    clipped = np.minimum(envelope, r * peak0)
    p1 = np.dot(clipped, clipped)
    c1 = clipped.max() / np.sqrt(p1 / clipped.size)
    filtered = cyclic_filter(clipped, h)
    p2 = np.dot(filtered, filtered)
    t = p1 / p2 * c1 / peak0 / r / r
    scale = (r - (1.0 - r) * t) * (1.15 * r)
    knee = int(plain.TABLE * scale)
    table = np.ones(plain.TABLE)
    if knee < plain.TABLE:
        k = np.arange(max(knee, 0), plain.TABLE)
        table[k] = 0.5 * (1.0 + np.cos(np.pi * (k - knee) / (plain.TABLE - knee)))
    hi, lo = envelope.max(), envelope.min()
    position = envelope - 0.5 * (hi + lo)
    position /= 0.5 * (hi - lo) + 1e-10
    position += 1.0
    position *= 0.5
    position *= plain.TABLE - 1
    gain = table[position.astype(np.int32)]
    # g e (cos phi, sin phi) is g (i, q): the phase kept, the envelope scaled.
    i *= gain
    q *= gain
    return cyclic_filter(i, h), cyclic_filter(q, h)


def ccdf(i, q):
    power = i * i
    power += q * q
    peak = power.max()
    active = power > ACTIVE_POWER_FLOOR * peak
    count = np.count_nonzero(active)
    mean = power[active].sum() / count
    counts, _ = np.histogram(power, bins=plain.CCDF_BINS, range=(0.0, peak))
    probability = np.cumsum(counts[::-1])[::-1] / count
    level = 10.0 * np.log10((np.arange(plain.CCDF_BINS) + 0.5) * peak / plain.CCDF_BINS / mean)
    return probability, level


def papr_and_codes(i, q):
    ii, qq = i * i, q * q
    p = ii + qq
    active = p > POWER_EPSILON
    papr = [10.0 * np.log10(x.max() / x[active].mean()) for x in (ii, qq, p)]
    full_scale = max(np.abs(i).max(), np.abs(q).max()) + 1e-12
    codes = []
    for v in (i, q):
        v /= full_scale
        v += 1.0
        v *= 0.5
        v *= 2.0 ** plain.QUANT_BITS - 1.0
        codes.append(v.astype(np.int32))
    return papr, codes


def peer_job(source, target, stages):
    s = settings()
    i, q = stages.run("read", read_tagged, source)
    ratio = int(np.floor(s.Sampling_Freq / (0.5 * (s.Band_Upper - s.Band_Lower))))
    h = raised_cosine(ratio // 2)
    centre = 0.5 * (s.Band_Upper + s.Band_Lower)
    u, v = stages.run("shift_in", rotate, i, q, -centre, s.Sampling_Freq)
    i, q = stages.run("engine", engine, i, q, h, s.Clip_Ratio)
    stages.run("shift_back", rotate, i, q, centre, s.Sampling_Freq, u, v)
    probability, level = stages.run("ccdf", ccdf, i, q)
    papr, (i_codes, q_codes) = stages.run("papr_quantise", papr_and_codes, i, q)
    stages.run("write", write_tagged, target, i_codes, q_codes, papr, s.Sampling_Freq, MARKER_SEGMENTS)
    return probability, level


def input_file(path, samples):
    """The bench frame quantised as the export quantises, in a tagged file."""
    plain.N = samples
    i, q = plain.frame()
    full_scale = max(np.abs(i).max(), np.abs(q).max()) + 1e-12
    codes = [(((v / full_scale) + 1.0) * 0.5 * (2.0 ** plain.QUANT_BITS - 1.0)).astype(np.int32) for v in (i, q)]
    write_tagged(path, codes[0], codes[1], (0.0, 0.0, 0.0), plain.RATE, None)


def papr_tag(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    start = head.index(b"{PAPR:") + len(b"{PAPR:")
    return head[start:head.index(b"}", start)].decode()


def blas_libraries():
    """The BLAS and LAPACK libraries numpy has loaded in this process (the
    OpenBLAS overrides of some machines matter only when it is OpenBLAS)."""
    try:
        with open("/proc/self/maps") as f:
            paths = {line.split()[-1] for line in f}
        paths = {p for p in paths if os.path.basename(p).startswith(("libblas", "libopenblas", "liblapack"))}
    except OSError:
        return "unknown"
    return " ".join(sorted(os.path.basename(p) for p in paths)) or "none"


def main():
    library = ctypes.CDLL(sys.argv[1])
    print(f"filepeer numpy {np.__version__} scipy {scipy.__version__} blas {blas_libraries()} "
          f"OPENBLAS_CORETYPE {'set' if 'OPENBLAS_CORETYPE' in os.environ else 'unset'}")
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    samples = int(sys.argv[3]) if len(sys.argv) > 3 else plain.N
    tool = library.Oskel_Clipping_Tool
    tool.restype = ctypes.c_int32
    tool.argtypes = [ctypes.POINTER(Settings), ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                     ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]
    with tempfile.TemporaryDirectory(prefix="oskel-file-peer-") as folder:
        source = os.path.join(folder, "in.wv")
        ours, theirs = os.path.join(folder, "export.wv"), os.path.join(folder, "peer.wv")
        input_file(source, samples)
        probability = (ctypes.c_double * plain.CCDF_BINS)()
        level = (ctypes.c_double * plain.CCDF_BINS)()
        # Wall time, and the process's processor time, which a shared
        # machine's load inflates less.
        export_times, peer_times, export_cpu, peer_cpu, stage_times = [], [], [], [], []
        for _ in range(repetitions):
            s = settings()
            start, start_cpu = time.perf_counter(), time.process_time()
            status = tool(ctypes.byref(s), probability, level, 0, 0, source.encode(), ours.encode())
            export_times.append(time.perf_counter() - start)
            export_cpu.append(time.process_time() - start_cpu)
            if status != 0:
                sys.exit(f"the export returned {status}")
            stages = plain.Stages()
            start, start_cpu = time.perf_counter(), time.process_time()
            peer_probability, peer_level = peer_job(source, theirs, stages)
            peer_times.append(time.perf_counter() - start)
            peer_cpu.append(time.process_time() - start_cpu)
            stage_times.append(stages.times)

        plain.report("filepeer", "export", export_times)
        plain.report("filepeer", "job", peer_times)
        plain.report("filepeer", "export_cpu", export_cpu)
        plain.report("filepeer", "job_cpu", peer_cpu)
        for name in stage_times[0]:
            plain.report("filepeer", name, [t[name] for t in stage_times])

        # Agreement: codes within one of the export's, the same PAPR tag text
        # and CCDF.
        ci, cq = codes_of_tagged(ours)
        pi, pq = codes_of_tagged(theirs)
        difference = np.abs(np.concatenate((ci - pi, cq - pq)))
        off = np.count_nonzero(difference > 1)
        print(f"filepeer agreement codes {difference.size} off_by_more_than_1 {off} "
              f"({100.0 * off / difference.size:.4f} %) largest {int(difference.max())} "
              f"off_by_1 {np.count_nonzero(difference == 1)}")
        print(f"filepeer agreement papr export [{papr_tag(ours)}] peer [{papr_tag(theirs)}]")
        ccdf_gap = np.max(np.abs(np.array(probability[:]) - peer_probability))
        level_gap = np.max(np.abs(np.array(level[:]) - peer_level))
        print(f"filepeer agreement ccdf largest_probability_gap {ccdf_gap:.3g} largest_level_gap_db {level_gap:.3g}")
        ratio = sorted(peer_times)[len(peer_times) // 2] / sorted(export_times)[len(export_times) // 2]
        print(f"filepeer ratio peer/export {ratio:.2f}")
        if off > 0.001 * difference.size:
            sys.exit("the peer's codes differ from the export's by more than 1 on more than 0.1 % of codes")


if __name__ == "__main__":
    main()
