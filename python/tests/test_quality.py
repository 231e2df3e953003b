"""oskel.quality: the figures land in the right fields (held against numpy
computations of their definitions), and bad arguments raise."""
import numpy as np
import pytest

import oskel
import oskel.signal as sig

FS = 1e6


def waveform(n=4096, seed=-5):
    noise, _ = sig.gaussian_noise(n, seed)
    # Band-limited to about +-100 kHz so that the adjacent channels are quiet.
    taps = sig.normalise_taps(sig.root_raised_cosine(129, 8, 0.2))
    return sig.filter_cyclic(noise, taps)


def test_figures_follow_their_definitions():
    x = waveform()
    error, _ = sig.gaussian_noise(len(x), -9)
    g = 0.8 - 0.3j
    y = g * x + 0.01 * np.std(x) * error
    q = oskel.quality(x, y, FS, channels=[(0.0, 150e3)])
    p = np.abs(x) ** 2
    assert q.input.mean_power == pytest.approx(p.mean(), rel=1e-12)
    assert q.input.papr.complex_envelope == pytest.approx(10 * np.log10(p.max() / p.mean()), abs=1e-9)
    fitted = np.vdot(x, y) / np.vdot(x, x)
    e = y - fitted * x
    rms = 100 * np.sqrt(np.mean(np.abs(e) ** 2) / np.mean(np.abs(fitted * x) ** 2))
    assert q.evm.defined
    assert q.evm.gain == pytest.approx(fitted, rel=1e-12)
    assert q.evm.rms_percent == pytest.approx(rms, rel=1e-9)
    assert q.evm.rms_db == pytest.approx(20 * np.log10(rms / 100), abs=1e-9)
    assert q.evm.peak_percent == pytest.approx(100 * np.abs(e).max() / np.sqrt(np.mean(np.abs(fitted * x) ** 2)),
                                               rel=1e-9)
    channel = q.channels[0]
    assert (channel.centre, channel.width) == (0.0, 150e3)
    assert [a.offset for a in channel.adjacent] == [-300e3, -150e3, 150e3, 300e3]
    assert q.worst_output_aclr_dbc == max(a.output_dbc for a in channel.adjacent if a.output_dbc is not None)
    level, probability = q.output_ccdf
    assert len(level) == len(probability) > 0 and probability[-1] == 0.0
    psd = q.output_psd
    # The spectrum integrates to about the mean power (Welch weights the samples unevenly).
    assert np.sum(psd.density) * FS / psd.segment == pytest.approx(np.mean(np.abs(y) ** 2), rel=0.05)
    assert len(psd.freq) == psd.segment and psd.freq[0] == -FS / 2


def test_the_same_waveform_twice_costs_nothing():
    x = waveform()
    q = oskel.quality(x, (x.real.copy(), x.imag.copy()), FS)
    assert q.evm.rms_percent == 0.0
    assert q.channels == []
    assert q.worst_output_aclr_dbc is None


@pytest.mark.parametrize("call,error,message", [
    (lambda x: oskel.quality(x, x[:-1], FS), ValueError, "must all be as long"),
    (lambda x: oskel.quality(x, x, 0.0), ValueError, "sampling frequency must be above 0 Hz"),
    (lambda x: oskel.quality(x, x, FS, channels=[(0.0, 0.0)]), ValueError, "width above 0 Hz"),
    (lambda x: oskel.quality(x, x, FS, psd_segment=1000), ValueError, "power of two from 16 to 65536"),
    (lambda x: oskel.quality(x[:8], x[:8], FS), RuntimeError, "fewer than"),
    (lambda x: oskel.quality(x, x, FS, channels=[150e3]), TypeError, "each channel must be (centre, width) in Hz"),
])
def test_bad_arguments_raise(call, error, message):
    with pytest.raises(error) as raised:
        call(waveform())
    assert message in str(raised.value)
