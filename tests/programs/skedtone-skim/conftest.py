"""What skedtone-skim's process tests share: the program, and a band of
one FT8 period and two FT4 periods built as IQ from the simulator's
periods."""

import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import iq_streams as iqs  # noqa: E402
import skedtone  # noqa: E402

CENTER = 14_077_500
RATE = 240_000
FT8_DIAL = 14_074_000
FT4_DIAL = 14_080_000
# 3 dB and more above the modes' 50% points (about -21 and -17.5 dB).
FT8_SIGNALS = ["600 0.1 -17 CQ Q1ABC FN42", "1100 -0.3 -12 Q9XYZ Q1ABC -12", "1650 0.4 -8 CQ K1ABC FN31",
               "2200 0.0 -15 W9XYZ K1ABC RR73", "2750 0.2 -3 CQ Q2ABC FN20"]
FT4_PERIODS = [["700 0.1 -14 CQ W9XYZ EN37", "1900 -0.1 -9 K1ABC W9XYZ R-07"],
               ["1300 0.2 -11 W9XYZ K1ABC 73", "2600 0.0 -6 CQ Q3ABC FN10"]]
FT4_PERIOD = 7.5


def program(name):
    path = os.environ.get(name.upper().replace("-", "_"))
    if not path:
        pytest.skip(f"{name} not given (run through ctest)")
    return path


def skim(*args, stdin=None, timeout=120):
    done = subprocess.run([program("skedtone-skim"), *map(str, args)], input=stdin, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode(), done.stderr.decode(errors="replace")


def jsonl(text):
    return [json.loads(line) for line in text.splitlines()]


def truth_of(signals, mode, dial, start):
    out = []
    for s in signals:
        freq, dt, snr, message = s.split(" ", 3)
        out.append({"mode": mode, "message": message, "rf": dial + float(freq), "snr": float(snr), "start": start})
    return out


@pytest.fixture(scope="module")
def band():
    """One FT8 period and two FT4 periods, each segment's audio with the
    simulator's noise, and the decodes of that audio alone."""
    ft8, _ = skedtone.simulate(FT8_SIGNALS, mode="ft8", seed=11)
    ft4 = np.concatenate([skedtone.simulate(p, mode="ft4", seed=12 + i)[0] for i, p in enumerate(FT4_PERIODS)])
    audio = {FT8_DIAL: ft8.astype(np.float64) / 32768.0, FT4_DIAL: ft4.astype(np.float64) / 32768.0}
    iq = iqs.upper_sideband(list(audio.items()), CENTER, RATE)
    # Wideband noise 20 dB below the segments' own: the SNRs stay theirs.
    iq = iqs.add_noise(iq, 0.1 * iqs.noise_sigma_for(RATE), seed=5)
    reference = {}
    for dial, mode in ((FT8_DIAL, "ft8"), (FT4_DIAL, "ft4")):
        decoder = skedtone.Decoder(mode)
        samples = audio[dial]
        length = len(samples) if mode == "ft8" else len(samples) // 2
        found = []
        for start in range(0, len(samples), length):
            for d in decoder.decode(samples[start : start + length]):
                found.append({"time": start / 12000, "message": d.message, "snr": d.snr, "freq": d.freq,
                              "dt": d.dt})
        reference[dial] = found
    truth = truth_of(FT8_SIGNALS, "FT8", FT8_DIAL, 0.0)
    for i, p in enumerate(FT4_PERIODS):
        truth += truth_of(p, "FT4", FT4_DIAL, i * FT4_PERIOD)
    return {"iq": iq, "reference": reference, "truth": truth}


def seconds_of(iso):
    """'1970-01-01T00:00:07.5Z' as seconds since 1970."""
    hms = re.match(r"1970-01-01T(\d\d):(\d\d):(\d\d(?:\.\d)?)Z", iso)
    return int(hms[1]) * 3600 + int(hms[2]) * 60 + float(hms[3])


def write_stream(tmp_path, iq, fmt):
    path = tmp_path / f"stream.{fmt}"
    if fmt == "wav":
        iqs.write_wav(path, iq, RATE)
    else:
        path.write_bytes(iqs.encode(iq, fmt))
    return path
