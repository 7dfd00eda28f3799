"""Busy IQ streams for bench/skim: RATE samples a second of cu8, as an
RTL-SDR at a fair gain gives them (wideband noise of 8 LSB rms), with
SEGMENTS FT8 segments of STATIONS stations each for PERIODS periods.
Writes the stream and, beside it, the truth as JSON (every station's
message and radio frequency, by period).

    skim_streams.py OUT.cu8 RATE CENTER PERIODS STATIONS DIAL...
"""

import json
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import iq_streams as iqs  # noqa: E402
import skedtone  # noqa: E402

NOISE_LSB = 8.0


def stations(seed, count):
    """A period's stations, spread over 300-2700 Hz, DT -0.5 to +1.0 s,
    -20 to +5 dB, a CQ or a report each, every message its own."""
    rng = random.Random(seed)
    out = []
    for s in range(count):
        freq = 300 + s * 2400 // count + rng.randrange(40)
        dt = -0.5 + 1.5 * rng.random()
        snr = -20 + rng.randrange(26)
        call = f"Q{s % 10}{chr(65 + seed % 26)}{chr(65 + s % 26)}{chr(65 + (s // 26) % 26)}"
        message = f"CQ {call} FN42" if s % 2 else f"K1{chr(65 + seed % 26)}BC {call} -{10 + s % 10:02d}"
        out.append(f"{freq} {dt:.2f} {snr} {message}")
    return out


def main():
    out, rate, center, periods, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    dials = [int(d) for d in sys.argv[6:]]
    gain = NOISE_LSB / 128.0 / iqs.noise_sigma_for(rate)
    truth = []
    with open(out, "wb") as stream:
        for p in range(periods):
            segments = []
            for i, dial in enumerate(dials):
                signals = stations(1000 * p + i, count)
                audio, _ = skedtone.simulate(signals, mode="ft8", noise=False, seed=p)
                segments.append((dial, gain * audio.astype(np.float64) / 32768.0))
                for s in signals:
                    freq, _, snr, message = s.split(" ", 3)
                    truth.append({"period": p, "dial": dial, "rf": dial + int(freq), "snr": int(snr), "message": message})
            iq = iqs.upper_sideband(segments, center, rate)
            iq = iqs.add_noise(iq, gain * iqs.noise_sigma_for(rate), seed=p)
            stream.write(iqs.encode(iq, "cu8"))
            del iq, segments
            print(f"  period {p + 1} of {periods} written", file=sys.stderr, flush=True)
    with open(out + ".truth.json", "w") as f:
        json.dump(truth, f)


if __name__ == "__main__":
    main()
