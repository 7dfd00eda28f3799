"""skedtone-skim run as a process on IQ streams built from the simulator's
receive periods: each segment's audio shifted up to its dial, segments
summed with noise, in every format it reads."""

import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import iq_streams as iqs  # noqa: E402
import skedtone  # noqa: E402

from conftest import CENTER, FT4_DIAL, FT8_DIAL, RATE, jsonl, program, seconds_of, skim, write_stream  # noqa: E402


@pytest.mark.parametrize("fmt", ["cf32", "cs16", "cs8", "cu8", "wav"])
def test_every_signal_decodes_at_its_radio_frequency(tmp_path, band, fmt):
    path = write_stream(tmp_path, band["iq"], fmt)
    args = [path, "--center", CENTER, "--jsonl"] + ([] if fmt == "wav" else ["--rate", RATE, "--format", fmt])
    status, out, err = skim(*args)
    assert status == 0, err
    decodes = jsonl(out)
    for t in band["truth"]:
        found = [d for d in decodes if d["message"] == t["message"]]
        assert len(found) == 1, (t, decodes)
        d = found[0]
        assert d["mode"] == t["mode"] and d["band"] == "20m"
        assert abs(d["rf"] - t["rf"]) <= 1, (d, t)
        assert seconds_of(d["time"]) == t["start"]
    assert len(decodes) == len(band["truth"])
    # What the segment's audio alone gives, decoded as skedtone-decode does.
    for dial, reference in band["reference"].items():
        mine = [d for d in decodes if d["dial"] == dial]
        assert sorted((r["time"], r["message"]) for r in reference) == sorted(
            (seconds_of(d["time"]), d["message"]) for d in mine)
        for r in reference:
            d = next(d for d in mine if d["message"] == r["message"])
            assert abs(d["snr"] - r["snr"]) <= 0.5, (d, r)
            assert abs(d["freq"] - r["freq"]) <= 0.1, (d, r)
            assert abs(d["dt"] - r["dt"]) <= 0.02, (d, r)


@pytest.mark.parametrize("dials", [[], [f"{FT4_DIAL}:ft4", f"{FT8_DIAL}:ft8"]])
def test_lines_are_in_time_order_with_the_date_and_radio_frequency(tmp_path, band, dials):
    """Whichever order the segments are named in."""
    path = write_stream(tmp_path, band["iq"], "cf32")
    dial_args = [a for dial in dials for a in ("--dial", dial)]
    status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cf32", "--start",
                            "2026-12-18T14:31:00Z", *dial_args)
    assert status == 0, err
    lines = out.splitlines()
    assert len(lines) == len(band["truth"])
    pattern = re.compile(r"^2026-12-18 (1431\d\d) +(-?\d+) ([+-]\d\.\d) (\d+) ([~+]) (.+)$")
    parsed = [pattern.match(line) for line in lines]
    assert all(parsed), lines
    # The first FT4 period ends first; the FT8 period and the second FT4 one
    # end together, the FT8 period (which began earlier) first.
    assert [p[1] for p in parsed] == ["143100"] * 2 + ["143100"] * 5 + ["143107"] * 2
    assert [p[5] for p in parsed] == ["+"] * 2 + ["~"] * 5 + ["+"] * 2
    for p in parsed:
        t = next(t for t in band["truth"] if t["message"] == p[6])
        assert abs(int(p[4]) - t["rf"]) <= 1


def test_dials_name_the_segments(tmp_path, band):
    path = write_stream(tmp_path, band["iq"], "cs16")
    status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cs16", "--jsonl",
                            "--dial", f"{FT4_DIAL}:ft4")
    assert status == 0, err
    decodes = jsonl(out)
    assert {d["mode"] for d in decodes} == {"FT4"} and len(decodes) == 4
    # An FT8 dial read as FT4 hears no FT4 there, and claims nothing.
    status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cs16", "--jsonl",
                            "--dial", f"{FT8_DIAL}:ft4")
    assert status == 0, err
    assert out == ""


