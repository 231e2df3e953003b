"""oskel.quality on several Python threads at once: the figures hold no
module lock and share nothing, so each thread gets exactly the figures a
call on its own gives, while other threads measure or draw noise."""
import threading

import numpy as np

import oskel
import oskel.signal as sig

FS = 1e6


def waveform(seed, n=8192):
    noise, _ = sig.gaussian_noise(n, seed)
    taps = sig.normalise_taps(sig.root_raised_cosine(129, 8, 0.2))
    return sig.filter_cyclic(noise, taps)


def figures(q):
    """The figures of a Quality as plain numbers, to compare exactly."""
    channel = q.channels[0]
    return (q.input.mean_power, q.output.papr.complex_envelope, q.output.level_1e4_db, q.evm.rms_percent,
            q.in_band_evm_percent, q.worst_output_aclr_dbc, channel.flatness_db, channel.evm_percent,
            tuple(q.output_psd.density), tuple(q.output_ccdf.probability))


def test_two_threads_measure_at_once_and_get_the_serial_figures():
    jobs = []
    for seed in (-11, -12):
        x = waveform(seed)
        y = x / np.maximum(1.0, np.abs(x) / (1.3 * np.sqrt(np.mean(np.abs(x) ** 2))))
        jobs.append((x, y))
    alone = [figures(oskel.quality(x, y, FS, channels=[(0.0, 150e3)])) for x, y in jobs]

    results = [[] for _ in jobs]
    errors = []
    start = threading.Barrier(len(jobs) + 1)

    def measure(k):
        try:
            start.wait()
            x, y = jobs[k]
            for _ in range(5):
                results[k].append(figures(oskel.quality(x, y, FS, channels=[(0.0, 150e3)])))
        except Exception as e:  # reported below: an exception in a thread is lost otherwise
            errors.append(e)

    def draw_noise():
        # A call that does take the module's lock, alongside.
        start.wait()
        for _ in range(5):
            sig.gaussian_noise(4096, -3)

    threads = [threading.Thread(target=measure, args=(k,)) for k in range(len(jobs))]
    threads.append(threading.Thread(target=draw_noise))
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread did not finish"
    assert not errors
    for k in range(len(jobs)):
        assert results[k] == [alone[k]] * 5
