"""The waterfall of a receive period, with its decodes marked: matplotlib,
imported only when a picture is asked for."""

from __future__ import annotations

from typing import Sequence

import numpy as _numpy

# Seconds per symbol, and where a transmission nominally starts.
_SYMBOL = {"ft8": 0.16, "ft4": 0.048}
_NOMINAL_START = 0.5


def spectrogram(samples, rate: int = 12000, mode: str = "ft8"):
    """Power in dB of windows one symbol long, a quarter symbol apart:
    (powers [time, frequency], times in s, frequencies in Hz)."""
    x = _numpy.asarray(samples, dtype=_numpy.float64)
    if x.ndim != 1 or x.size == 0:
        raise ValueError("samples must be a non-empty 1-D array")
    size = int(round(_SYMBOL[mode.lower()] * rate))
    hop = max(size // 4, 1)
    if x.size < size:
        x = _numpy.pad(x, (0, size - x.size))
    frames = 1 + (x.size - size) // hop
    window = _numpy.hanning(size)
    index = _numpy.arange(size)[None, :] + hop * _numpy.arange(frames)[:, None]
    spectra = _numpy.fft.rfft(x[index] * window, axis=1)
    power = 10.0 * _numpy.log10(_numpy.abs(spectra) ** 2 + 1e-12)
    times = (_numpy.arange(frames) * hop + size / 2) / rate
    freqs = _numpy.fft.rfftfreq(size, 1.0 / rate)
    return power, times, freqs


def waterfall(samples, rate: int = 12000, decodes: Sequence = (), mode: str = "ft8", ax=None, title=None,
              low: float = 0.0, high: float = 3500.0):
    """Frequency across, time down, the floor dark; each decode's message at
    its tone 0 and start. Returns the Axes."""
    if ax is None:
        import matplotlib.pyplot as plt

        _figure, ax = plt.subplots(figsize=(10, 5), layout="constrained")
    power, times, freqs = spectrogram(samples, rate, mode)
    shown = (freqs >= low) & (freqs <= high)
    over_floor = power[:, shown] - _numpy.median(power[:, shown])
    image = ax.imshow(over_floor, aspect="auto", origin="upper", cmap="viridis",
                      extent=(freqs[shown][0], freqs[shown][-1], times[-1], times[0]),
                      vmin=-3.0, vmax=25.0, interpolation="nearest")
    for d in decodes:
        start = _NOMINAL_START + d.dt
        ax.annotate(d.message, xy=(d.freq, start), xytext=(d.freq + 60.0, start + 0.8), color="white", fontsize=8,
                    bbox={"boxstyle": "round,pad=0.2", "facecolor": "black", "alpha": 0.6, "lw": 0},
                    arrowprops={"arrowstyle": "-", "color": "white", "lw": 0.6})
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("time in the period (s)")
    if title:
        ax.set_title(title)
    colorbar = ax.figure.colorbar(image, ax=ax, pad=0.01)
    colorbar.set_label("dB over the median")
    return ax