def test_standard_input_as_a_stream(band):
    status, out, err = skim("-", "--center", CENTER, "--rate", RATE, "--format", "cs16",
                            stdin=iqs.encode(band["iq"], "cs16"))
    assert status == 0, err
    assert len(out.splitlines()) == len(band["truth"])


def test_quantization_to_8_bits_at_a_realistic_gain_costs_little(tmp_path):
    """Wideband noise of about 6 LSB, as an RTL-SDR at a fair gain gives:
    near the 50% point, cu8 decodes as many as cf32 and measures the same."""
    gain = 0.37
    dials = [FT8_DIAL, 14_090_000, 14_110_000]
    rng = np.random.default_rng(3)
    segments, messages = [], {}
    for i, dial in enumerate(dials):
        signals = [f"{300 + 120 * k} {rng.uniform(-0.5, 0.5):.2f} -21.5 CQ Q{i}{chr(65 + k)}AB FN42" for k in range(20)]
        audio, _ = skedtone.simulate(signals, mode="ft8", noise=False)
        segments.append((dial, gain * audio.astype(np.float64) / 32768.0))
        messages[dial] = {s.split(" ", 3)[3] for s in signals}
    iq = iqs.add_noise(iqs.upper_sideband(segments, CENTER, RATE), gain * iqs.noise_sigma_for(RATE), seed=9)
    assert 5.5 < np.std(iq.real) * 128 < 7.0
    counts, snrs = {}, {}
    for fmt in ("cf32", "cu8"):
        path = write_stream(tmp_path, iq, fmt)
        dial_args = [a for dial in dials for a in ("--dial", f"{dial}:ft8")]
        status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", fmt, "--jsonl", *dial_args)
        assert status == 0, err
        decodes = jsonl(out)
        assert all(d["message"] in messages[d["dial"]] for d in decodes)
        counts[fmt] = len(decodes)
        snrs[fmt] = {d["message"]: d["snr"] for d in decodes}
    assert 15 <= counts["cf32"] <= 50, counts
    assert counts["cu8"] >= counts["cf32"] - 2, counts
    both = snrs["cf32"].keys() & snrs["cu8"].keys()
    assert np.mean([snrs["cu8"][m] - snrs["cf32"][m] for m in both]) > -0.3


def strong_signal_stream(kind):
    """A stream with an SDR artefact, and the messages that are truly in it."""
    signals = ["1200 0.1 -10 CQ Q1ABC FN42", "2000 0.0 25 W9XYZ Q1ABC R-07"]
    audio, _ = skedtone.simulate(signals, mode="ft8", seed=21)
    segments = [(FT8_DIAL, audio.astype(np.float64) / 32768.0)]
    truth = {s.split(" ", 3)[3] for s in signals}
    iq = iqs.upper_sideband(segments, CENTER, RATE)
    iq = iqs.add_noise(iq, 0.3 * iqs.noise_sigma_for(RATE), seed=22)
    n = np.arange(len(iq))
    dials = [FT8_DIAL]
    if kind == "dc":
        # rtl_sdr's DC spike: an offset of a few LSB, heard in a segment whose
        # passband holds the centre.
        iq = iq + (6.0 + 4.0j) / 128.0
        dials.append(CENTER - 1500)
    elif kind == "mirror":
        # IQ imbalance (5% in gain, 3 degrees in phase) mirrors the band about
        # the centre, 29 dB down: the strong signal turned upside down, about
        # -4 dB in 2500 Hz, where a segment listens.
        i, q = iq.real, iq.imag
        iq = i + 1j * 1.05 * (q * np.cos(np.radians(3)) + i * np.sin(np.radians(3)))
        mirrored = 2 * CENTER - FT8_DIAL - 3000
        dials.append(mirrored)
    elif kind == "carrier":
        # A carrier 50 dB over the noise in 2500 Hz, mid-segment.
        iq = iq + 0.3 * np.exp(2j * np.pi * (FT8_DIAL + 1500.3 - CENTER) * n / RATE)
    elif kind == "clipping":
        # Far too much gain: the peaks four times full scale, clipped.
        iq = iq * (4.0 / np.max(np.abs(iq.real)))
    return iq, truth, dials


