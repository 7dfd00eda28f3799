"""What 8-bit samples cost the skimmer: the same IQ (three FT8 segments of
20 stations each, at 240 kS/s, wideband noise dominant) decoded from cf32
and from cu8 at NOISE_LSB of noise rms, SNR by SNR, over SEEDS streams,
and each format's 50% point by linear interpolation.

    skim_quantization.py SKEDTONE-SKIM NOISE_LSB[,NOISE_LSB...] [SEEDS]
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import iq_streams as iqs  # noqa: E402
import skedtone  # noqa: E402

RATE = 240_000
CENTER = 14_077_500
DIALS = [14_074_000, 14_090_000, 14_110_000]
SNRS = [-23, -22, -21, -20, -19]


def stream(snr, seed, noise_lsb):
    rng = np.random.default_rng(seed)
    gain = noise_lsb / 128.0 / iqs.noise_sigma_for(RATE)
    segments, messages = [], {}
    for i, dial in enumerate(DIALS):
        signals = [f"{300 + 120 * k} {rng.uniform(-0.5, 0.5):.2f} {snr} CQ Q{i}{chr(65 + k)}{chr(65 + seed % 26)}B FN42"
                   for k in range(20)]
        audio, _ = skedtone.simulate(signals, mode="ft8", noise=False)
        segments.append((dial, gain * audio.astype(np.float64) / 32768.0))
        messages[dial] = {s.split(" ", 3)[3] for s in signals}
    iq = iqs.add_noise(iqs.upper_sideband(segments, CENTER, RATE), gain * iqs.noise_sigma_for(RATE), seed=seed)
    return iq, messages


def decoded(skim, path, fmt, messages):
    args = [skim, path, "--center", str(CENTER), "--rate", str(RATE), "--format", fmt, "--jsonl"]
    for dial in DIALS:
        args += ["--dial", f"{dial}:ft8"]
    out = subprocess.run(args, capture_output=True, check=True, text=True).stdout
    decodes = [json.loads(line) for line in out.splitlines()]
    true = sum(1 for d in decodes if d["message"] in messages[d["dial"]])
    return true, len(decodes) - true


def fifty(counts, total):
    share = [c / total for c in counts]
    for k in range(1, len(SNRS)):
        if share[k - 1] < 0.5 <= share[k]:
            return SNRS[k - 1] + (0.5 - share[k - 1]) / (share[k] - share[k - 1]) * (SNRS[k] - SNRS[k - 1])
    return float("nan")


def main():
    skim = sys.argv[1]
    levels = [float(x) for x in sys.argv[2].split(",")]
    seeds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    total = 60 * seeds
    with tempfile.TemporaryDirectory() as work:
        for noise_lsb in levels:
            counts = {"cf32": [], "cu8": []}
            false = 0
            for snr in SNRS:
                got = {"cf32": 0, "cu8": 0}
                for seed in range(seeds):
                    iq, messages = stream(snr, 100 * seed + snr + 50, noise_lsb)
                    for fmt in got:
                        path = os.path.join(work, "s." + fmt)
                        with open(path, "wb") as f:
                            f.write(iqs.encode(iq, fmt))
                        true, wrong = decoded(skim, path, fmt, messages)
                        got[fmt] += true
                        false += wrong
                for fmt in got:
                    counts[fmt].append(got[fmt])
                print(f"  noise {noise_lsb:g} LSB, {snr} dB: cf32 {got['cf32']}/{total}, cu8 {got['cu8']}/{total}",
                      flush=True)
            a, b = fifty(counts["cf32"], total), fifty(counts["cu8"], total)
            print(f"  noise {noise_lsb:g} LSB: 50% at {a:.2f} dB (cf32), {b:.2f} dB (cu8): cu8 costs {b - a:+.2f} dB;"
                  f" {false} false decodes")


if __name__ == "__main__":
    main()
