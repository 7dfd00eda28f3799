"""IQ streams for the skimmer's tests and benchmarks, built from receive
periods the simulator makes: each segment's audio shifted up to its dial as
the upper sideband of an SDR's complex baseband, segments summed, complex
white noise added, written in the raw formats SDR programs use or as a
two-channel WAV."""

import wave

import numpy as np

AUDIO_RATE = 12000
# Audio above this, at each segment's dial, is left out of the stream: the
# segments' own noise then stays within their own passbands.
AUDIO_TOP_HZ = 3500.0
# The simulator's noise, per sample at 12 kHz, in full scale.
SIM_NOISE_SIGMA = 0.02


def noise_sigma_for(rate, audio_sigma=SIM_NOISE_SIGMA):
    """Per-component sigma of complex white noise at `rate` that an upper-
    sideband receiver hears as real audio noise of `audio_sigma` at 12 kHz."""
    return audio_sigma * np.sqrt(rate / (AUDIO_RATE / 2))


def upper_sideband(segments, center, rate):
    """The complex baseband at `rate`, centred on `center`, that holds each
    (dial, audio) of `segments` as its upper sideband: audio at f Hz is at
    dial + f. The audio (float, full scale, 12 kHz) is all of one length, a
    whole number of seconds' fifteenths so that every dial falls on a bin."""
    length = len(segments[0][1])
    ratio = rate / AUDIO_RATE
    out_length = int(round(length * ratio))
    assert abs(out_length - length * ratio) < 1e-9, "the rate must be a whole multiple of 12000/length"
    spectrum = np.zeros(out_length, dtype=np.complex128)
    for dial, audio in segments:
        assert len(audio) == length
        bins = np.fft.rfft(np.asarray(audio, dtype=np.float64))
        top = int(AUDIO_TOP_HZ * length / AUDIO_RATE)
        offset = (dial - center) * length / AUDIO_RATE
        assert offset == int(offset), "the dial must fall on a bin"
        at = (np.arange(1, top + 1) + int(offset)) % out_length
        spectrum[at] += 2.0 * bins[1 : top + 1] * (out_length / length)
    return np.fft.ifft(spectrum)


def add_noise(iq, sigma, seed):
    rng = np.random.default_rng(seed)
    return iq + sigma * (rng.standard_normal(len(iq)) + 1j * rng.standard_normal(len(iq)))


def encode(iq, fmt):
    """`iq` (full scale) as the bytes of raw format `fmt`."""
    pairs = np.empty(2 * len(iq), dtype=np.float64)
    pairs[0::2] = iq.real
    pairs[1::2] = iq.imag
    if fmt == "cf32":
        return pairs.astype("<f4").tobytes()
    if fmt == "cs16":
        return np.clip(np.round(pairs * 32768.0), -32768, 32767).astype("<i2").tobytes()
    if fmt == "cs8":
        return np.clip(np.round(pairs * 128.0), -128, 127).astype(np.int8).tobytes()
    if fmt == "cu8":
        return np.clip(np.round(pairs * 128.0 + 127.5), 0, 255).astype(np.uint8).tobytes()
    raise ValueError(fmt)


def write_wav(path, iq, rate):
    """A two-channel 16-bit WAV, I left and Q right."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(int(rate))
        out.writeframes(encode(iq, "cs16"))


def write_mono_wav(path, samples, rate=AUDIO_RATE):
    """16-bit mono audio (int16 samples) as a WAV."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(int(rate))
        out.writeframes(np.asarray(samples, dtype="<i2").tobytes())
