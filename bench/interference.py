#!/usr/bin/env python3
"""One receive period of HF interference over white noise, as 16-bit mono WAV
at 12000 Hz, for bench/hostile.

    bench/interference.py KIND SECONDS SEED OUT.wav

KIND: crash (a burst of noise 10-30 dB over the floor, 0.05-3 s long), steps
(the level stepping 6-20 dB up and down, as an AGC does), sweep (a linear or
logarithmic sine sweep 300-2800 Hz, repeating every 2-7.5 s), rtty (45.45 Bd,
170 Hz shift), cw (keyed Morse at 800 Hz), clicks (5 ms clicks 40 dB over the
floor, as of an electric fence), clip (noise so loud that every sample
clips); and nastier ones: clipped-carriers (3-12 strong steady carriers
overdriven together 6-24 dB past full scale, their intermodulation filling
the band with steady lines), rtty-crash (RTTY and one to three crashes),
fsk8-ft8 and fsk8-ft4 (1-6 signals of 8-tone FSK with no sync arrays, their
tone spacing and symbol length within 10 % of the mode's, continuous phase),
loud-crashes (one to three crashes 15-35 dB over the floor, 0.05-2.5 s),
agc (the level stepping 15 dB up and down from the floor, as an AGC
pumping on a strong station). Each draws its levels and times from SEED.
"""
import math
import random
import struct
import sys
import wave

RATE = 12000


def add_crashes(x, rng, sigma, low_db, high_db, shortest, longest):
    """One to three bursts of noise `low_db` to `high_db` over the floor."""
    n = len(x)
    for _ in range(rng.randint(1, 3)):
        length = int(rng.uniform(shortest, longest) * RATE)
        start = rng.randrange(0, max(1, n - length))
        level = sigma * 10 ** (rng.uniform(low_db, high_db) / 20)
        for i in range(start, min(n, start + length)):
            x[i] += rng.gauss(0.0, level)


def add_rtty(x, rng, sigma):
    """45.45 Bd, 170 Hz shift, 2-20 times the floor's level."""
    centre = rng.uniform(600, 2400)
    amplitude = sigma * rng.uniform(2, 20)
    baud = RATE / 45.45
    phase, bit, next_bit = 0.0, 1, 0.0
    for i in range(len(x)):
        if i >= next_bit:
            bit = rng.randint(0, 1)
            next_bit += baud
        phase += 2 * math.pi * (centre + (85 if bit else -85)) / RATE
        x[i] += amplitude * math.sin(phase)


def main():
    kind, seconds, seed, out = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rng = random.Random(seed)
    n = int(seconds * RATE)
    sigma = rng.uniform(300, 1000)
    x = [rng.gauss(0.0, sigma) for _ in range(n)]
    if kind == "crash":
        for _ in range(rng.randint(1, 3)):
            length = int(rng.uniform(0.05, 3.0) * RATE)
            start = rng.randrange(0, max(1, n - length))
            level = sigma * 10 ** (rng.uniform(10, 30) / 20)
            for i in range(start, min(n, start + length)):
                x[i] += rng.gauss(0.0, level)
    elif kind == "steps":
        gain, i = 1.0, 0
        while i < n:
            length = int(rng.uniform(0.3, 4.0) * RATE)
            for k in range(i, min(n, i + length)):
                x[k] *= gain
            gain = 10 ** (rng.uniform(6, 20) / 20) if gain == 1.0 else 1.0
            i += length
    elif kind == "sweep":
        period = rng.uniform(2.0, 7.5)
        amplitude = rng.uniform(5000, 20000)
        logarithmic = rng.random() < 0.5
        phase = 0.0
        for i in range(n):
            u = (i / RATE % period) / period
            f = 300 * (2800 / 300) ** u if logarithmic else 300 + 2500 * u
            phase += 2 * math.pi * f / RATE
            x[i] += amplitude * math.sin(phase)
    elif kind == "rtty":
        add_rtty(x, rng, sigma)
    elif kind == "cw":
        amplitude = sigma * rng.uniform(2, 30)
        dot = int(1.2 / rng.uniform(15, 30) * RATE)
        i = 0
        while i < n:
            on = dot * rng.choice((1, 1, 3))
            for k in range(i, min(n, i + on)):
                x[k] += amplitude * math.sin(2 * math.pi * 800 * k / RATE)
            i += on + dot * rng.choice((1, 1, 1, 3, 7))
    elif kind == "clicks":
        every = int(rng.uniform(0.3, 1.5) * RATE)
        for start in range(rng.randrange(every), n, every):
            for k in range(start, min(n, start + 60)):
                x[k] += rng.gauss(0.0, 100 * sigma)
    elif kind == "clip":
        x = [rng.gauss(0.0, 40000) for _ in range(n)]
    elif kind == "clipped-carriers":
        carriers = [(rng.uniform(200, 2900), rng.uniform(0, 2 * math.pi), rng.uniform(0.3, 1.0))
                    for _ in range(rng.randint(3, 12))]
        total = sum(a for _, _, a in carriers)
        drive = 32767 * 10 ** (rng.uniform(6, 24) / 20) / total
        for i in range(n):
            x[i] += drive * sum(a * math.sin(2 * math.pi * f * i / RATE + p) for f, p, a in carriers)
    elif kind == "rtty-crash":
        add_rtty(x, rng, sigma)
        add_crashes(x, rng, sigma, 10, 30, 0.05, 3.0)
    elif kind in ("fsk8-ft8", "fsk8-ft4"):
        spacing, symbol = (6.25, 0.16) if kind == "fsk8-ft8" else (20.833, 0.048)
        for _ in range(rng.randint(1, 6)):
            step = spacing * rng.uniform(0.9, 1.1)
            length = symbol * rng.uniform(0.9, 1.1) * RATE
            base = rng.uniform(300, 2700 - 8 * step)
            amplitude = sigma * 10 ** (rng.uniform(-15, 15) / 20) * math.sqrt(2)
            start = int(rng.uniform(0, 2.0) * RATE)
            phase, tone, next_symbol = 0.0, 0, float(start)
            for i in range(start, n):
                if i >= next_symbol:
                    tone = rng.randrange(8)
                    next_symbol += length
                phase += 2 * math.pi * (base + tone * step) / RATE
                x[i] += amplitude * math.sin(phase)
    elif kind == "loud-crashes":
        add_crashes(x, rng, sigma, 15, 35, 0.05, 2.5)
    elif kind == "agc":
        i, up = 0, rng.random() < 0.5
        while i < n:
            length = int(rng.uniform(0.2, 3.0) * RATE)
            gain = 10 ** ((15 if up else -15) / 20)
            for k in range(i, min(n, i + length)):
                x[k] *= gain
            up = not up
            i += length
    else:
        sys.exit(f"unknown kind {kind}")
    frames = struct.pack(f"<{n}h", *(max(-32768, min(32767, int(round(v)))) for v in x))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