@pytest.mark.parametrize("kind", ["dc", "mirror", "carrier", "clipping"])
def test_sdr_artefacts_give_no_false_decode(tmp_path, kind):
    iq, truth, dials = strong_signal_stream(kind)
    path = write_stream(tmp_path, iq, "cu8")
    dial_args = [a for dial in dials for a in ("--dial", f"{dial}:ft8")]
    status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cu8", "--jsonl", *dial_args)
    assert status == 0, err
    decodes = jsonl(out)
    assert all(d["message"] in truth and d["dial"] == FT8_DIAL for d in decodes), decodes
    assert "W9XYZ Q1ABC R-07" in {d["message"] for d in decodes}


def test_bad_input_is_refused_clearly(tmp_path, band):
    iq = band["iq"]
    cs16 = iqs.encode(iq, "cs16")
    odd = tmp_path / "odd.cs16"
    odd.write_bytes(cs16 + b"\x01\x02\x03")
    mono = tmp_path / "mono.wav"
    iqs.write_mono_wav(mono, np.zeros(48000, dtype=np.int16), 48000)
    raw = ["--center", CENTER, "--rate", RATE, "--format", "cs16"]
    cases = [
        # The whole samples before it are decoded all the same.
        ([odd, *raw], 251, "ends with 3 bytes short of a whole sample", len(band["truth"])),
        ([odd, "--center", 10_500_000, "--rate", RATE, "--format", "cs16"], 255, "no standard FT8 or FT4 segment", 0),
        ([odd, *raw, "--dial", "14200000:ft8"], 255, "not within the stream", 0),
        ([odd, "--center", CENTER, "--rate", RATE, "--format", "cs12"], 255, "--format must be", 0),
        ([odd, "--center", CENTER, "--format", "cs16"], 255, "need their --rate", 0),
        ([odd, "--rate", RATE, "--format", "cs16"], 255, "--center is needed", 0),
        ([odd, *raw, "--dial", "14074000:psk"], 255, "--dial must be", 0),
        ([mono, "--center", CENTER], 251, "has 1 channel; IQ needs 2", 0),
        ([mono, "--center", CENTER, "--rate", RATE], 251, "has 1 channel", 0),
        ([odd, "--center", CENTER], 251, "no sound file", 0),
        ([tmp_path / "missing.cu8", *raw], 252, "cannot read", 0),
        ([odd, "--center", CENTER, "--rate", 20000, "--format", "cs16"], 255, "--rate must be", 0),
    ]
    for args, expected, message, lines in cases:
        status, out, err = skim(*args)
        assert (status, message in err, len(out.splitlines())) == (expected, True, lines), (args, err)


