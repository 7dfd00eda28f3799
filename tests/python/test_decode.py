"""Simulating and decoding from Python, against skedtone-sim and
skedtone-decode on the same arguments and files."""

import datetime
import json
import math
import threading
import wave

import numpy
import pytest

import skedtone
from conftest import run

BUSY = [(1500.0, 0.1, -12.0, "CQ Q1ABC FN42"), (900.0, 0.3, -18.0, "Q1ABC Q9XYZ R-10"),
        (2200.0, -0.2, -5.0, "Q9XYZ Q1ABC RR73"), (1210.0, 0.8, -20.0, "CQ DX Q3GHI JN58")]


def wav_samples(path):
    with wave.open(str(path)) as w:
        return numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2"), w.getframerate()


def write_wav(path, samples, rate):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1 if samples.ndim == 1 else samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())


SIMULATIONS = [
    ({}, []),
    ({"seed": 7, "fading": "moderate", "drift": 2.0}, ["--seed", "7", "--fading", "moderate", "--drift", "2"]),
    ({"mode": "ft4", "rate": 48000, "clock": 40.0}, ["--ft4", "--rate", "48000", "--clock", "40"]),
    ({"noise": False}, ["--no-noise"]),
]


@pytest.mark.parametrize("kwargs,args", SIMULATIONS)
def test_simulate_is_the_file_skedtone_sim_writes(tmp_path, kwargs, args):
    texts = [f"{f} {dt} {snr} {m}" for f, dt, snr, m in BUSY]
    status, _, err = run("skedtone-sim", "-o", tmp_path / "p.wav", "--truth", tmp_path / "t.json", *args, *texts)
    assert status == 0, err
    written, rate = wav_samples(tmp_path / "p.wav")
    samples, truth = skedtone.simulate(BUSY, **kwargs)
    assert rate == kwargs.get("rate", 12000)
    assert numpy.array_equal(samples, written)
    expected = json.loads((tmp_path / "t.json").read_text())["signals"]
    assert [t["first_sample"] for t in truth] == [t["first_sample"] for t in expected]
    assert [t["received"] for t in truth] == [t["received"] for t in expected]
    assert [list(t["tones"]) for t in truth] == [t["tones"] for t in expected]
    # A signal as its text is the same signal.
    assert numpy.array_equal(skedtone.simulate(texts, **kwargs)[0], samples)


def lines_of(out):
    """skedtone-decode's lines, each cut at the time: (HHMMSS, the rest)."""
    return [(line[:6], line[7:]) for line in out.decode().splitlines()]


@pytest.mark.parametrize("calls", [{}, {"mycall": "Q9XYZ", "dxcall": "Q1ABC"}])
@pytest.mark.parametrize("mode", ["ft8", "ft4"])
def test_decoder_gives_the_lines_of_skedtone_decode(tmp_path, mode, calls):
    samples, _ = skedtone.simulate(BUSY, mode=mode, seed=3)
    write_wav(tmp_path / "p.wav", samples, 12000)
    args = ["--start", "000000"] + (["--ft4"] if mode == "ft4" else [])
    for name, value in calls.items():
        args += ["--" + name, value]
    status, out, err = run("skedtone-decode", tmp_path / "p.wav", *args)
    assert status == 0, err
    decodes = skedtone.Decoder(mode, **calls).decode(samples)
    assert [d.line for d in decodes] == [rest for _, rest in lines_of(out)]
    assert len(decodes) >= 3
    for d in decodes:
        assert isinstance(d.payload, bytes) and skedtone.unpack(d.payload) == d.message
        assert d.method in ("belief propagation", "ordered statistics", "message search")


def test_every_sample_type_and_layout_decodes_alike():
    samples, _ = skedtone.simulate(BUSY, seed=5)
    decoder = skedtone.Decoder()
    expected = [d.line for d in decoder.decode(samples)]
    floats = samples.astype(numpy.float32) / 32768.0
    assert [d.line for d in decoder.decode(floats)] == expected
    assert [d.line for d in decoder.decode(floats.astype(numpy.float64))] == expected
    # Samples in the other byte order are read as the values they hold.
    assert [d.line for d in decoder.decode(floats.astype(">f4"))] == expected
    assert [d.line for d in decoder.decode(samples.astype(">i2"))] == expected
    assert [d.line for d in decoder.decode(floats[:, None])] == expected
    # Frames by channels, the signal in the second.
    stereo = numpy.stack([numpy.zeros_like(samples), samples], axis=1)
    assert [d.line for d in decoder.decode(stereo, channel=1)] == expected
    assert decoder.decode(stereo, channel=0) == []
    # A strided view is read where it lies.
    assert [d.line for d in decoder.decode(numpy.repeat(samples, 2)[::2])] == expected


