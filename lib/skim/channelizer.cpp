#include "skim/channelizer.hpp"

#include "dsp/fftw.hpp"
#include "mode/mode.hpp"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace skedtone {

namespace {

using dsp::fftw_buffer;
using dsp::FftwBuffer;
using dsp::Plan;
using dsp::planner_lock;

// The filter bank's output rate is the input's divided by a whole number
// chosen to leave at least this: room for a segment's 6 kHz of baseband and
// a wide, cheap transition band.
constexpr double LEAST_BANK_RATE = 24'000.0;
// The bank's low-pass about each segment's centre: flat to 3400 Hz either
// side (all the sideband filter after it reads), 100 dB down 1500 Hz inside
// the edges of the bins a segment takes, so that dropping the rest of the
// spectrum there leaves its impulse response as short as designed.
constexpr double BANK_PASS_HZ = 3400.0;
constexpr double BANK_EDGE_MARGIN_HZ = 1500.0;
constexpr double BANK_STOP_DB = 100.0;
// The transform spans at least this many times the bank filter's length, so
// that most of each block is new input.
constexpr int BANK_BLOCKS_PER_FILTER = 8;
// The sideband filter at 12 kHz, about the centre 3 kHz above the dial: flat
// to 2800 Hz (audio 200 Hz above the dial, the decoder's lowest), 90 dB down
// from 3200 Hz (200 Hz below the dial: the lower sideband, which the real
// audio folds onto the upper one, stays out of everything above 200 Hz).
constexpr double SIDEBAND_PASS_HZ = 2800.0;
constexpr double SIDEBAND_STOP_HZ = 3200.0;
constexpr double SIDEBAND_STOP_DB = 90.0;
// A segment's centre above its dial: its 0-6 kHz of audio is the complex
// baseband's -3 to +3 kHz, and at 12 kHz the shift back is by a quarter of
// the rate, j^n.
constexpr double CENTRE_ABOVE_DIAL = static_cast<double>(SEGMENT_WIDTH_HZ);

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Whether `n` has no prime factor above 7: a size FFTW transforms fast.
bool is_smooth(int n)
{
    for (const int p : {2, 3, 5, 7}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

// Kaiser's design rules for a window-method FIR: the window's shape for a
// stopband `db` down, and the order that reaches it over `transition` Hz.
double kaiser_beta(double db)
{
    if (db > 50.0) return 0.1102 * (db - 8.7);
    if (db >= 21.0) return 0.5842 * std::pow(db - 21.0, 0.4) + 0.07886 * (db - 21.0);
    return 0.0;
}

int kaiser_order(double db, double transition, double rate)
{
    return static_cast<int>(std::ceil((db - 8.0) / (2.285 * TWO_PI * transition / rate)));
}

// A linear-phase low-pass of `order` + 1 taps cut at `cutoff` Hz, its gain 1
// at 0 Hz.
std::vector<double> kaiser_lowpass(int order, double cutoff, double rate, double db)
{
    const double beta = kaiser_beta(db);
    const double band = 2.0 * cutoff / rate;
    std::vector<double> taps(static_cast<std::size_t>(order) + 1);
    double sum = 0.0;
    for (int n = 0; n <= order; ++n) {
        const double t = n - order / 2.0;
        const double x = std::numbers::pi * band * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(x) / x;
        const double edge = 2.0 * t / order;
        const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) /
                              std::cyl_bessel_i(0.0, beta);
        taps[static_cast<std::size_t>(n)] = band * sinc * window;
        sum += taps[static_cast<std::size_t>(n)];
    }
    for (double& tap : taps) tap /= sum;
    return taps;
}

std::int64_t modulo(std::int64_t value, std::int64_t n)
{
    const std::int64_t r = value % n;
    return r < 0 ? r + n : r;
}

struct SoxrDelete {
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};

}  // namespace

struct Channelizer::State {
    struct Segment {
        std::int64_t bin = 0;           // the transform bin nearest its centre, 0 to N - 1
        double residual_cycles = 0.0;   // what is left of the shift, cycles per bank sample
        std::unique_ptr<soxr, SoxrDelete> resampler;
        std::vector<IqSample> baseband;     // this block's bank output, at the bank's rate
        std::vector<IqSample> sideband;     // at RECEIVE_RATE: the sideband filter's window and what waits for it
        std::uint64_t audio_out = 0;        // samples of audio handed out
    };

