"""Every wrong argument raises a Python exception with the library's
message, never a crash; property-based tests on the entry points that take
text and samples."""

import numpy
import pytest
from hypothesis import given, settings, strategies

import skedtone

PERIOD = numpy.zeros(180000, dtype=numpy.float32)


@pytest.mark.parametrize("samples,error,text", [
    (numpy.zeros(1000, dtype=numpy.complex64), TypeError, "int16, float32 or float64"),
    (numpy.array(["a", "b"]), TypeError, "int16, float32 or float64"),
    (numpy.array([object(), object()]), TypeError, "int16, float32 or float64"),
    (numpy.zeros(1000, dtype=numpy.int32), TypeError, "int16, float32 or float64"),
    (numpy.zeros(0, dtype=numpy.float32), ValueError, "empty"),
    (numpy.zeros((10, 10, 10), dtype=numpy.float32), ValueError, "1-D"),
])
def test_wrong_samples_are_refused(samples, error, text):
    with pytest.raises(error, match=text):
        skedtone.Decoder().decode(samples)


@pytest.mark.parametrize("call,error,text", [
    (lambda: skedtone.Decoder().decode(PERIOD, rate=7999), ValueError, "rate"),
    (lambda: skedtone.Decoder().decode(PERIOD, rate=192001), ValueError, "rate"),
    (lambda: skedtone.Decoder().decode(PERIOD, channel=1), ValueError, "channel"),
    (lambda: skedtone.Decoder().decode(PERIOD, low=3000, high=200), ValueError, "band"),
    (lambda: skedtone.Decoder().decode(PERIOD, high=6000), ValueError, "band"),
    (lambda: skedtone.Decoder().decode(PERIOD, budget=-1), ValueError, "budget"),
    (lambda: skedtone.Decoder("ft9"), ValueError, "mode"),
    (lambda: skedtone.Decoder(mycall="K1ABC/P"), ValueError, "standard call"),
    (lambda: skedtone.Decoder(dxcall="W9XYZ"), ValueError, "dxcall needs mycall"),
    (lambda: skedtone.encode("CQ Q1ABC FN42 EXTRA WORDS HERE", 1500), ValueError, "cannot pack"),
    (lambda: skedtone.encode("CQ Q1ABC FN42", 100), ValueError, "frequency"),
    (lambda: skedtone.encode("CQ Q1ABC FN42", 1500, mode="jt65"), ValueError, "mode"),
    (lambda: skedtone.encode("CQ Q1ABC FN42", 1500, dtype=numpy.float64), TypeError, "dtype"),
    (lambda: skedtone.pack("CQ Q1ABC FN42 EXTRA WORDS HERE"), ValueError, "cannot pack"),
    (lambda: skedtone.unpack(b"\x00" * 9), ValueError, "10 bytes"),
    (lambda: skedtone.simulate([(1500, 0, 70, "CQ Q1ABC FN42")]), ValueError, "SNR 70 dB"),
    (lambda: skedtone.simulate([(1500, 0, 0, "CQ Q1ABC FN42")], rate=44100), ValueError, "12000 or 48000"),
    (lambda: skedtone.simulate(["1500 x 0 CQ Q1ABC FN42"]), ValueError, "signal 1"),
    (lambda: skedtone.simulate([(1500, 0, 0)]), ValueError, "freq, dt, snr, message"),
    (lambda: skedtone.simulate([(1500, "soon", 0, "CQ Q1ABC FN42")]), TypeError, "freq, dt, snr, message"),
    (lambda: skedtone.simulate([1500]), ValueError, "freq, dt, snr, message"),
    (lambda: list(skedtone.decode_file("x.wav", channel=-1)), ValueError, "channel"),
    (lambda: skedtone.simulate([], fading="stormy"), ValueError, "fading"),
    (lambda: list(skedtone.decode_file("x.wav", start="yesterday")), ValueError, "UTC time"),
])
def test_wrong_arguments_raise_with_the_librarys_message(call, error, text):
    with pytest.raises(error, match=text):
        call()


TEXT = strategies.text(alphabet=" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?<>#@", max_size=40)


@settings(max_examples=300, deadline=None)
@given(TEXT)
def test_any_text_packs_and_reads_back_or_is_refused(message):
    try:
        packed = skedtone.pack(message)
    except ValueError:
        return
    assert skedtone.unpack(packed["payload"]) == packed["received"]
    assert skedtone.tones(message).size == 79


@settings(max_examples=30, deadline=None)
@given(strategies.integers(min_value=1, max_value=400000),
       strategies.sampled_from([8000, 11025, 12000, 44100, 48000, 96000, 192000]),
       strategies.sampled_from(["int16", "float32", "float64"]),
       strategies.floats(allow_nan=True, allow_infinity=True, width=32))
def test_any_samples_decode_to_a_list(count, rate, dtype, fill):
    samples = numpy.random.default_rng(count).normal(0, 0.1, count)
    samples[:: max(count // 7, 1)] = fill if dtype != "int16" else 0
    samples = samples.astype(dtype) if dtype != "int16" else (samples * 3000).astype(numpy.int16)
    if count > 15 * rate:
        # More than a period is refused, never decoded as its first alone.
        with pytest.raises(ValueError, match="decode_file"):
            skedtone.Decoder().decode(samples, rate=rate)
        return
    decodes = skedtone.Decoder().decode(samples, rate=rate)
    assert isinstance(decodes, list)