def test_any_rate_is_brought_to_the_receive_rate():
    samples, _ = skedtone.simulate(BUSY, rate=48000, seed=5)
    decodes = skedtone.Decoder().decode(samples, rate=48000)
    at_12k = skedtone.Decoder().decode(skedtone.simulate(BUSY, seed=5)[0])
    assert sorted(d.message for d in decodes) == sorted(d.message for d in at_12k)
    for d in decodes:
        assert any(abs(d.freq - e.freq) < 1.0 and abs(d.dt - e.dt) < 0.02 for e in at_12k)


@pytest.mark.parametrize("mode, seconds", [("ft8", 15.0), ("ft4", 7.5)])
def test_more_than_one_period_is_refused_not_cut(mode, seconds):
    period, _ = skedtone.simulate(BUSY[:1], mode=mode, seed=2)
    assert len(period) == int(seconds * 12000)
    decoder = skedtone.Decoder(mode)
    assert decoder.decode(period)
    for longer, rate in ((numpy.concatenate([period, period]), 12000), (numpy.zeros(int(seconds * 48000) + 1), 48000)):
        with pytest.raises(ValueError, match=r"more than one FT[48] receive period .*decode_file"):
            decoder.decode(longer, rate=rate)
    # Shorter than a period is decoded as its beginning.
    assert [d.message for d in decoder.decode(period[: int(seconds * 12000) - 1000])] == [BUSY[0][3]]


def test_nan_and_infinite_samples_are_silence():
    samples, _ = skedtone.simulate(BUSY[:1], seed=2)
    floats = samples.astype(numpy.float32) / 32768.0
    floats[:1000] = numpy.nan
    floats[1000:1010] = numpy.inf
    assert [d.message for d in skedtone.Decoder().decode(floats)] == ["CQ Q1ABC FN42"]
    assert skedtone.Decoder().decode(numpy.full(180000, numpy.nan, dtype=numpy.float32)) == []


def test_decoders_on_threads_agree_with_one():
    periods = [skedtone.simulate(BUSY, seed=seed)[0] for seed in range(4)]
    alone = [[d.line for d in skedtone.Decoder().decode(p)] for p in periods]
    found = [None] * len(periods)

    def work(i):
        decoder = skedtone.Decoder()
        found[i] = [d.line for d in decoder.decode(periods[i])]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(periods))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert found == alone


def test_decode_file_gives_skedtone_decodes_periods_and_lines(tmp_path):
    # A minute and a half: four whole FT8 periods and half of a fifth. From
    # the third on, a message names Q9XYZ only by its hash, which the
    # second's "Q1ABC Q9XYZ R-10" has sent in full.
    hashed = (1800.0, 0.2, -6.0, "<Q9XYZ> QJ4/Q1ABC RR73")
    periods = [skedtone.simulate(BUSY[: 1 + i % 4] + ([hashed] if i >= 2 else []), seed=10 + i)[0] for i in range(5)]
    minute = numpy.concatenate(periods)[: int(67.5 * 12000)]
    write_wav(tmp_path / "minute.wav", minute, 12000)
    status, out, err = run("skedtone-decode", tmp_path / "minute.wav", "--start", "2026-12-16T17:30:00Z")
    assert status == 0, err
    got = []
    for time, decodes in skedtone.decode_file(tmp_path / "minute.wav", start="2026-12-16T17:30:00Z"):
        assert time.tzinfo is not None
        got += [(time.strftime("%H%M%S"), d.line) for d in decodes]
    assert got == lines_of(out)
    # In the two whole periods that hold it (the last is cut before its end).
    assert sum("<Q9XYZ> QJ4/Q1ABC RR73" in line for _, line in got) == 2
    assert not any("<...>" in line for _, line in got)
    times = [t for t, _ in skedtone.decode_file(tmp_path / "minute.wav",
                                               start=datetime.datetime(2026, 12, 16, 17, 30, tzinfo=datetime.timezone.utc))]
    assert [t.strftime("%H%M%S") for t in times] == ["173000", "173015", "173030", "173045", "173100"]