    double rate = 0.0;
    int decimation = 0;       // D: the bank's output is rate / D
    int bins = 0;             // M: a segment's bins, and its inverse transform's size
    int size = 0;             // N = D * M: the shared transform
    int overlap = 0;          // the bank filter's order, a multiple of 2 D
    int new_per_block = 0;    // L = N - overlap
    std::vector<float> bank_filter;     // its response in the M bins about 0 (-M/2 first), over N
    std::vector<double> sideband_filter;
    FftwBuffer<fftwf_complex> time;     // the overlap, then the new input
    FftwBuffer<fftwf_complex> spectrum;
    FftwBuffer<fftwf_complex> narrow;   // one segment's bins
    Plan forward;
    Plan inverse;
    int filled = 0;           // samples in `time`
    std::int64_t blocks = 0;  // transformed so far
    std::uint64_t taken = 0;  // input samples so far
    bool finished = false;
    std::vector<Segment> segments;

    ChannelizerResult run_block(std::span<std::vector<float>> audio);
    ChannelizerResult resample(Segment& s, std::span<const IqSample> in, bool flush);
    // Appends the audio of what `s` has resampled, up to `audio_limit`.
    void filter_sideband(Segment& s, std::vector<float>& audio);
    std::uint64_t audio_limit = UINT64_MAX;  // set at the end: the input's last sample
};

bool segment_in_stream(double rate, RadioHz center, RadioHz dial)
{
    const double half = rate / 2.0;
    return static_cast<double>(dial - center) >= -half &&
           static_cast<double>(dial + SEGMENT_WIDTH_HZ - center) <= half;
}

ChannelizerResult Channelizer::make(double rate, RadioHz center, std::span<const RadioHz> dials,
                                    std::unique_ptr<Channelizer>& channelizer, std::string& error)
{
    channelizer.reset();
    if (!(rate >= MIN_IQ_RATE && rate <= MAX_IQ_RATE)) {
        error = "the IQ rate must be 48000 to 10000000 samples a second";
        return ChannelizerResult::BadRate;
    }
    if (dials.empty()) {
        error = "no segment to channelize";
        return ChannelizerResult::NoSegments;
    }
    for (const RadioHz dial : dials) {
        if (!segment_in_stream(rate, center, dial)) {
            error = "the segment 0-3000 Hz above the dial " + std::to_string(dial) + " Hz is not within the stream (" +
                    std::to_string(static_cast<std::int64_t>(std::ceil(center - rate / 2.0))) + " to " +
                    std::to_string(static_cast<std::int64_t>(std::floor(center + rate / 2.0))) + " Hz)";
            return ChannelizerResult::OutsideStream;
        }
    }
    auto state = std::make_unique<State>();
    State& s = *state;
    s.rate = rate;
    s.decimation = static_cast<int>(std::floor(rate / LEAST_BANK_RATE));
    while (!is_smooth(s.decimation)) --s.decimation;
    const double bank_rate = rate / s.decimation;
    const int order = kaiser_order(BANK_STOP_DB, bank_rate / 2.0 - BANK_EDGE_MARGIN_HZ - BANK_PASS_HZ, rate);
    const int step = 2 * s.decimation;
    s.overlap = (order + step - 1) / step * step;
    s.bins = 64;
    while (s.bins < BANK_BLOCKS_PER_FILTER * s.overlap / s.decimation) s.bins *= 2;
    s.size = s.decimation * s.bins;
    s.new_per_block = s.size - s.overlap;

    // The bank filter's response, as the M bins about 0 that a segment
    // takes, scaled by 1/N for the unnormalised transforms.
    const std::vector<double> taps =
        kaiser_lowpass(s.overlap, (BANK_PASS_HZ + bank_rate / 2.0 - BANK_EDGE_MARGIN_HZ) / 2.0, rate, BANK_STOP_DB);
    s.time = fftw_buffer<fftwf_complex>(static_cast<std::size_t>(s.size));
    s.spectrum = fftw_buffer<fftwf_complex>(static_cast<std::size_t>(s.size));
    s.narrow = fftw_buffer<fftwf_complex>(static_cast<std::size_t>(s.bins));
    {
        const std::lock_guard lock(planner_lock());
        s.forward.reset(fftwf_plan_dft_1d(s.size, s.time.get(), s.spectrum.get(), FFTW_FORWARD, FFTW_ESTIMATE));
        s.inverse.reset(fftwf_plan_dft_1d(s.bins, s.narrow.get(), s.narrow.get(), FFTW_BACKWARD, FFTW_ESTIMATE));
    }
    if (!s.forward || !s.inverse) {
        error = "FFTW could not plan the filter bank's transforms";
        return ChannelizerResult::Failed;
    }
    s.bank_filter.resize(static_cast<std::size_t>(s.bins));
    for (int m = -s.bins / 2; m < s.bins / 2; ++m) {
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < taps.size(); ++n) {
            sum += taps[n] * std::polar(1.0, -TWO_PI * m * static_cast<double>(n) / s.size);
        }
        // Centred on its middle tap, the symmetric filter's response is
        // real: a block's output then lines up with its input, and is
        // whole from half the filter's length to half its length before
        // the block's end.
        const std::complex<double> centred = sum * std::polar(1.0, TWO_PI * m * (s.overlap / 2.0) / s.size);
        s.bank_filter[static_cast<std::size_t>(m + s.bins / 2)] = static_cast<float>(centred.real() / s.size);
    }
    const int sideband_order = kaiser_order(SIDEBAND_STOP_DB, SIDEBAND_STOP_HZ - SIDEBAND_PASS_HZ, RECEIVE_RATE);
    s.sideband_filter = kaiser_lowpass(sideband_order + sideband_order % 2, (SIDEBAND_PASS_HZ + SIDEBAND_STOP_HZ) / 2.0,
                                       RECEIVE_RATE, SIDEBAND_STOP_DB);

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    for (const RadioHz dial : dials) {
        State::Segment segment;
        const double offset = static_cast<double>(dial - center) + CENTRE_ABOVE_DIAL;
        const auto bin = static_cast<std::int64_t>(std::llround(offset * s.size / rate));
        segment.bin = modulo(bin, s.size);
        segment.residual_cycles = (offset - static_cast<double>(bin) * rate / s.size) / bank_rate;
        soxr_error_t failed = nullptr;
        segment.resampler.reset(soxr_create(bank_rate, RECEIVE_RATE, 2, &failed, &io, &quality, nullptr));
        if (failed != nullptr) {
            error = std::string("libsoxr cannot resample: ") + failed;
            return ChannelizerResult::Failed;
        }
        // The sideband filter's first outputs are centred on the first
        // samples: half its window of silence before them.
        segment.sideband.assign(s.sideband_filter.size() / 2, IqSample{});
        s.segments.push_back(std::move(segment));
    }
    // The first block's overlap is silence before the stream.
    std::fill_n(&s.time[0][0], 2 * s.overlap, 0.0f);
    s.filled = s.overlap;
    channelizer.reset(new Channelizer(std::move(state)));
    return ChannelizerResult::Ok;
}

