#!/usr/bin/env python3
"""One receive period of HF interference over white noise, as 16-bit mono WAV
at 12000 Hz, for bench/hostile.

    bench/interference.py KIND SECONDS SEED OUT.wav

KIND: crash (a burst of noise 10-30 dB over the floor, 0.05-3 s long), steps
(the level stepping 6-20 dB up and down, as an AGC does), sweep (a linear or
logarithmic sine sweep 300-2800 Hz, repeating every 2-7.5 s), rtty (45.45 Bd,
170 Hz shift), cw (keyed Morse at 800 Hz), clicks (5 ms clicks 40 dB over the
floor, as of an electric fence), clip (noise so loud that every sample
clips). Each draws its levels and times from SEED.
"""
import math
import random
import struct
import sys
import wave

RATE = 12000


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
        centre = rng.uniform(600, 2400)
        amplitude = sigma * rng.uniform(2, 20)
        baud = RATE / 45.45
        phase, bit, next_bit = 0.0, 1, 0.0
        for i in range(n):
            if i >= next_bit:
                bit = rng.randint(0, 1)
                next_bit += baud
            phase += 2 * math.pi * (centre + (85 if bit else -85)) / RATE
            x[i] += amplitude * math.sin(phase)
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
