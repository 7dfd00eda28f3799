// Turning one complex IQ stream into the 12 kHz audio of every segment in
// it, as an upper-sideband receiver tuned to each dial would hear it.
//
// One shared forward transform per block serves every segment: an
// overlap-save filter bank. Each segment takes the bins about its centre
// (its dial + 3 kHz), weighted by one anti-alias low-pass, and a short
// inverse transform of those bins alone gives it complex baseband already
// decimated to a few tens of kHz. Then, segment by segment, at that low
// rate: the rest of the shift to the centre, libsoxr's resampling to 12 kHz,
// a sharp low-pass that keeps the dial's upper sideband and rejects the
// lower one, and the quarter-rate shift that makes the real audio. What a
// segment costs grows with its output rate, not the input's.
//
// The audio lines up with the input sample for sample: each filter's delay
// is taken out, so that audio sample n was heard at input time n / 12000 s.
#pragma once

#include "../bands/bands.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace skedtone {

using IqSample = std::complex<float>;

// The input rates a channelizer takes, samples a second.
inline constexpr double MIN_IQ_RATE = 48'000.0;
inline constexpr double MAX_IQ_RATE = 10'000'000.0;

enum class ChannelizerResult {
    Ok,
    BadRate,        // outside MIN_IQ_RATE to MAX_IQ_RATE, or not a number
    OutsideStream,  // a dial's 0-3 kHz passband is not within the stream
    NoSegments,
    BadBuffers,     // not one audio buffer per segment
    Failed,         // libsoxr or FFTW refused
};

// Whether the 0-3 kHz above `dial` lies within a stream of `rate` samples a
// second centred on `center`.
bool segment_in_stream(double rate, RadioHz center, RadioHz dial);

class Channelizer {
public:
    // Plans the transforms and filters for `dials`, each a segment, in a
    // stream of `rate` centred on `center`. Anything but Ok leaves
    // `channelizer` empty, and `error` says why.
    static ChannelizerResult make(double rate, RadioHz center, std::span<const RadioHz> dials,
                                  std::unique_ptr<Channelizer>& channelizer, std::string& error);
    ~Channelizer();
    Channelizer(const Channelizer&) = delete;
    Channelizer& operator=(const Channelizer&) = delete;

    // The samples that follow the last ones. Each segment's audio that they
    // complete, at RECEIVE_RATE in full scale, is appended to its buffer in
    // `audio` (one per segment, in the order of the dials); every segment
    // gets the same number of samples.
    ChannelizerResult push(std::span<const IqSample> iq, std::span<std::vector<float>> audio);
    // The end of the stream: the audio that the filters still hold, up to
    // the input's last sample. Nothing more after it.
    ChannelizerResult finish(std::span<std::vector<float>> audio);

    std::size_t segments() const;
    // Input samples taken whose audio has not come out yet: what the
    // filters hold back, at most a block's worth (a live receiver places
    // audio by when its input came).
    std::uint64_t pending() const;
    // How the stream is divided: the decimation of the filter bank and the
    // size of its shared transform.
    int decimation() const;
    int transform_size() const;

    struct State;

private:
    explicit Channelizer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace skedtone