Channelizer::Channelizer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Channelizer::~Channelizer() = default;

std::size_t Channelizer::segments() const
{
    return state_->segments.size();
}

int Channelizer::decimation() const
{
    return state_->decimation;
}

int Channelizer::transform_size() const
{
    return state_->size;
}

std::uint64_t Channelizer::pending() const
{
    const State& s = *state_;
    const auto out = static_cast<double>(s.segments.front().audio_out) * s.rate / RECEIVE_RATE;
    return s.taken - std::min(s.taken, static_cast<std::uint64_t>(out));
}

ChannelizerResult Channelizer::push(std::span<const IqSample> iq, std::span<std::vector<float>> audio)
{
    State& s = *state_;
    if (audio.size() != s.segments.size() || s.finished) return ChannelizerResult::BadBuffers;
    while (!iq.empty()) {
        const std::size_t count = std::min(iq.size(), static_cast<std::size_t>(s.size - s.filled));
        std::copy_n(reinterpret_cast<const float*>(iq.data()), 2 * count, &s.time[s.filled][0]);
        s.filled += static_cast<int>(count);
        s.taken += count;
        iq = iq.subspan(count);
        if (s.filled == s.size) {
            if (const ChannelizerResult result = s.run_block(audio); result != ChannelizerResult::Ok) return result;
        }
    }
    return ChannelizerResult::Ok;
}

