"""FT8 and FT4 for Python: encode, inspect, simulate and decode, over the
skedtone library, on numpy arrays.

>>> import skedtone
>>> audio = skedtone.encode("CQ Q1ABC FN42", 1500)          # int16 at 48000 Hz
>>> samples, truth = skedtone.simulate([(1500, 0.1, -12, "CQ Q1ABC FN42")])
>>> [d.message for d in skedtone.Decoder("ft8").decode(samples)]
['CQ Q1ABC FN42']
"""

from __future__ import annotations

import datetime as _datetime
import json as _json
from typing import Iterator, Optional, Sequence, Tuple, Union

import numpy as _numpy

from ._skedtone import Channelizer, Decode, Decoder, band_of, bands, dials, encode, pack, tones, unpack
from . import _skedtone

__all__ = ["Decode", "Decoder", "encode", "pack", "unpack", "tones", "inspect", "simulate", "decode_file", "waterfall",
           "Channelizer", "dials", "bands", "band_of"]

_UTC = _datetime.timezone.utc


def inspect(message: str, mode: str = "ft8") -> dict:
    """What ``skedtone-inspect --json`` reports of `message`: how it packs,
    its payload's fields, CRC, codeword and tones, and how receivers print
    it. A message that cannot be packed is reported, not raised (its
    "result" is not 0)."""
    return _json.loads(_skedtone._inspect_json(message, mode))


Signal = Union[str, Tuple[float, float, float, str]]


def simulate(
    signals: Sequence[Signal] = (),
    mode: str = "ft8",
    rate: int = 12000,
    seed: int = 1,
    noise: bool = True,
    fading: Optional[str] = None,
    drift: float = 0.0,
    clock: float = 0.0,
) -> Tuple[_numpy.ndarray, list]:
    """One receive period, the samples ``skedtone-sim`` writes for the same
    arguments: int16 at `rate` (12000 or 48000), and the truth, one dict per
    signal as placed.

    A signal is ``(freq, dt, snr, message)`` or its text ``"FREQ DT SNR
    MESSAGE"``: tone 0 at FREQ Hz, DT seconds after the nominal start, SNR dB
    in 2500 Hz. `fading` is good, moderate, poor, flutter or rayleigh:HZ;
    `drift` Hz over the period; `clock` the receiver's clock error in ppm.
    """
    samples, truth = _skedtone._simulate(list(signals), mode, rate, seed, noise, fading, drift, clock)
    return samples, truth


def _micros(start: Union[None, str, _datetime.datetime]) -> Optional[int]:
    if start is None:
        return None
    if isinstance(start, _datetime.datetime):
        if start.tzinfo is None:
            raise ValueError("start must be an aware datetime (UTC), or a text such as 2026-12-16T17:30:07.5Z")
        delta = start - _datetime.datetime(1970, 1, 1, tzinfo=_UTC)
        return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds
    if isinstance(start, str):
        return _skedtone._parse_time(start)
    raise TypeError("start must be None, a datetime or a text")


def decode_file(
    path: str,
    mode: str = "ft8",
    start: Union[None, str, _datetime.datetime] = None,
    mycall: Optional[str] = None,
    dxcall: Optional[str] = None,
    low: float = 200.0,
    high: float = 3000.0,
    channel: int = 0,
) -> Iterator[Tuple[_datetime.datetime, list]]:
    """Every receive period of a recording of any length, as
    ``skedtone-decode`` reads it: (the period's UTC start, its decodes), in
    time order. `start` is the time of the first sample (default: a WAV's
    broadcast extension, else 1970-01-01); `channel` counts from 0. Hashed
    calls heard in full earlier are shown by name. A file that cannot be read
    raises OSError; one that holds no audio, or ends in a problem after the
    periods before it, ValueError."""
    periods = _skedtone._FileDecodes(str(path), mode, _micros(start), mycall, dxcall, low, high, channel)
    while True:
        try:
            micros, decodes, _partial = periods.next()
        except StopIteration:
            return
        yield _datetime.datetime.fromtimestamp(micros / 1e6, tz=_UTC), decodes


def waterfall(samples, rate: int = 12000, decodes: Sequence[Decode] = (), mode: str = "ft8", ax=None, title=None):
    """A waterfall of one period (frequency across, time down) with its
    decodes marked at tone 0, on a matplotlib Axes (a new figure's if none is
    given); matplotlib is imported only here. Returns the Axes."""
    from .plot import waterfall as _waterfall

    return _waterfall(samples, rate=rate, decodes=decodes, mode=mode, ax=ax, title=title)
