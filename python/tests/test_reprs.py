"""Reprs print their numbers as the C locale does whatever locale the process
runs under: the same text under a decimal-comma locale, and the figures as
Python's own (locale-free) formatting writes them."""
import locale
import os

import numpy as np
import pytest

import oskel
import oskel.signal as sig

FS = 1e6


def comma_locale_names():
    return ["de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"]


@pytest.fixture
def comma_locale():
    """Switches the process to a decimal-comma locale (the build's test
    locale, or an installed one) for one test."""
    build = os.environ.get("OSKEL_BUILD_DIR")
    if build and os.path.isdir(os.path.join(build, "locales")) and "LOCPATH" not in os.environ:
        os.environ["LOCPATH"] = os.path.join(build, "locales")
    previous = locale.setlocale(locale.LC_ALL)
    for name in comma_locale_names():
        try:
            locale.setlocale(locale.LC_ALL, name)
        except locale.Error:
            continue
        if locale.localeconv()["decimal_point"] == ",":
            break
        locale.setlocale(locale.LC_ALL, previous)
    else:
        pytest.skip("no decimal-comma locale is installed or could be made for the tests")
    try:
        yield name
    finally:
        locale.setlocale(locale.LC_ALL, previous)


def waveform(n=4096):
    noise, _ = sig.gaussian_noise(n, -5)
    taps = sig.normalise_taps(sig.root_raised_cosine(129, 8, 0.2))
    return sig.filter_cyclic(noise, taps)


def objects():
    x = waveform()
    out, result = oskel.clip(x, FS, 0.8, band=(-150e3, 150e3), quality=True, channels=[(0.0, 150e3)])
    q = oskel.quality(x, out, FS, channels=[(0.0, 150e3)])
    plan = oskel.plan(30.72e6, 30720, 15e3, 122.88e6, 2**20)
    return {
        "clip result": result,
        "quality": q,
        "papr": q.output.papr,
        "power figures": q.output,
        "evm": q.evm,
        "channel": q.channels[0],
        "plan": plan,
    }


def test_reprs_are_the_same_under_a_decimal_comma_locale(comma_locale):
    locale.setlocale(locale.LC_ALL, "C")
    in_c = {name: repr(o) for name, o in objects().items()}
    locale.setlocale(locale.LC_ALL, comma_locale)
    found = objects()
    for name, o in found.items():
        assert repr(o) == in_c[name], name
    # The figures as Python writes them, and with their points.
    p = found["papr"]
    assert repr(p) == (f"Papr(complex_envelope={p.complex_envelope:.2f} dB, in_phase={p.in_phase:.2f} dB, "
                       f"quadrature={p.quadrature:.2f} dB)")
    plan = found["plan"]
    assert f"output_sampling_freq={plan.output_sampling_freq:.6g} Hz" in repr(plan)
    assert f"freq_resolution={plan.freq_resolution:.6g} Hz" in repr(plan)
    assert f"mean_power={found['power figures'].mean_power:.6g}," in repr(found["power figures"])
    assert "." in repr(p) and "." in repr(found["evm"])


def test_numbers_in_error_messages_keep_their_point(comma_locale, tmp_path):
    x = np.full(64, 40000.5 + 0.25j)
    with pytest.raises(ValueError, match=r"holds 40000\.5, which does not fit a 16-bit integer"):
        oskel.write_waveform(tmp_path / "wave.i16", x, keep_level=True)