ChannelizerResult Channelizer::State::run_block(std::span<std::vector<float>> audio)
{
    fftwf_execute(forward.get());
    // The block's first sample is the input's overlap samples before the
    // new ones; the bins were shifted as if it were the stream's first.
    const std::int64_t first = blocks * new_per_block - overlap;
    const int delay = overlap / 2 / decimation;  // half the bank filter, in bank samples
    const int per_block = new_per_block / decimation;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment& seg = segments[i];
        for (int m = -bins / 2; m < bins / 2; ++m) {
            const std::int64_t k = modulo(seg.bin + m, size);
            const float weight = bank_filter[static_cast<std::size_t>(m + bins / 2)];
            narrow[modulo(m, bins)][0] = spectrum[k][0] * weight;
            narrow[modulo(m, bins)][1] = spectrum[k][1] * weight;
        }
        fftwf_execute(inverse.get());
        const double block_turn = static_cast<double>(modulo(modulo(seg.bin, size) * modulo(first, size), size)) / size;
        seg.baseband.clear();
        for (int r = 0; r < per_block; ++r) {
            // The block's whole output begins half the filter in; its
            // bank sample j is the stream's sample D j.
            const std::int64_t j = blocks * per_block + r - delay;
            if (j < 0) continue;
            const int q = delay + r;
            double turn = block_turn + std::fmod(seg.residual_cycles * static_cast<double>(j), 1.0);
            const IqSample rotate(static_cast<float>(std::cos(TWO_PI * turn)), static_cast<float>(-std::sin(TWO_PI * turn)));
            seg.baseband.push_back(IqSample(narrow[q][0], narrow[q][1]) * rotate);
        }
        if (const ChannelizerResult result = resample(seg, seg.baseband, false); result != ChannelizerResult::Ok) return result;
        filter_sideband(seg, audio[i]);
    }
    ++blocks;
    // The last `overlap` samples begin the next block.
    std::copy_n(&time[size - overlap][0], 2 * overlap, &time[0][0]);
    filled = overlap;
    return ChannelizerResult::Ok;
}

ChannelizerResult Channelizer::State::resample(Segment& s, std::span<const IqSample> in, bool flush)
{
    // Written straight after what waits for the sideband filter.
    const std::size_t room = in.size() * RECEIVE_RATE * decimation / static_cast<std::size_t>(rate) + 1024;
    std::size_t taken = 0;
    while (true) {
        std::size_t used = 0;
        std::size_t written = 0;
        const std::size_t at = s.sideband.size();
        s.sideband.resize(at + room);
        const float* from = flush ? nullptr : reinterpret_cast<const float*>(in.data() + taken);
        const soxr_error_t failed = soxr_process(s.resampler.get(), from, flush ? 0 : in.size() - taken, &used,
                                                 reinterpret_cast<float*>(s.sideband.data() + at), room, &written);
        s.sideband.resize(at + written);
        if (failed != nullptr) return ChannelizerResult::Failed;
        taken += used;
        if (flush ? written == 0 : (taken >= in.size() || (used == 0 && written == 0))) break;
    }
    return ChannelizerResult::Ok;
}

void Channelizer::State::filter_sideband(Segment& s, std::vector<float>& audio)
{
    const std::size_t taps = sideband_filter.size();
    if (s.sideband.size() < taps) return;
    const std::size_t count = s.sideband.size() - taps + 1;
    for (std::size_t i = 0; i < count && s.audio_out < audio_limit; ++i) {
        // The filter is symmetric: its convolution is this correlation.
        double re = 0.0;
        double im = 0.0;
        for (std::size_t k = 0; k < taps; ++k) {
            re += sideband_filter[k] * s.sideband[i + k].real();
            im += sideband_filter[k] * s.sideband[i + k].imag();
        }
        // Re(z j^n): the centre 3 kHz above the dial back to 3 kHz of audio.
        const double value = std::array{re, -im, -re, im}[s.audio_out % 4];
        audio.push_back(static_cast<float>(value));
        ++s.audio_out;
    }
    s.sideband.erase(s.sideband.begin(), s.sideband.begin() + static_cast<std::ptrdiff_t>(count));
}

ChannelizerResult Channelizer::finish(std::span<std::vector<float>> audio)
{
    State& s = *state_;
    if (audio.size() != s.segments.size() || s.finished) return ChannelizerResult::BadBuffers;
    // The audio of the input's last sample, and no more.
    s.audio_limit = static_cast<std::uint64_t>(static_cast<double>(s.taken) * RECEIVE_RATE / s.rate);
    const std::uint64_t taken = s.taken;
    // Silence pushes what the bank holds through it: its delay and a block.
    const std::vector<IqSample> silence(static_cast<std::size_t>(s.size), IqSample{});
    if (const ChannelizerResult result = push(silence, audio); result != ChannelizerResult::Ok) return result;
    s.taken = taken;
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        State::Segment& seg = s.segments[i];
        if (const ChannelizerResult result = s.resample(seg, {}, true); result != ChannelizerResult::Ok) return result;
        const std::size_t tail = s.sideband_filter.size() / 2;
        seg.sideband.insert(seg.sideband.end(), tail, IqSample{});
        s.filter_sideband(seg, audio[i]);
    }
    s.finished = true;
    return ChannelizerResult::Ok;
}

}  // namespace skedtone
