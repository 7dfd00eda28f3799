"""The skimmer's library blocks from Python: the dial table and the
channelizer, whose audio decodes as the segment's own would."""

import numpy as np
import pytest

import skedtone


def test_the_dial_table_is_the_librarys():
    table = skedtone.dials()
    assert {"band": "20m", "mode": "FT8", "dial": 14_074_000} in table
    assert {"band": "20m", "mode": "FT4", "dial": 14_080_000} in table
    bands = {b["band"] for b in skedtone.bands()}
    for mode in ("FT8", "FT4"):
        assert {d["band"] for d in table if d["mode"] == mode} >= bands - {"60m"}, mode
    assert all(skedtone.band_of(d["dial"]) == d["band"] for d in table)
    assert skedtone.band_of(14_074_000) == "20m" and skedtone.band_of(12_000_000) is None


def test_the_channelizer_gives_each_segment_its_audio():
    rate, center, dial = 96_000, 14_077_500, 14_074_000
    audio, _ = skedtone.simulate([(1200, 0.2, -10, "CQ Q1ABC FN42")], seed=4)
    # The period's audio as the upper sideband above the dial, by FFT.
    spectrum = np.fft.rfft(audio / 32768.0)
    out = np.zeros(len(audio) * rate // 12000, dtype=np.complex128)
    top = 3500 * len(audio) // 12000
    offset = (dial - center) * len(audio) // 12000
    out[np.arange(1, top + 1) + offset] = 2.0 * spectrum[1 : top + 1] * (len(out) / len(audio))
    iq = np.fft.ifft(out).astype(np.complex64)
    channelizer = skedtone.Channelizer(rate, center, [dial, 14_080_000])
    assert channelizer.segments == 2
    parts = [channelizer.push(iq[k : k + 40_000]) for k in range(0, len(iq), 40_000)] + [channelizer.finish()]
    segment = np.concatenate([p[0] for p in parts])
    assert len(segment) == len(audio)
    assert len(np.concatenate([p[1] for p in parts])) == len(audio)
    decodes = skedtone.Decoder("ft8").decode(segment)
    alone = skedtone.Decoder("ft8").decode(audio)
    assert [d.message for d in decodes] == [d.message for d in alone] == ["CQ Q1ABC FN42"]
    assert abs(decodes[0].snr - alone[0].snr) < 0.5 and abs(decodes[0].freq - alone[0].freq) < 0.1
    with pytest.raises(ValueError, match="finished"):
        channelizer.push(iq[:10])


@pytest.mark.parametrize("args, message", [
    ((20_000, 14_077_500, [14_074_000]), "IQ rate"),
    ((240_000, 14_077_500, [7_074_000]), "not within the stream"),
    ((240_000, 14_077_500, []), "no segment"),
])
def test_the_channelizer_refuses_what_it_cannot_channelize(args, message):
    with pytest.raises(ValueError, match=message):
        skedtone.Channelizer(*args)


def test_the_channelizer_takes_only_complex_vectors():
    channelizer = skedtone.Channelizer(48_000, 14_075_500, [14_074_000])
    with pytest.raises(ValueError, match="one-dimensional"):
        channelizer.push(np.zeros((2, 10), dtype=np.complex64))
    # Real samples are complex numbers too: taken, with no imaginary part.
    assert len(channelizer.push(np.zeros(48_000))[0]) > 11_000
