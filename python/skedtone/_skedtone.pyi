"""Types of the extension module's calls (see the skedtone package)."""

from typing import Optional

import numpy
import numpy.typing

def encode(message: str, frequency: float, mode: str = "ft8", rate: int = 48000,
           dtype: numpy.typing.DTypeLike = numpy.int16) -> numpy.ndarray: ...
def tones(message: str, mode: str = "ft8") -> numpy.ndarray: ...
def pack(message: str) -> dict: ...
def unpack(payload: bytes) -> str: ...
def _inspect_json(message: str, mode: str = "ft8") -> str: ...
def _simulate(signals: list, mode: str, rate: int, seed: int, noise: bool, fading: Optional[str], drift: float,
              clock: float) -> tuple[numpy.ndarray, list[dict]]: ...
def _parse_time(text: str) -> int: ...

class Decode:
    message: str
    snr: float
    dt: float
    freq: float
    drift: float
    payload: bytes
    a_priori: bool
    method: str
    line: str

class Decoder:
    mode: str
    def __init__(self, mode: str = "ft8", mycall: Optional[str] = None, dxcall: Optional[str] = None) -> None: ...
    def decode(self, samples: numpy.typing.ArrayLike, rate: int = 12000, low: float = 200.0, high: float = 3000.0,
               channel: int = 0, budget: float = 0.0) -> list[Decode]: ...

class _FileDecodes:
    def __init__(self, path: str, mode: str, start: Optional[int], mycall: Optional[str], dxcall: Optional[str],
                 low: float, high: float, channel: int) -> None: ...
    def next(self) -> tuple[int, list[Decode], bool]: ...