def test_live_stream_ends_cleanly_on_ctrl_c_and_on_end_of_input(band):
    chunk = iqs.encode(band["iq"][: RATE // 2], "cs16")
    for ending in ("interrupt", "end"):
        process = subprocess.Popen([program("skedtone-skim"), "-", "--center", str(CENTER), "--rate", str(RATE),
                                    "--format", "cs16", "--live"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdin.write(chunk)
        process.stdin.flush()
        time.sleep(0.5)
        try:
            if ending == "interrupt":
                # Standard input stays open: only the signal ends the stream.
                process.send_signal(signal.SIGINT)
                process.wait(timeout=30)
                err = process.stderr.read()
            else:
                _, err = process.communicate(timeout=30)
        finally:
            process.kill()
            process.wait()
        assert process.returncode == 0, (ending, err)


def test_help_and_manual_page_name_the_same_options():
    status, out, _ = skim("--help")
    assert status == 0
    page = open(os.environ["SKEDTONE_SKIM_MANUAL"]).read().replace("\\-", "-")
    synopsis = page[page.index(".SH SYNOPSIS") : page.index(".SH EXIT STATUS")]
    option = re.compile(r"(?:^|[^a-z0-9-])(--?[a-z][a-z0-9-]*)")
    assert set(option.findall(out)) == set(option.findall(synopsis))


def test_a_hashed_call_heard_in_full_before_is_shown_by_name(tmp_path):
    """The segment remembers the calls it heard in full, as skedtone-decode
    does: a later message that carries only the hash shows the call."""
    first, _ = skedtone.simulate(["1000 0.1 -5 CQ PJ4/K1ABC"], seed=31)
    second, _ = skedtone.simulate(["1000 0.1 -5 <PJ4/K1ABC> W9XYZ RRR"], seed=32)
    audio = np.concatenate([first, second]).astype(np.float64) / 32768.0
    path = tmp_path / "two.cf32"
    path.write_bytes(iqs.encode(iqs.upper_sideband([(FT8_DIAL, audio)], CENTER, 48_000), "cf32"))
    status, out, err = skim(path, "--center", CENTER, "--rate", 48_000, "--format", "cf32", "--jsonl",
                            "--dial", f"{FT8_DIAL}:ft8")
    assert status == 0, err
    assert [d["message"] for d in jsonl(out)] == ["CQ PJ4/K1ABC", "<PJ4/K1ABC> W9XYZ RRR"]


def test_the_dial_table_is_the_manual_pages():
    """The default dials the page promises are the library's, to the hertz:
    a dial off by 500 Hz misses its segment's stations."""
    page = open(os.environ["SKEDTONE_SKIM_MANUAL"]).read().replace("\\-", "-")
    said = " ".join(page[page.index("By default every standard dial") :].split("\n")[:4])
    promised = {}
    for mode, listed in re.findall(r"(FT[48]): ([0-9., and]+) MHz", said):
        promised[mode] = sorted(round(float(mhz) * 1e6) for mhz in re.findall(r"[0-9]+\.[0-9]+", listed))
    table = skedtone.dials()
    assert set(promised) == {"FT8", "FT4"}
    for mode in ("FT8", "FT4"):
        assert promised[mode] == sorted(d["dial"] for d in table if d["mode"] == mode), mode


def test_options_of_several_values_take_exactly_theirs_and_a_file_stands_anywhere(tmp_path, band):
    """--dial HZ:MODE and --report CALL GRID, before FILE and after it, give
    the same lines, as do --center and --rate written with the SDR world's
    suffixes; skedtone-decode's --report likewise."""
    path = write_stream(tmp_path, band["iq"], "cs16")
    start = time.strftime("%Y-%m-%dT%H:%M:00Z", time.gmtime(time.time() - 3600))
    # A collector that is down: loopback's closed port refuses, and the
    # spots are kept.
    report = ["--report-to", "127.0.0.1:9", "--spots", tmp_path / "spots.sqlite", "--report", "Q1XYZ", "FN42"]
    dials = ["--dial", f"{FT8_DIAL}:ft8", "--dial", f"{FT4_DIAL}:ft4"]
    plain = ["--center", CENTER, "--rate", RATE, "--format", "cs16", "--start", start]
    status, reference, err = skim(path, *plain, *dials)
    assert status == 0, err
    assert len(reference.splitlines()) >= 5
    for args in ([*plain, *dials, path], [*dials, path, *plain], [*plain, *dials, *report, path],
                 [*report, *dials, path, *plain], [path, *plain, *dials, *report],
                 ["--center", "14.0775M", "--rate", "240k", "--format", "cs16", "--start", start, *dials, path],
                 ["--center", "14077.5k", "--rate", "0.24M", "--format", "cs16", "--start", start, *dials, path]):
        status, out, err = skim(*args)
        assert (status, out) == (0, reference), (args, err)
    audio, _ = skedtone.simulate(["1500 0.1 -8 CQ Q1ABC FN42"], seed=5)
    wav = tmp_path / "period.wav"
    iqs.write_mono_wav(wav, audio)
    decode = [program("skedtone-decode"), "--dial", "14074000", "--start", start]
    runs = [subprocess.run([*decode, *map(str, order)], capture_output=True, text=True, timeout=60)
            for order in ([*report, wav], [wav, *report])]
    assert [r.returncode for r in runs] == [0, 0], [r.stderr for r in runs]
    assert runs[0].stdout == runs[1].stdout and "CQ Q1ABC FN42" in runs[0].stdout
