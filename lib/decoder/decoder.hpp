// The receiving half of FT8 and FT4: finds every transmission in a receive
// period, demodulates and decodes it, and subtracts what it decoded so that
// weaker signals beneath come through.
//
// The steps, each in its own file: the search correlates the Costas arrays
// on a spectrogram finer than one tone spacing and one symbol (search); each
// candidate is mixed down to a narrow complex baseband, where its time and
// frequency are refined and every symbol's tone amplitudes taken
// (baseband); soft decisions for the Gray-coded bits (soft_decisions) go to
// belief propagation on the sparse parity checks, or as a last chance to
// ordered statistics, then the CRC-14 and the acceptance of the result
// (acceptance); decoded signals are rendered again with the encoder's own
// synthesizer and subtracted before the next pass (subtraction).
#pragma once

#include "../coding/ldpc.hpp"
#include "../message/unpack.hpp"
#include "../mode/mode.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

// The clock a decode's time budget is measured on: std::chrono::steady_clock
// unless the caller gives its own (a test, to run a deadline without waiting).
using DecodeClock = std::function<std::chrono::steady_clock::time_point()>;

// The band tone 0 may be searched in: 0 <= low < high <= MAX_BAND_HZ (the
// receive rate's Nyquist frequency less a signal's width and a margin).
inline constexpr float MAX_BAND_HZ = 5500.0f;
constexpr bool is_decodable_band(float low, float high)
{
    return low >= 0.0f && low < high && high <= MAX_BAND_HZ;
}

struct DecodeOptions {
    float low = 200.0f;    // lowest frequency of tone 0, Hz (searched by default: 200-3000)
    float high = 3000.0f;  // highest
    int passes = 3;        // searches, each after subtracting what the last decoded
    // Whether the work that finds the weakest signals is done: the grid
    // around a candidate's position, and the last pass (ordered statistics,
    // the expected messages). Off, with one pass: a quick look for the
    // plain signals, what belief propagation finds at the candidates'
    // positions.
    bool weak_signals = true;
    // A station's own call and its QSO partner's (either may be empty): with
    // them, what is left after the last pass is also tried against the
    // messages such a station expects (a_priori in each decode). Standard
    // calls without a suffix (is_a_priori_call); others are refused.
    std::string mycall;
    std::string dxcall;
    // Seconds the decode may take from its start, on `clock` (0: no limit).
    // When they run out, it stops after the candidate it is trying and
    // returns what it has decoded, cut short. Not negative nor NaN.
    double budget = 0.0;
    DecodeClock clock;
};

// Whether `call` can be given as DecodeOptions::mycall or dxcall: a standard
// call, in either case, without /P or /R.
bool is_a_priori_call(std::string_view call);

// What keeps a pair of a priori calls (empty: none) from being decoded
// with, the first found in this order; each caller words it in its own
// names (--mycall, mycall=, the C interface's result).
enum class CallsProblem {
    None,
    BadMycall,            // mycall is given and is no a priori call
    BadDxcall,            // dxcall is given and is no a priori call
    DxcallWithoutMycall,  // a partner's call with no call of our own
};
CallsProblem a_priori_calls_problem(std::string_view mycall, std::string_view dxcall);

// How a decode was found.
enum class DecodeMethod {
    BeliefPropagation,   // belief propagation converged on a codeword
    OrderedStatistics,   // ordered statistics found it where belief propagation did not
    MessageSearch,       // every message an expected one leaves open was tried: its tones stood out
};

struct Decode {
    Payload77 payload{};      // as sent (FT4: the whitening undone)
    MessageText text{};       // as receivers print it
    double frequency = 0.0;   // Hz, tone 0 (in the transmission's middle)
    double dt = 0.0;          // s, the start against the nominal 0.5 s into the period
    double snr = 0.0;         // dB in 2500 Hz: the mean power fitted symbol by symbol against the band's noise floor
    double drift = 0.0;       // Hz per period: how the frequency changed, about the transmission's middle
    std::int64_t first_sample = 0;  // at RECEIVE_RATE
    // How it was found, for a step-by-step report. (Its codeword and CRC
    // are the payload's: they passed every check.)
    std::vector<std::uint8_t> tones;  // the hard decision of every symbol, sync included
    DecodeMethod method = DecodeMethod::BeliefPropagation;
    int iterations = 0;               // rounds of belief propagation; 0 for ordered statistics
    float sync = 0.0f;                // the candidate's sync score
    int pass = 0;                     // 1 for the first search
    // Decoded with some of its bits taken as known from mycall or dxcall: a
    // message that station expected, confirmed by the rest of the frame.
    bool a_priori = false;
};

// A frame that passed every check (belief propagation converged on it and
// its CRC holds) but carries a message type skedtone does not read, as the
// contest and telemetry types: never a decode, as it holds no message to
// show; the inspector tells it for what it is.
struct UnreadFrame {
    Payload77 payload{};
    double frequency = 0.0;  // Hz, tone 0
    double dt = 0.0;         // s
};

// What one period gave: its decodes by frequency, whether the time budget
// ran out before every pass was done (fewer decodes, perhaps, than the
// period holds), and its cost. Reads as the vector of decodes.
struct DecodeResult {
    std::vector<Decode> decodes;
    bool cut_short = false;
    // What the period cost: the frames demodulated and decoded, at every
    // position and drift rate tried (a few hundred in noise or a busy band).
    int frames = 0;
    // Frames of message types skedtone does not read, each payload once.
    std::vector<UnreadFrame> unread;

    std::size_t size() const { return decodes.size(); }
    bool empty() const { return decodes.empty(); }
    const Decode& operator[](std::size_t i) const { return decodes[i]; }
    Decode& operator[](std::size_t i) { return decodes[i]; }
    auto begin() const { return decodes.begin(); }
    auto end() const { return decodes.end(); }
    auto begin() { return decodes.begin(); }
    auto end() { return decodes.end(); }
};

// A decoder for one mode: its FFTW plans, buffers and working memory, made
// once and used for any number of periods. Each thread needs its own; any
// number may be made, used and dropped on different threads at once.
class Decoder {
public:
    explicit Decoder(const Mode& mode);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    const Mode& mode() const;

    // Every transmission in `samples` (one receive period at RECEIVE_RATE,
    // its first sample the start of the period; shorter input is taken as
    // followed by silence, longer input is cut at the period's end, samples
    // that are NaN or infinite are taken as silence), sorted
    // by frequency. Time offsets from -2 to +2.5 s are searched for FT8, -1
    // to +2 s for FT4. Throws std::invalid_argument for a mycall or dxcall
    // that is_a_priori_call refuses, a dxcall without a mycall, or a budget
    // that is negative or not a number.
    DecodeResult decode(std::span<const float> samples, const DecodeOptions& options);
    // The same for samples at `rate`, 8000 to 192000 Hz (MIN_INPUT_RATE to
    // MAX_INPUT_RATE; std::invalid_argument for another), brought to the
    // receive rate first by resample_to_receive_rate.
    DecodeResult decode(std::span<const float> samples, int rate, const DecodeOptions& options);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same with a decoder made for the one call.
DecodeResult decode_period(std::span<const float> samples, const Mode& mode, const DecodeOptions& options);

}  // namespace skedtone
