#!/usr/bin/env python3
"""How far the budget-driven peak reducer (oskel.reduce_peaks) lands from
the convex optimum of the same problem, and how fast it is against a
plain numpy clip-and-filter at equal PAPR.

The problem: y = r + d, r the input's part in the channels, d zero
outside the channels and (with an allowance) their adjacent channels;
in each channel d is orthogonal to r with energy at most (EVM)^2 times
the channel's energy; each adjacent channel (same width at +-1 width,
counted as its density inside the band times its width) at most the
allowance times the channel's energy; minimise the peak of |y| (or of
its 4x interpolation for the true-peak case). The LP (linprog, HiGHS)
bounds the peak by a 16-gon around each sample, added where violated,
and the energy balls by tangent cuts, added where violated; it starts
from the cuts and rows of a long reducer run. That run (when it meets the
budgets) brackets the optimum by itself: its PAPR above, and below the
dual bound with its phases (see circle_dual), which takes a second where
the LP takes minutes; the LP runs only where the bracket is wider than
--lp-gap dB (0: always, for the tightest bounds). The lower bound printed
(opt.low) is the larger of the LP's value and the dual bound that the
LP's multipliers give with the exact balls (weak duality, valid for the
circle as well: Re(e^-j theta y) <= |y|); each holds whatever the number
of rounds. The upper bound (opt.up) is the lowest PAPR of a waveform
known to meet the budgets: the LP's solution shrunk into the balls, the
long run, or the reducer's own output. The optimum lies between them;
the reducer's distance printed (dist) is to the lower bound, so it is
an upper bound on the true distance. "bound" is the reducer's own lower
bound (papr_bound_db, weak duality from its output alone).

Every figure is measured here with numpy, independently of the module:
PAPR as peak over mean power, the 4x interpolated PAPR, EVM after the
best complex gain within each channel, ACLR at +-1 width.

Run: PYTHONPATH=build/release/python taskset -c 3 python3
bench/reducer_optimum.py [--quick] [--cache FILE] [--seconds S] [--lp-gap DB], and
--speed [--threads T] [--samples N] for the timing. Needs numpy and scipy (HiGHS through
linprog); each case's solver time is capped (--seconds), so the bounds
may stay apart.
"""
import argparse
import json
import os
import sys
import time

import numpy as np
from scipy.optimize import linprog

import oskel

SIDES = 16
OVERSAMPLE = 4
LP_METHOD = "highs-ipm"


# ---------------------------------------------------------------- waveforms
def qam(rng, count, order):
    side = int(round(np.sqrt(order)))
    levels = np.arange(side) * 2 - (side - 1)
    return (rng.choice(levels, count) + 1j * rng.choice(levels, count)) / np.sqrt(2 * (order - 1) / 3)


def ofdm(rng, fft_size, used, symbols, order, skip_dc=True):
    """Back-to-back OFDM symbols of `used` subcarriers around DC."""
    out = []
    half = used // 2
    idx = np.r_[-half:0, 1:half + 1] if skip_dc else np.arange(-half, used - half)
    for _ in range(symbols):
        spectrum = np.zeros(fft_size, complex)
        spectrum[idx % fft_size] = qam(rng, len(idx), order)
        out.append(np.fft.ifft(spectrum) * np.sqrt(fft_size))
    return np.concatenate(out)