def test_decode_file_shows_a_call_heard_in_full_in_the_same_period(tmp_path):
    # The hashed message lies below the full call in frequency, so that it is
    # shown first: the period's calls are learnt before any of it is shown.
    period, _ = skedtone.simulate([(1800.0, 0.1, -6.0, "CQ PJ4/K1ABC"), (700.0, 0.2, -6.0, "<PJ4/K1ABC> W9XYZ RRR")],
                                  seed=12)
    write_wav(tmp_path / "one.wav", period, 12000)
    status, out, err = run("skedtone-decode", tmp_path / "one.wav", "--start", "2026-12-16T17:30:00Z")
    assert status == 0, err
    got = [(t.strftime("%H%M%S"), d.line) for t, decodes in
           skedtone.decode_file(tmp_path / "one.wav", start="2026-12-16T17:30:00Z") for d in decodes]
    assert got == lines_of(out)
    assert any(line.endswith("<PJ4/K1ABC> W9XYZ RRR") for _, line in got), got


def test_decode_file_reads_the_channel_asked_for_counting_from_0(tmp_path):
    samples, _ = skedtone.simulate(BUSY[:2], seed=8)
    write_wav(tmp_path / "stereo.wav", numpy.stack([numpy.zeros_like(samples), samples], axis=1), 12000)
    second = [d.message for _, decodes in skedtone.decode_file(tmp_path / "stereo.wav", channel=1) for d in decodes]
    assert sorted(second) == sorted(m for *_, m in BUSY[:2])
    assert [d for _, decodes in skedtone.decode_file(tmp_path / "stereo.wav") for d in decodes] == []


def test_decode_file_says_what_is_wrong_with_a_file(tmp_path):
    with pytest.raises(OSError, match="cannot read"):
        list(skedtone.decode_file(tmp_path / "missing.wav"))
    (tmp_path / "text.wav").write_text("not audio at all, just words\n" * 10)
    with pytest.raises(ValueError):
        list(skedtone.decode_file(tmp_path / "text.wav"))


def test_waterfall_marks_the_decodes_and_matplotlib_waits_until_asked(tmp_path):
    import subprocess
    import sys

    lazy = subprocess.run([sys.executable, "-c", "import sys, skedtone; print('matplotlib' in sys.modules)"],
                          capture_output=True, text=True, check=True)
    assert lazy.stdout.strip() == "False"
    import matplotlib

    matplotlib.use("Agg")
    samples, _ = skedtone.simulate(BUSY, seed=7)
    decodes = skedtone.Decoder().decode(samples)
    ax = skedtone.waterfall(samples, decodes=decodes, title="FT8")
    assert sorted(t.get_text() for t in ax.texts) == sorted(d.message for d in decodes)
    ax.figure.savefig(tmp_path / "waterfall.png")
    assert (tmp_path / "waterfall.png").stat().st_size > 10000


def test_the_other_modes_hint_reads_the_first_half_minute_only(tmp_path):
    # FT4 audio decoded as FT8 says so when the FT4 lies in its first 30 s;
    # past them, the look stops, and a long file costs no second decode.
    quiet, _ = skedtone.simulate([], mode="ft4", seed=21)
    ft4, _ = skedtone.simulate([(1500.0, 0.1, -5.0, "CQ Q1ABC FN42")], mode="ft4", seed=22)
    for name, periods, hinted in (("early", [ft4] + [quiet] * 5, True), ("late", [quiet] * 4 + [ft4, quiet], False)):
        write_wav(tmp_path / f"{name}.wav", numpy.concatenate(periods), 12000)
        status, out, err = run("skedtone-decode", tmp_path / f"{name}.wav", "--start", "000000")
        assert (status, out) == (0, b""), err
        assert ("the audio holds FT4 signals: try --ft4" in err) == hinted, (name, err)
        status, out, _ = run("skedtone-decode", tmp_path / f"{name}.wav", "--start", "000000", "--ft4")
        assert b"CQ Q1ABC FN42" in out