def waveforms(n=4096, seed=20261225):
    rng = np.random.default_rng(seed)
    out = []
    # NR-like: 512-point symbols, 341 subcarriers (1.5x oversampling), 256-QAM.
    fs = 61.44e6
    out.append(("nr_1.5x", ofdm(rng, 512, 340, n // 512, 256), fs, [(0.0, 341 * fs / 512)]))
    # LTE-like 20 MHz: 2048-point symbols, 1200 subcarriers, 64-QAM.
    fs = 30.72e6
    out.append(("lte20_64qam", ofdm(rng, 2048, 1200, n // 2048, 64), fs, [(0.0, 18e6)]))
    # Two 5 MHz carriers with a gap between them.
    t = np.arange(n)
    a = ofdm(rng, 2048, 300, n // 2048, 64)
    b = ofdm(rng, 2048, 300, n // 2048, 64)
    two = a * np.exp(-2j * np.pi * 400 / 2048 * t) + b * np.exp(2j * np.pi * 400 / 2048 * t)
    off = 400 * fs / 2048
    out.append(("two_carriers_gap", two / np.sqrt(2), fs, [(-off, 4.5e6), (off, 4.5e6)]))
    # Single carrier 64-QAM, root raised cosine 0.22, 4 samples per symbol
    # (the filter applied on the whole period).
    sps, beta = 4, 0.22
    sym = qam(rng, n // sps, 64)
    up = np.zeros(n, complex)
    up[::sps] = sym
    f = np.fft.fftfreq(n) * sps  # in symbol rates
    h = np.zeros(n)
    af = np.abs(f)
    h[af <= (1 - beta) / 2] = 1.0
    roll = (af > (1 - beta) / 2) & (af <= (1 + beta) / 2)
    h[roll] = np.sqrt(0.5 * (1 + np.cos(np.pi / beta * (af[roll] - (1 - beta) / 2))))
    fs = 15.36e6
    sc = np.fft.ifft(np.fft.fft(up) * h)
    out.append(("sc_64qam_rrc0.22", sc, fs, [(0.0, (1 + beta) * fs / sps)]))
    # Wi-Fi-like 20 MHz at 4x: 256-point symbols, 52 subcarriers.
    fs = 80e6
    out.append(("wifi20", ofdm(rng, 256, 52, n // 256, 64), fs, [(0.0, 53 * 312.5e3)]))
    return out


# ---------------------------------------------------------------- measures
def channel_bins(n, fs, centre, width):
    f = np.fft.fftfreq(n) * fs
    slack = 1e-9 * fs / n
    return (f >= centre - width / 2 - slack) & (f <= centre + width / 2 + slack)


def papr_db(x):
    p = np.abs(x) ** 2
    return 10 * np.log10(p.max() / p.mean())


def interpolate(x, factor=OVERSAMPLE):
    n = len(x)
    spectrum = np.fft.fft(x)
    big = np.zeros(n * factor, complex)
    half = n // 2
    big[:half] = spectrum[:half]
    big[-(n - half):] = spectrum[half:]
    return np.fft.ifft(big) * factor


def evm_percent(ref, out, bins):
    x, y = np.fft.fft(ref)[bins], np.fft.fft(out)[bins]
    g = np.vdot(x, y) / np.vdot(x, x)
    return 100 * np.linalg.norm(y - g * x) / np.linalg.norm(g * x)


def aclr_dbc(out, fs, channels):
    """Worst ACLR at +-1 width over the channels, adjacent channels that
    overlap another channel left out; density inside the band x width."""
    n = len(out)
    f = np.fft.fftfreq(n) * fs
    p = np.abs(np.fft.fft(out)) ** 2
    worst = -300.0
    for c, (centre, width) in enumerate(channels):
        cp = p[channel_bins(n, fs, centre, width)].sum()
        for side in (-1, 1):
            lo, hi = centre + side * width - width / 2, centre + side * width + width / 2
            if any(o != c and lo < oc + ow / 2 and hi > oc - ow / 2 for o, (oc, ow) in enumerate(channels)):
                continue
            inside = (f > lo) & (f < hi)
            if not inside.any():
                continue
            coverage = inside.sum() / (width * n / fs)
            ap = p[inside].sum() / coverage
            worst = max(worst, 10 * np.log10(max(ap, 1e-300) / cp))
    return worst


# ---------------------------------------------------------------- the convex optimum
def optimum(x, fs, channels, evm, aclr_dbc_allowance=None, true_peak=False, rounds=60, tol_db=0.005, log=None,
            start=None, seconds=600, per_round=800, lp_gap=0.0):
    """Lower and upper bound (PAPR dB) of the lowest peak, and the LP
    rounds spent. evm: per channel, fractions. start: a waveform near the
    optimum (any feasible one) whose correction places the first cuts and
    peak rows, and whose dual bound ends the search at once when it is
    within lp_gap dB of the start's PAPR; the bounds hold whatever it is."""
    n = len(x)
    f = np.fft.fftfreq(n) * fs
    X = np.fft.fft(x) / np.sqrt(n)  # orthonormal: energies as in time
    owner = -np.ones(n, int)
    for c, (centre, width) in enumerate(channels):
        owner[channel_bins(n, fs, centre, width)] = c
    R = np.where(owner >= 0, X, 0)
    free = list(np.nonzero(owner >= 0)[0])
    balls = []  # (bins, radius^2)
    for c in range(len(channels)):
        b = np.nonzero(owner == c)[0]
        balls.append((b, evm[c] ** 2 * np.sum(np.abs(R[b]) ** 2)))
    if aclr_dbc_allowance is not None:
        allowance = 10 ** (aclr_dbc_allowance / 10)
        extra = set()
        for c, (centre, width) in enumerate(channels):
            energy = np.sum(np.abs(R[owner == c]) ** 2)
            for side in (-1, 1):
                lo, hi = centre + side * width - width / 2, centre + side * width + width / 2
                b = np.nonzero((f > lo) & (f < hi) & (owner < 0))[0]
                if len(b) == 0:
                    continue
                coverage = len(b) / (width * n / fs)
                balls.append((b, allowance * coverage * energy))
                extra.update(b.tolist())
        free += sorted(extra)
    free = np.array(sorted(set(int(k) for k in free)))
    col = {int(k): j for j, k in enumerate(free)}
    nf = len(free)
    factor = OVERSAMPLE if true_peak else 1
    m = n * factor
    # Grid sample k from the free bins: y = r + A v, v = [Re D, Im D].
    fbin = np.where(free < n // 2, free, free - n)
    r_grid = interpolate(np.fft.ifft(R * np.sqrt(n)), factor) if true_peak else np.fft.ifft(R * np.sqrt(n))

    def rows_for(ks):
        phi = 2 * np.pi * np.outer(ks, fbin) / m
        e = np.exp(1j * phi) * np.sqrt(n) / n  # d_k = sum D_j e^{j phi} / sqrt(n)
        return e  # complex coefficients on D

    def grid_of(v):
        D = np.zeros(n, complex)
        D[free] = v[:nf] + 1j * v[nf:2 * nf]
        d = np.fft.ifft(D * np.sqrt(n))
        return r_grid + (interpolate(d, factor) if true_peak else d)

    theta = 2 * np.pi * np.arange(SIDES) / SIDES
    A_rows, b_rows, E_rows = [], [], []
    have = set()

    def add_peak_rows(y, level):
        # Sides of the polygon at the samples that exceed (or near) level.
        proj = np.real(y[:, None] * np.exp(-1j * theta)[None, :])
        ks, ss = np.nonzero(proj > level)
        new = [(int(k), int(s)) for k, s in zip(ks, ss) if (int(k), int(s)) not in have]
        if not new:
            return 0
        # The most violated side of each sample first, at most `per_round`.
        new.sort(key=lambda ks_: -proj[ks_[0], ks_[1]])
        seen, first = set(), []
        for k, s_ in new:
            if k not in seen:
                seen.add(k)
                first.append((k, s_))
        new = first[:per_round]
        kk = np.array([k for k, _ in new])
        tt = theta[np.array([s for _, s in new])]
        e = rows_for(kk) * np.exp(-1j * tt)[:, None]
        # Re(e (a + j b)) = Re(e) a - Im(e) b
        A_rows.append(np.hstack([np.real(e), -np.imag(e), -np.ones((len(new), 1))]))
        E_rows.append(e)
        b_rows.append(-np.real(r_grid[kk] * np.exp(-1j * tt)))
        have.update(new)
        return len(new)

    cuts_A, cuts_b = [], []

    def add_cut(bins, radius2, v):
        j = np.array([col[int(k)] for k in bins])
        g = np.zeros(2 * nf + 1)
        g[j] = v[j]
        g[nf + j] = v[nf + j]
        norm = np.linalg.norm(g)
        if norm == 0:
            return
        cuts_A.append(g / norm)
        cuts_b.append(np.sqrt(radius2))

    # The equalities: in each channel, D orthogonal to R.
    A_eq, b_eq = [], []
    for c in range(len(channels)):
        j = np.array([col[int(k)] for k in np.nonzero(owner == c)[0]])
        rc = R[free[j]]
        # Re/Im of sum conj(R) D = 0
        row_re = np.zeros(2 * nf + 1)
        row_im = np.zeros(2 * nf + 1)
        row_re[j], row_re[nf + j] = np.real(rc), np.imag(rc)
        row_im[j], row_im[nf + j] = -np.imag(rc), np.real(rc)
        A_eq += [row_re, row_im]
        b_eq += [0.0, 0.0]
    bounds = np.zeros((2 * nf + 1, 2))
    radius_of = np.zeros(nf)
    for bins, radius2 in balls:
        for k in bins:
            radius_of[col[int(k)]] = max(radius_of[col[int(k)]], np.sqrt(radius2))
    bounds[:nf, 0], bounds[:nf, 1] = -radius_of, radius_of
    bounds[nf:2 * nf, 0], bounds[nf:2 * nf, 1] = -radius_of, radius_of
    bounds[-1] = (0, None)
    cost = np.zeros(2 * nf + 1)
    cost[-1] = 1

    y0 = r_grid
    start_papr = None
    add_peak_rows(y0, 0.7 * np.abs(y0).max())
    if start is not None:
        S = np.fft.fft(start) / np.sqrt(n)
        v0 = np.zeros(2 * nf + 1)
        v0[:nf], v0[nf:2 * nf] = np.real(S[free] - R[free]), np.imag(S[free] - R[free])
        for bins, radius2 in balls:
            add_cut(bins, radius2, v0)
        ys = grid_of(v0)
        add_peak_rows(ys, 0.9 * np.abs(ys).max())
        # The start bounds the optimum from above where it meets the budgets.
        ok = all(np.sum(v0[[col[int(k)] for k in bins]] ** 2 + v0[[nf + col[int(k)] for k in bins]] ** 2)
                 <= radius2 * (1 + 1e-9) for bins, radius2 in balls)
        ok = ok and all(abs(np.vdot(R[free[[col[int(k)] for k in np.nonzero(owner == c)[0]]]],
                                    S[np.nonzero(owner == c)[0]] - R[np.nonzero(owner == c)[0]]))
                        <= 1e-6 * np.sum(np.abs(R[owner == c]) ** 2) for c in range(len(channels)))
        if ok:
            start_papr = 10 * np.log10(np.max(np.abs(ys)) ** 2 / np.mean(np.abs(ys[::factor]) ** 2))
    began = time.time()
    if log:
        log(f"    start: {'feasible' if start_papr is not None else 'not feasible'}")
    mean0 = np.mean(np.abs(np.fft.ifft(R * np.sqrt(n))) ** 2)
    mean_max = mean0 + sum(radius2 for _, radius2 in balls) / n
    lower = upper = None
    best = None
    if start_papr is not None:
        # A feasible start near the optimum brackets it at once: its own
        # PAPR above, the dual with its phases below. The LP runs only
        # where that bracket is wider than lp_gap.
        circle = circle_dual(ys, r_grid, R, free, fbin, owner, balls, len(channels), col, n, m, nf)
        lower, upper = 10 * np.log10(max(circle, 1e-300) ** 2 / mean_max), start_papr
        if log:
            log(f"    start's dual: {lower:.3f} dB, start {upper:.3f} dB")
        if upper - lower <= lp_gap:
            return lower, upper, None, 0
    rnd = -1
    for rnd in range(rounds):
        A = np.vstack(A_rows + ([np.array(cuts_A)] if cuts_A else []))
        b = np.concatenate(b_rows + ([np.array(cuts_b)] if cuts_b else []))
        res = linprog(cost, A_ub=A, b_ub=b, A_eq=np.array(A_eq), b_eq=np.array(b_eq), bounds=bounds,
                      method=LP_METHOD)
        if res.status != 0:
            raise RuntimeError(res.message)
        v, t = res.x, res.x[-1]
        # The dual bound: for weights w >= 0 summing to 1 on the polygon rows
        # (the LP's own multipliers), t >= sum w Re(e^-j theta r) + min over
        # the exact balls of Re(G . D), the last in closed form per ball
        # (overlapping balls split into disjoint parts: a superset).
        peak_rows = sum(len(a) for a in A_rows)
        w = np.maximum(-res.ineqlin.marginals[:peak_rows], 0)
        dual = -np.inf
        if w.sum() > 0:
            w = w / w.sum()
            E = np.vstack(E_rows)  # e^{-j theta} E_kj per row
            G = w @ E  # sum w e^{-j theta} E_kj
            base = float(w @ np.concatenate(b_rows)) * -1
            gain = 0.0
            taken = np.zeros(nf, bool)
            for c in range(len(channels)):
                j = np.array([col[int(k)] for k in np.nonzero(owner == c)[0]])
                g = np.conj(G[j])  # Re(G D) = Re(<conj G, D>)
                rc = R[free[j]]
                g = g - rc * (np.vdot(rc, g) / np.vdot(rc, rc))
                gain += np.sqrt(balls[c][1]) * np.linalg.norm(g)
                taken[j] = True
            for bins, radius2 in balls[len(channels):]:
                j = np.array([col[int(k)] for k in bins])
                j = j[~taken[j]]
                taken[j] = True
                gain += np.sqrt(radius2) * np.linalg.norm(G[j])
            dual = base - gain
        # Feasible: shrink each ball's part into it (cells of the balls
        # overlap; shrinking by the worst factor over the balls holding a bin).
        shrink = np.ones(nf)
        violated = 0
        for bins, radius2 in balls:
            j = np.array([col[int(k)] for k in bins])
            e2 = np.sum(v[j] ** 2 + v[nf + j] ** 2)
            if e2 > radius2 * (1 + 1e-9):
                shrink[j] = np.minimum(shrink[j], np.sqrt(radius2 / e2))
            if e2 > radius2 * (1 + 1e-6):
                add_cut(bins, radius2, v)
                violated += 1
        vf = v.copy()
        vf[:nf] *= shrink
        vf[nf:2 * nf] *= shrink
        y = grid_of(v)
        yf = grid_of(vf)
        # PAPR over the mean of the waveform at the sample rate.
        mean = np.mean(np.abs(yf[::factor]) ** 2) if factor > 1 else np.mean(np.abs(yf) ** 2)
        lb = 10 * np.log10(max(t, dual) ** 2 / mean_max)
        ub = 10 * np.log10(np.max(np.abs(yf)) ** 2 / mean)
        # lb: the 16-gon circumscribes the circle, so t bounds the circular
        # peak from below; no feasible waveform has a mean above mean_max.
        lower = lb if lower is None else max(lower, lb)
        if upper is None or ub < upper:
            upper, best = ub, yf
        if start_papr is not None and start_papr < upper:
            upper, best = start_papr, None
        added = add_peak_rows(y, t * (1 + 1e-7))
        if log:
            log(f"    round {rnd}: t {10*np.log10(t**2/mean0):.3f} dB, dual {10*np.log10(max(dual, 1e-300)**2/mean_max):.3f}, lower {lower:.3f}, upper {upper:.3f}, "
                f"rows {sum(len(a) for a in A_rows)}, cuts {len(cuts_A)}, new rows {added}, violated balls {violated}")
        if added == 0 and violated == 0:
            break
        if upper - lower < tol_db or time.time() - began > seconds:
            break
    # The dual bound on the circle: phases from the best waveform known at
    # its highest samples, weights maximising the (smooth, concave) dual
    # function over the simplex. Any weights give a valid bound.
    ref = ys if start_papr is not None else grid_of(v)
    circle = circle_dual(ref, r_grid, R, free, fbin, owner, balls, len(channels), col, n, m, nf)
    if log:
        log(f"    circle dual: {10 * np.log10(max(circle, 1e-300) ** 2 / mean_max):.3f} dB")
    lower = max(lower, 10 * np.log10(max(circle, 1e-300) ** 2 / mean_max))
    return lower, upper, best, rnd + 1


def circle_dual(ref, r_grid, R, free, fbin, owner, balls, channels, col, n, m, nf, most=400):
    """max over w >= 0, sum w = 1, of sum w Re(conj(phi) y(D)) minimised over
    the feasible D in closed form (a ball per region, the channel's signal
    direction removed; overlapping balls split into disjoint parts, a
    superset): weak duality makes every value a lower bound on the peak."""
    from scipy.optimize import minimize
    mag = np.abs(ref)
    ks = np.argsort(-mag)[:most]
    ks = ks[mag[ks] >= 0.9 * mag.max()]
    phi = ref[ks] / mag[ks]
    base = np.real(np.conj(phi) * r_grid[ks])
    groups, taken = [], np.zeros(nf, bool)
    for c in range(channels):
        j = np.array([col[int(k)] for k in np.nonzero(owner == c)[0]])
        taken[j] = True
        groups.append((j, np.sqrt(balls[c][1]), R[free[j]]))
    for bins, radius2 in balls[channels:]:
        j = np.array([col[int(k)] for k in bins])
        j = j[~taken[j]]
        taken[j] = True
        if len(j):
            groups.append((j, np.sqrt(radius2), None))
    fidx = fbin % m
    # E[k, j] = e^{j 2 pi f_j k / m} / sqrt(n) on the chosen samples only.
    E = np.exp(2j * np.pi * np.outer(ks, fbin) / m) / np.sqrt(n)

    def value_and_grad(w):
        H = (w * np.conj(phi)) @ E  # sum_k w_k conj(phi_k) E_kj
        g_conj = np.conj(H)
        value = float(w @ base)
        D = np.zeros(nf, complex)
        for j, rho, rc in groups:
            g = g_conj[j]
            if rc is not None:
                g = g - rc * (np.vdot(rc, g) / np.vdot(rc, rc))
            norm = np.linalg.norm(g)
            value -= rho * norm
            if norm > 0:
                D[j] = -rho * g / norm
        d = E @ D
        grad = np.real(np.conj(phi) * (r_grid[ks] + d))
        return -value, -grad

    w0 = np.ones(len(ks)) / len(ks)
    res = minimize(value_and_grad, w0, jac=True, method="SLSQP", bounds=[(0, 1)] * len(ks),
                   constraints=[{"type": "eq", "fun": lambda w: w.sum() - 1, "jac": lambda w: np.ones_like(w)}],
                   options={"maxiter": 300, "ftol": 1e-12})
    w = np.maximum(res.x, 0)
    w /= w.sum()
    return -value_and_grad(w)[0]


# ---------------------------------------------------------------- the numpy peer
def numpy_icf(x, fs, channels, level_db, iterations, trace=None):
    """Classic clipping and filtering: clip at level_db over the RMS, keep
    the channels' bins, repeat. trace: a list that gets the PAPR after each
    iteration (the same as a run of that many iterations)."""
    n = len(x)
    keep = np.zeros(n, bool)
    for centre, width in channels:
        keep |= channel_bins(n, fs, centre, width)
    y = np.fft.ifft(np.where(keep, np.fft.fft(x), 0))
    a = np.sqrt(np.mean(np.abs(x) ** 2)) * 10 ** (level_db / 20)
    for _ in range(iterations):
        mag = np.abs(y)
        over = mag > a
        y[over] *= a / mag[over]
        y = np.fft.ifft(np.where(keep, np.fft.fft(y), 0))
        if trace is not None:
            trace.append(papr_db(y))
    return y


# ---------------------------------------------------------------- the table
def check(name, x, fs, channels, out, budgets):
    ref = x
    n = len(x)
    evms = [evm_percent(ref, out, channel_bins(n, fs, c, w)) for c, w in channels]
    ok = all(e <= b * 1.0001 for e, b in zip(evms, budgets))
    return evms, ok


def long_lte(seconds_of_signal=0.02):
    """An LTE-like 20 MHz 64-QAM waveform of many symbols, for timing."""
    rng = np.random.default_rng(7)
    fs = 30.72e6
    n = int(round(seconds_of_signal * fs)) // 2048 * 2048
    return ofdm(rng, 2048, 1200, n // 2048, 64), fs, [(0.0, 18e6)]


def timed(run, repetitions):
    times = []
    for _ in range(repetitions):
        began = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - began)
    return out, np.median(times), np.min(times)


def speed(repetitions, threads, samples):
    """The reducer against the numpy clip-and-filter at equal PAPR: the
    peer at its best level (swept, EVM within 3 %), with as many
    iterations as it needs to come down to the reducer's PAPR (or all 32).
    Run pinned to one processor for the one-thread figures."""
    x, fs, channels = long_lte(samples / 30.72e6)
    n = len(x)
    (out, rep), med, low = timed(lambda: oskel.reduce_peaks(x, fs, channels, threads=threads), repetitions)
    _, qmed, qlow = timed(lambda: oskel.reduce_peaks(x, fs, channels, threads=threads, measure_true_peak=False),
                          repetitions)
    # Neither the 4x figures nor the bound: the iterations' transforms and
    # the two that set up, the least a call spends.
    lean = None
    try:
        _, bmed, blow = timed(lambda: oskel.reduce_peaks(x, fs, channels, threads=threads, measure_true_peak=False,
                                                         measure_bound=False), repetitions)
        lean = (bmed, blow)
    except TypeError:  # a build without the choice
        pass
    target = papr_db(out)
    best = None
    for level in np.arange(5.5, 8.01, 0.25):
        y = numpy_icf(x, fs, channels, level, 32)
        evm = evm_percent(x, y, channel_bins(n, fs, *channels[0]))
        if evm <= 3.0 and (best is None or papr_db(y) < best[1]):
            best = (level, papr_db(y))
    level = best[0]
    trace = []
    numpy_icf(x, fs, channels, level, 32, trace)
    reached = [i + 1 for i, p in enumerate(trace) if p <= target]
    needed = reached[0] if reached else 32
    peer, pmed, plow = timed(lambda: numpy_icf(x, fs, channels, level, needed), repetitions)
    print(f"\nspeed on {n} samples, {threads} thread(s), {repetitions} repetitions (median, minimum):")
    print(f"  reducer  {rep.transform_pairs} pairs: PAPR {target:.3f} dB, {med * 1e3:8.1f} ms, {low * 1e3:8.1f} ms")
    print(f"  numpy ICF {needed:2d} iterations at {level:.2f} dB: PAPR {papr_db(peer):.3f} dB (after 4 / 8 / 16 / 32: "
          + " / ".join(f"{trace[i - 1]:.3f}" for i in (4, 8, 16, 32)) + f"), {pmed * 1e3:8.1f} ms, {plow * 1e3:8.1f} ms"
          + ("" if reached else ": it does not come down to the reducer's PAPR in 32, so the ratio is a lower bound"))
    more = [oskel.reduce_peaks(x, fs, channels, threads=threads, measure_true_peak=False, max_transform_pairs=p)[1]
            for p in (4, 16, 32)]
    print("  reducer after 4 / 8 / 16 / 32 pairs: " + " / ".join(
        f"{v:.3f}" for v in (more[0].output_papr_db, target, more[1].output_papr_db, more[2].output_papr_db)) + " dB")
    print(f"  reducer without the 4x measurement: {qmed * 1e3:8.1f} ms, {qlow * 1e3:8.1f} ms")
    if lean:
        print(f"  reducer without the 4x measurement and the bound: {lean[0] * 1e3:8.1f} ms, {lean[1] * 1e3:8.1f} ms")
    print(f"  ratio (peer / reducer): median {pmed / med:.2f}, minimum {plow / low:.2f}; "
          f"without the 4x measurement {pmed / qmed:.2f}, {plow / qlow:.2f}"
          + (f"; without it and the bound {pmed / lean[0]:.2f}, {plow / lean[1]:.2f}" if lean else ""))
    # The peer at the reducer's iteration count: the same number of
    # transform pairs, whatever PAPR each reaches.
    _, emed, elow = timed(lambda: numpy_icf(x, fs, channels, level, rep.transform_pairs), repetitions)
    print(f"  numpy ICF at {rep.transform_pairs} iterations (PAPR {trace[rep.transform_pairs - 1]:.3f} dB): "
          f"{emed * 1e3:8.1f} ms, {elow * 1e3:8.1f} ms; ratio {emed / med:.2f}, {elow / low:.2f}"
          + (f"; without the 4x measurement and the bound {emed / lean[0]:.2f}, {elow / lean[1]:.2f}" if lean else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="one waveform, sample-peak cases only")
    ap.add_argument("--only", default="", help="comma-separated waveform names")
    ap.add_argument("--cases", default="evm,aclr,pair,true", help="comma-separated: evm, aclr, pair, true")
    ap.add_argument("--pairs", type=int, default=8)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--speed", action="store_true", help="time the reducer against the numpy peer only")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--samples", type=int, default=614400,
                    help="length of the timed LTE-like waveform (a whole number of 2048-sample symbols)")
    ap.add_argument("--seed", type=int, default=20261225,
                    help="another draw of the same five waveforms (the reducer is not tuned to one draw)")
    ap.add_argument("--cache", default="", help="JSON file of optimum bounds, reused and extended")
    ap.add_argument("--seconds", type=float, default=300, help="time for the solver per case")
    ap.add_argument("--lp-gap", type=float, default=0.05,
                    help="dB: the LP runs only where the long run's PAPR and its dual bound lie further apart")
    args = ap.parse_args()
    log = (lambda s: print(s, flush=True)) if args.verbose else None
    if args.speed:
        speed(args.repetitions, args.threads, args.samples)
        return 0
    cases = args.cases.split(",")
    cache = {}
    if args.cache and os.path.exists(args.cache):
        with open(args.cache) as f:
            cache = json.load(f)
    waves = waveforms(seed=args.seed)
    if args.only:
        waves = [w for w in waves if w[0] in args.only.split(",")]
    if args.quick:
        waves = waves[:1]
        cases = [c for c in cases if c != "true"]
    print(f"{'waveform':18} {'case':12} {'input':>6} {'reducer':>8} {'true4x':>7} {'opt.low':>8} {'opt.up':>8} "
          f"{'dist':>6} {'bound':>6} {'ICF32':>6} {'pairs':>5} {'EVM % (budget)':>22} {'ACLR dBc':>9}", flush=True)
    for name, x, fs, channels in waves:
        for case in cases:
            evm_budget = [3.0] * len(channels)
            aclr = None
            true_peak = False
            if case == "aclr":
                aclr = -45.0
            elif case == "pair":
                if len(channels) < 2:
                    continue
                evm_budget = [3.0, 8.0]
            elif case == "true":
                true_peak = True
            chans = [(c, w, e) for (c, w), e in zip(channels, evm_budget)]
            out, rep = oskel.reduce_peaks(x, fs, chans, max_aclr_dbc=aclr, true_peak=true_peak,
                                          max_transform_pairs=args.pairs)
            measured = papr_db(interpolate(out)) if true_peak else papr_db(out)
            evms, ok = check(name, x, fs, channels, out, evm_budget)
            key = f"{name}/{case}" if args.seed == 20261225 else f"{name}/{case}/{args.seed}"
            if key in cache:
                lo, up = cache[key]
            else:
                # A long run of the reducer places the solver's first cuts.
                start, _ = oskel.reduce_peaks(x, fs, chans, max_aclr_dbc=aclr, true_peak=true_peak,
                                              max_transform_pairs=100)
                lo, up, _, _ = optimum(x, fs, channels, [e / 100 for e in evm_budget], aclr, true_peak, log=log,
                                       start=start, seconds=args.seconds, lp_gap=args.lp_gap)
                cache[key] = (lo, up)
                if args.cache:
                    with open(args.cache, "w") as f:
                        json.dump(cache, f, indent=1)
            up = min(up, measured) if ok else up
            # The classic: 32 iterations of the numpy clip-and-filter at the
            # best level of a sweep that keeps every channel within 3 %.
            icf = float("nan")
            if case == "evm":
                for level in np.arange(3.0, 10.01, 0.125):
                    y = numpy_icf(x, fs, channels, level, 32)
                    if all(evm_percent(x, y, channel_bins(len(x), fs, c, w_)) <= 3.0 for c, w_ in channels):
                        icf = np.nanmin([icf, papr_db(y)])
            # The reducer's own proof: no waveform within the budgets is below it.
            bound = getattr(rep, "papr_bound_db", None)
            bound = float("nan") if bound is None else bound
            evm_text = ", ".join(f"{e:.2f}({b:g})" for e, b in zip(evms, evm_budget)) + ("" if ok else " OVER")
            print(f"{name:18} {case:12} {papr_db(x):6.2f} {measured:8.2f} {papr_db(interpolate(out)):7.2f} "
                  f"{lo:8.2f} {up:8.2f} {measured - lo:+6.2f} {bound:6.2f} {icf:6.2f} {rep.transform_pairs:5d} {evm_text:>22} "
                  f"{aclr_dbc(out, fs, channels):9.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
