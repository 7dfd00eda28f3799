// The decoder on receive periods built the way skedtone-sim builds them.

#include "channel/channel.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "decoder/decoder.hpp"
#include "decoder/period_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stdexcept>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace skedtone {
namespace {

constexpr double NOISE = 0.02;

struct Station {
    const char* message;
    double frequency;
    double dt;
    double snr;
};

// A period with `stations` at their SNRs against noise of deviation NOISE,
// the noise itself added only with a seed (0: none, as a clean pipe).
std::vector<float> period_of(const Mode& mode, const std::vector<Station>& stations, std::uint64_t seed)
{
    std::vector<float> period(period_sample_count(mode, RECEIVE_RATE), 0.0f);
    if (seed != 0) {
        NoiseSource source;
        start_noise(source, seed);
        add_gaussian_noise(source, period, NOISE);
    }
    std::vector<float> scratch(place_scratch_size(mode, RECEIVE_RATE));
    for (const Station& s : stations) {
        Payload77 payload;
        EXPECT_EQ(encode_message_text(payload, s.message), PackResult::Packed) << s.message;
        EXPECT_EQ(place_transmission(period, payload, mode, s.frequency, s.dt, s.snr, NOISE, RECEIVE_RATE, scratch),
                  PlaceResult::Ok);
    }
    return period;
}

// Three stations spread over the band, their frequencies moved with each
// period's seed, for the tables of weak decodes.
std::vector<Station> three_stations(std::uint64_t seed, double snr)
{
    const auto moved = static_cast<double>(seed);
    return {
        {"CQ Q1ABC FN42", 500.0 + moved, 0.1, snr},
        {"Q9XYZ Q1ABC -15", 1300.0 - moved, 0.4, snr},
        {"Q2DEF Q9XYZ R+02", 2100.0 + 0.5 * moved, -0.2, snr},
    };
}

// A period with `stations` sent through `propagation` against noise of
// deviation NOISE, each station's fading seeded from the period's `seed`.
std::vector<float> propagated_period_of(const Mode& mode, const std::vector<Station>& stations,
                                        const Propagation& propagation, std::uint64_t seed)
{
    std::vector<float> period(period_sample_count(mode, RECEIVE_RATE), 0.0f);
    NoiseSource source;
    start_noise(source, seed);
    add_gaussian_noise(source, period, NOISE);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        Payload77 payload;
        EXPECT_EQ(encode_message_text(payload, stations[i].message), PackResult::Packed);
        ToneSequence tones{};
        make_tones(mode.id, payload, tones);
        NoiseSource fading;
        start_noise(fading, seed * 10 + i);
        EXPECT_EQ(place_propagated_signal(period, first_sample(stations[i].dt, RECEIVE_RATE),
                                          std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), mode,
                                          static_cast<float>(stations[i].frequency),
                                          static_cast<float>(signal_amplitude(stations[i].snr, NOISE, RECEIVE_RATE)),
                                          RECEIVE_RATE, propagation, fading),
                  PlaceResult::Ok);
    }
    return period;
}

const Decode* find(std::span<const Decode> decodes, const char* text)
{
    for (const Decode& d : decodes) {
        if (std::strcmp(d.text.data(), text) == 0) return &d;
    }
    return nullptr;
}

// Round trips at a few SNRs, with fixed seeds; looser than the benchmark,
// which measures the rates over many periods.
TEST(Decoder, DecodesSimulatedPeriodsOfBothModes)
{
    struct Case {
        const Mode& mode;
        double snr;
    };
    for (const Case& c : {Case{FT8_MODE, -8.0}, Case{FT8_MODE, -16.0}, Case{FT4_MODE, -6.0}, Case{FT4_MODE, -12.0}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.snr) + " dB");
        const std::vector<Station> stations = {
            {"CQ Q1ABC FN42", 612.5, 0.2, c.snr},
            {"Q9XYZ Q1ABC -15", 1433.0, -0.1, c.snr},
            {"<Q9XYZ> QJ4/Q1ABC RR73", 2291.7, 0.4, c.snr},
        };
        const auto decodes = decode_period(period_of(c.mode, stations, 11), c.mode, DecodeOptions{});
        ASSERT_EQ(decodes.size(), 3u);
        const char* received[] = {"CQ Q1ABC FN42", "Q9XYZ Q1ABC -15", "<...> QJ4/Q1ABC RR73"};
        for (std::size_t i = 0; i < 3; ++i) {
            const Decode& d = decodes[i];  // sorted by frequency
            EXPECT_STREQ(d.text.data(), received[i]);
            EXPECT_NEAR(d.frequency, stations[i].frequency, 1.0);
            EXPECT_NEAR(d.dt, stations[i].dt, 0.02);
            EXPECT_NEAR(d.snr, c.snr, 1.0);
            EXPECT_EQ(d.tones.size(), static_cast<std::size_t>(c.mode.tone_count));
        }
    }
}

// Anywhere in time and frequency: early, late, cut by the period's start,
// between the bins, to the ends of each mode's window of time (FT8 -2 to
// +2.5 s, FT4 -1 to +2 s); a strong signal's start to 2 ms.
TEST(Decoder, FindsSignalsAtAnyOffset)
{
    struct Case {
        const Mode& mode;
        std::vector<Station> stations;
        double dt_within;
    };
    const Case cases[] = {
        {FT8_MODE,
         {{"CQ Q1ABC FN42", 203.3, -1.9, -10.0},
          {"Q1ABC Q9XYZ R-10", 977.77, 2.4, -10.0},
          {"TNX ALL 73 GL", 1704.2, -0.73, -10.0},
          {"CQ DX Q2DEF JN58", 2950.6, 1.05, -10.0}},
         0.03},
        {FT4_MODE,
         {{"CQ Q1ABC FN42", 412.3, -0.9, -6.0},
          {"Q1ABC Q9XYZ R-10", 1177.7, 1.9, -6.0},
          {"TNX ALL 73 GL", 1904.2, 0.37, -6.0},
          {"CQ DX Q2DEF JN58", 2650.6, 1.05, -6.0}},
         0.03},
        {FT8_MODE,
         {{"CQ Q1ABC FN42", 503.3, -1.234, 10.0},
          {"Q1ABC Q9XYZ R-10", 1277.7, 0.517, 10.0},
          {"TNX ALL 73 GL", 2004.2, 1.893, 10.0}},
         0.002},
        {FT4_MODE,
         {{"CQ Q1ABC FN42", 503.3, -0.617, 10.0},
          {"Q1ABC Q9XYZ R-10", 1277.7, 0.273, 10.0},
          {"TNX ALL 73 GL", 2004.2, 1.441, 10.0}},
         0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.stations[0].snr) + " dB");
        const auto decodes = decode_period(period_of(c.mode, c.stations, 5), c.mode, DecodeOptions{});
        for (const Station& s : c.stations) {
            const Decode* d = find(decodes, s.message);
            ASSERT_NE(d, nullptr) << s.message;
            EXPECT_NEAR(d->frequency, s.frequency, 1.0) << s.message;
            EXPECT_NEAR(d->dt, s.dt, c.dt_within) << s.message;
        }
        EXPECT_EQ(decodes.size(), c.stations.size());
    }
    const std::vector<Station>& stations = cases[0].stations;

    // --low and --high bound the search.
    DecodeOptions narrow;
    narrow.low = 900.0f;
    narrow.high = 1800.0f;
    const auto bounded = decode_period(period_of(FT8_MODE, stations, 5), FT8_MODE, narrow);
    ASSERT_EQ(bounded.size(), 2u);
    EXPECT_STREQ(bounded[0].text.data(), "Q1ABC Q9XYZ R-10");
}

// A weak signal 30 Hz from a strong one decodes once the strong one is
// subtracted.
TEST(Decoder, SubtractionUncoversAWeakSignalBesideAStrongOne)
{
    const std::vector<Station> stations = {
        {"CQ Q1ABC FN42", 1500.0, 0.1, 10.0},
        {"Q9XYZ Q1ABC R-12", 1530.0, 0.3, -12.0},
    };
    const auto decodes = decode_period(period_of(FT8_MODE, stations, 3), FT8_MODE, DecodeOptions{});
    const Decode* weak = find(decodes, "Q9XYZ Q1ABC R-12");
    ASSERT_NE(weak, nullptr);
    EXPECT_GT(weak->pass, 1) << "found only after the strong signal was taken out";
    ASSERT_NE(find(decodes, "CQ Q1ABC FN42"), nullptr);
    EXPECT_EQ(decodes.size(), 2u);
}

// A band full of stations, 85 Hz apart from -12 to +10 dB: each is found
// and reported at its level. Before the strong ones are taken out, the
// band's floor lies far above the noise (FT4's 30 signals cover it), and a
// weak signal's power taken against that floor came out up to 3.6 dB low.
TEST(Decoder, ReportsEveryStationOfABusyBandAtItsLevel)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        std::vector<std::string> messages;
        std::vector<Station> stations;
        for (int i = 0; i < 30; ++i) {
            messages.push_back("CQ Q" + std::to_string(i % 10) + "A" + static_cast<char>('A' + i % 26) + "C FN42");
        }
        for (int i = 0; i < 30; ++i) {
            stations.push_back({messages[static_cast<std::size_t>(i)].c_str(), 250.0 + 85.0 * i + 7.0 * (i % 3),
                                0.1 * (i % 7) - 0.2, -12.0 + 22.0 * ((i * 7) % 30) / 29.0});
        }
        const auto decodes = decode_period(period_of(*mode, stations, 11), *mode, DecodeOptions{});
        EXPECT_EQ(decodes.size(), stations.size());
        for (const Station& st : stations) {
            const Decode* d = find(decodes, st.message);
            ASSERT_NE(d, nullptr) << st.message;
            EXPECT_NEAR(d->snr, st.snr, 1.0) << st.message;
        }
    }
}

// A transmitter whose frequency drifts by 4 Hz over the period (0.54 of a
// tone over the transmission) is decoded, and reported at its frequency in
// the transmission's middle, its drift and its SNR.
TEST(Decoder, MeasuresAndFollowsADriftingSignal)
{
    // Weak enough that the candidate's drift must be taken out before
    // demodulation: without it this period does not decode.
    std::vector<float> period = period_of(FT8_MODE, {}, 2);
    Payload77 payload;
    ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC R-12"), PackResult::Packed);
    ToneSequence tones{};
    make_tones(ModeId::FT8, payload, tones);
    Propagation drifting;
    drifting.drift = 4.0;
    NoiseSource fading;
    start_noise(fading, 1);
    ASSERT_EQ(place_propagated_signal(period, first_sample(0.2, RECEIVE_RATE), std::span(tones).first(FT8_TONE_COUNT),
                                      FT8_MODE, 1300.0f, static_cast<float>(signal_amplitude(-19.0, NOISE, RECEIVE_RATE)),
                                      RECEIVE_RATE, drifting, fading),
              PlaceResult::Ok);
    const auto decodes = decode_period(period, FT8_MODE, DecodeOptions{});
    ASSERT_EQ(decodes.size(), 1u);
    EXPECT_STREQ(decodes[0].text.data(), "Q9XYZ Q1ABC R-12");
    EXPECT_NEAR(decodes[0].frequency, 1300.0, 0.1);
    EXPECT_NEAR(decodes[0].drift, 4.0, 0.5);
    EXPECT_NEAR(decodes[0].snr, -19.0, 1.0);
}

// A station that says its calls hears its partner's report where the
// message could not be decoded without them; the decode is marked, and
// reported as accurately as any. Nothing is found for calls the message
// does not carry, nor in noise.
TEST(Decoder, APrioriDecodesAWeakReportOnlyWithTheCalls)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const double snr = mode->id == ModeId::FT8 ? -24.0 : -20.0;
        const std::vector<Station> stations = {{"K1ABC W9XYZ R-19", 1234.5, 0.3, snr}};
        const std::vector<float> period = period_of(*mode, stations, 3);
        EXPECT_TRUE(decode_period(period, *mode, DecodeOptions{}).empty());

        DecodeOptions qso;
        qso.mycall = "K1ABC";
        qso.dxcall = "W9XYZ";
        const auto decodes = decode_period(period, *mode, qso);
        ASSERT_EQ(decodes.size(), 1u);
        EXPECT_STREQ(decodes[0].text.data(), "K1ABC W9XYZ R-19");
        EXPECT_TRUE(decodes[0].a_priori);
        EXPECT_NEAR(decodes[0].frequency, 1234.5, 0.5);
        EXPECT_NEAR(decodes[0].dt, 0.3, 0.03);
        EXPECT_NEAR(decodes[0].snr, snr, 2.0);

        DecodeOptions others = qso;
        others.dxcall = "Q9XYZ";
        EXPECT_TRUE(decode_period(period, *mode, others).empty());
        EXPECT_TRUE(decode_period(period_of(*mode, {}, 1), *mode, qso).empty());
    }
    // Nor in what users feed besides: a clean pipe, whose silence around
    // the signal holds no noise, and the other mode.
    DecodeOptions qso;
    qso.mycall = "K1ABC";
    qso.dxcall = "W9XYZ";
    const auto clean = decode_period(period_of(FT8_MODE, {{"K1ABC W9XYZ 73", 1500.0, 0.0, 0.0}}, 0), FT8_MODE, qso);
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_FALSE(clean[0].a_priori);
    const std::vector<Station> ft4 = {{"K1ABC W9XYZ -05", 700.0, 0.2, 0.0}, {"W9XYZ K1ABC R-09", 1900.0, 0.4, -10.0}};
    EXPECT_TRUE(decode_period(period_of(FT4_MODE, ft4, 4), FT8_MODE, qso).empty());

    // Nor where a frame does not hold noise throughout, as the statistics
    // of expected messages assume: FT4 periods read as FT8 (the 7.5 s
    // period falls silent within the frames), noise that stops within a
    // frame. Each invented a report before that was checked.
    DecodeOptions station;
    station.mycall = "Q9XYZ";
    station.dxcall = "Q1ABC";
    const std::vector<Station> ft4_pair = {{"Q1ABC Q9XYZ R-10", 1441.61, -0.03, -8.95},
                                           {"Q6PQR Q7STU IO91", 2054.39, 0.16, -7.50}};
    const std::vector<Station> ft4_three = {{"CQ DX Q3GHI JN58", 2062.75, 0.46, -14.70},
                                            {"Q4JKL Q5MNO -07", 2175.48, 0.25, -1.54},
                                            {"Q4JKL Q5MNO -07", 581.05, 0.72, -7.22}};
    EXPECT_TRUE(decode_period(period_of(FT4_MODE, ft4_pair, 154), FT8_MODE, station).empty());
    EXPECT_TRUE(decode_period(period_of(FT4_MODE, ft4_three, 142), FT8_MODE, station).empty());
    const std::vector<float> noise = period_of(FT8_MODE, {}, 533);
    EXPECT_TRUE(decode_period(std::span(noise).first(109560), FT8_MODE, station).empty());

    DecodeOptions compound;
    compound.mycall = "K1ABC/P";
    EXPECT_THROW(decode_period(std::vector<float>(100), FT8_MODE, compound), std::invalid_argument);
    DecodeOptions partner_only;
    partner_only.dxcall = "W9XYZ";
    EXPECT_THROW(decode_period(std::vector<float>(100), FT8_MODE, partner_only), std::invalid_argument);
}

// With the calls, candidates weaker than the plain passes take are tried
// for what the station expects alone, not by every plain means too: noise
// costs about 3.3 times the frames it costs without the calls (5.5 when
// they were tried plainly as well), and decoding with the calls stays
// decoding without them plus the a priori decodes.
TEST(Decoder, WithTheCallsWeakCandidatesAreTriedOnlyForWhatIsExpected)
{
    DecodeOptions qso;
    qso.mycall = "K1ABC";
    qso.dxcall = "W9XYZ";
    Decoder decoder(FT8_MODE);
    for (const std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<float> noise = period_of(FT8_MODE, {}, seed);
        const DecodeResult plain = decoder.decode(noise, DecodeOptions{});
        const DecodeResult with_calls = decoder.decode(noise, qso);
        EXPECT_TRUE(with_calls.empty());
        EXPECT_LE(with_calls.frames, 4 * plain.frames) << "without the calls: " << plain.frames;
    }
}

TEST(Decoder, FindsNothingInNoiseOrSilence)
{
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        EXPECT_TRUE(decode_period(period_of(FT8_MODE, {}, seed), FT8_MODE, DecodeOptions{}).empty()) << seed;
        EXPECT_TRUE(decode_period(period_of(FT4_MODE, {}, seed), FT4_MODE, DecodeOptions{}).empty()) << seed;
    }
    EXPECT_TRUE(decode_period(std::vector<float>(), FT8_MODE, DecodeOptions{}).empty());
    // Samples that are not numbers are silence; the rest still decodes.
    std::vector<float> spoilt = period_of(FT8_MODE, {{"CQ Q1ABC FN42", 1500.0, 0.1, -5.0}}, 2);
    for (std::size_t i = 0; i < spoilt.size(); i += 997) spoilt[i] = i % 2 ? NAN : INFINITY;
    const auto decodes = decode_period(spoilt, FT8_MODE, DecodeOptions{});
    ASSERT_EQ(decodes.size(), 1u);
    EXPECT_STREQ(decodes[0].text.data(), "CQ Q1ABC FN42");
    EXPECT_TRUE(decode_period(std::vector<float>(1000, 0.0f), FT4_MODE, DecodeOptions{}).empty());
}

// Near the threshold, with fixed seeds: most signals decode, and nothing
// that was not sent.
TEST(Decoder, NearTheThresholdDecodesWithoutInventing)
{
    struct Case {
        const Mode& mode;
        double snr;
        std::uint64_t seed;
    };
    for (const Case& c : {Case{FT8_MODE, -19.0, 21}, Case{FT8_MODE, -19.0, 22}, Case{FT4_MODE, -15.0, 23}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " seed " + std::to_string(c.seed));
        const std::vector<Station> stations = {
            {"CQ Q1ABC FN42", 500.0, 0.1, c.snr},
            {"Q9XYZ Q1ABC -15", 1300.0, 0.4, c.snr},
            {"Q2DEF Q9XYZ R+02", 2100.0, -0.2, c.snr},
        };
        const auto decodes = decode_period(period_of(c.mode, stations, c.seed), c.mode, DecodeOptions{});
        int found = 0;
        for (const Station& s : stations) found += find(decodes, s.message) != nullptr;
        EXPECT_GE(found, 2);
        EXPECT_EQ(decodes.size(), static_cast<std::size_t>(found)) << "a decode that was not sent";
    }
}

// Where the sync symbols' power alone places a frame only to a fraction of
// the spacing and of a symbol, with fixed seeds (at these SNRs about half
// the signals decode): decoded from the phase the sent tones share over the
// frame, and measured on all their tones again, to a tenth of a hertz and a
// few milliseconds, as the subtraction needs them. FT4's few sync symbols
// place it worst: placed again on every symbol and tried around there, 15
// of its 24 decode (13 with the decoder of three rounds ago, 10 where the
// sync symbols alone placed it, though tried around there as well). At
// -22 dB, below FT8's 50% point, ordered statistics started from the soft
// decisions over the whole frame, where its phase holds, decode what those
// over three symbols do not, and the grid around the refined position
// where the whole frame stands out what the position missed (46 of 96; 38
// without the grid, 30 without either). FT8 at -21.5 dB: 14 of 24, 10
// without the grid. FT4 at -18 dB: 39 of 72 (when the last pass did not yet
// decode in full on the grid), where half the signals' sync scores are too
// low for ordered statistics but their whole frame's coherence is not (33
// without that), and a grid of a hertz and a sample either way out to four
// finds the position their sync missed (36 with a grid of 2 Hz and a sample
// out to one). Now the last pass decodes in full where on that grid the
// whole frame stands out most, and keeps more candidates: 47 of 72 and 79
// of 144 (42 and 73 without the grid's best position, 45 and 77 with the
// candidates of the other passes).
TEST(Decoder, BelowTheSyncsReachDecodesAndMeasuresOnThePhase)
{
    struct Case {
        const Mode& mode;
        double snr;
        std::uint64_t first_seed;
        std::uint64_t periods;
        int at_least;  // of three a period
    };
    for (const Case& c :
         {Case{FT8_MODE, -21.5, 41, 8, 12}, Case{FT4_MODE, -17.5, 41, 8, 11}, Case{FT8_MODE, -22.0, 61, 32, 43},
          Case{FT4_MODE, -18.0, 101, 24, 46}, Case{FT4_MODE, -18.0, 201, 48, 78}}) {
        SCOPED_TRACE(c.mode.name);
        SCOPED_TRACE(c.snr);
        int found = 0;
        for (std::uint64_t seed = c.first_seed; seed < c.first_seed + c.periods; ++seed) {
            const std::vector<Station> stations = three_stations(seed, c.snr);
            const auto decodes = decode_period(period_of(c.mode, stations, seed), c.mode, DecodeOptions{});
            for (const Decode& d : decodes) {
                const auto sent = std::find_if(stations.begin(), stations.end(),
                                               [&](const Station& s) { return std::strcmp(s.message, d.text.data()) == 0; });
                ASSERT_NE(sent, stations.end()) << "not sent: " << d.text.data();
                ++found;
                EXPECT_NEAR(d.frequency, sent->frequency, 0.1) << d.text.data();
                EXPECT_NEAR(d.dt, sent->dt, 0.005) << d.text.data();
                EXPECT_NEAR(d.snr, c.snr, 2.0) << d.text.data();
            }
        }
        EXPECT_GE(found, c.at_least);
    }
}

// Through CCIR fading, where the phase holds over a few symbols only, with
// fixed seeds: the three-symbol soft decisions, for belief propagation and
// for ordered statistics after the whole-frame ones, decode what those of
// each symbol alone cannot: at -18.5 dB (moderate) 16 of 24, 11 with
// ordered statistics started from each symbol's when it decoded 15; at
// -19 dB (poor) 25 of 72 (20 before the last chance tried every drift
// rate, 16 without the three-symbol ones). A drift of 4 Hz per period at
// -21 dB often raises the sync power too little to be taken out at once;
// the last chance tries it, first the drift that the whole frame measures,
// then every rate, and the last pass tries candidates below the sync that
// ordered statistics need at the rates not tried yet; where the whole
// frame stands out, the grid around the refined position is tried at each
// rate: 88 of 96, 84 without the grid (and, when it decoded 77, 74 without
// the candidates below that sync, 69 with the measured rates alone, 63 with
// the sync tones' estimate alone, 59 where it tried the frame only as it
// came). FT4 in poor fading at -15 dB, where its last chance tries the
// drift rates too: 46 of 72 (24 without, when it decoded 30; 33 without
// ordered statistics from the local soft decisions). Ordered statistics
// from each symbol's powers alone, where the phase turns within a few
// symbols (Rayleigh, 2 Hz, -17 dB): 52 of 72, 33 without; from the local
// soft decisions, where it holds for a second or so: FT8 (Rayleigh, 0.5
// Hz, -19.5 dB) 29 of 72, 24 without; FT4 (moderate, -15.5 dB) 49, 36
// without. Last, FT8's from the local soft decisions against the adjacent
// symbols alone: at 0.5 Hz 34 of 72 (30 without), at 1 Hz and -19 dB 31
// (28 without).
TEST(Decoder, DecodesThroughFadingAndDrift)
{
    struct Case {
        const Mode& mode;
        const char* channel;  // nullptr: no fading
        double drift;         // Hz per period
        double snr;
        std::uint64_t first_seed;
        std::uint64_t periods;
        int at_least;  // of three a period
    };
    for (const Case& c : {Case{FT8_MODE, "moderate", 0.0, -18.5, 51, 8, 13},
                          Case{FT8_MODE, "poor", 0.0, -19.0, 81, 24, 22},
                          Case{FT8_MODE, nullptr, 4.0, -21.0, 21, 32, 86},
                          Case{FT4_MODE, "poor", 0.0, -15.0, 81, 24, 40},
                          Case{FT8_MODE, "rayleigh:2", 0.0, -17.0, 101, 24, 46},
                          Case{FT8_MODE, "rayleigh:0.5", 0.0, -19.5, 131, 24, 31},
                          Case{FT8_MODE, "rayleigh:1", 0.0, -19.0, 201, 24, 29},
                          Case{FT4_MODE, "moderate", 0.0, -15.5, 161, 24, 45}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " " + (c.channel != nullptr ? c.channel : "drift"));
        Propagation propagation = c.channel != nullptr ? *propagation_preset(c.channel) : Propagation{};
        propagation.drift = c.drift;
        int found = 0;
        for (std::uint64_t seed = c.first_seed; seed < c.first_seed + c.periods; ++seed) {
            const std::vector<Station> stations = three_stations(seed, c.snr);
            const auto decodes = decode_period(propagated_period_of(c.mode, stations, propagation, seed), c.mode,
                                               DecodeOptions{});
            for (const Decode& d : decodes) {
                ASSERT_TRUE(std::any_of(stations.begin(), stations.end(),
                                        [&](const Station& s) { return std::strcmp(s.message, d.text.data()) == 0; }))
                    << "not sent: " << d.text.data();
            }
            found += static_cast<int>(decodes.size());
        }
        EXPECT_GE(found, c.at_least);
    }
}

// An FT4 period read as FT8, with the calls whose messages it holds: the
// FT8 frame's second half is silence, where noise's statistics that the
// message search relies on do not hold. Nothing is decoded, a priori or
// otherwise (the search found "Q9XYZ Q1ABC +30" in the second of these
// periods where it was let look at a frame that falls silent).
TEST(Decoder, APrioriFindsNothingWhereTheFrameFallsSilent)
{
    DecodeOptions station;
    station.mycall = "Q9XYZ";
    station.dxcall = "Q1ABC";
    for (std::uint64_t seed = 13; seed <= 15; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Station> stations = {{"Q9XYZ Q1ABC -15", 700.0 + static_cast<double>(seed), 0.2, -5.0},
                                               {"Q9XYZ Q1ABC RR73", 1500.0, 0.1, -5.0},
                                               {"CQ Q1ABC FN42", 2200.0 - static_cast<double>(seed), 0.3, -5.0}};
        const auto decodes = decode_period(period_of(FT4_MODE, stations, seed), FT8_MODE, station);
        for (const Decode& d : decodes) ADD_FAILURE() << "decoded: " << d.text.data();
    }
}

// Where fading turns the phase within a symbol or two (Rayleigh, 2 Hz),
// belief propagation on each symbol's powers decodes in the first pass
// what the three-symbol soft decisions cannot, and ordered statistics need
// not find it later: FT8 at -14 dB, 34 of 36 in the first pass (18 without
// the powers, the rest left to the last pass).
TEST(Decoder, InFastFadingEachSymbolsPowersDecodeInTheFirstPass)
{
    const Propagation propagation = *propagation_preset("rayleigh:2");
    int first_pass = 0;
    for (std::uint64_t seed = 500; seed < 512; ++seed) {
        const auto decodes = decode_period(propagated_period_of(FT8_MODE, three_stations(seed, -14.0), propagation, seed),
                                           FT8_MODE, DecodeOptions{});
        for (const Decode& d : decodes) {
            first_pass += d.pass == 1 && d.method == DecodeMethod::BeliefPropagation ? 1 : 0;
        }
    }
    EXPECT_GE(first_pass, 30);
}

// A fading signal's SNR is its mean power over the transmission, as
// skedtone-sim sets it. A fit over the whole transmission, or over windows
// of several symbols, finds only the mean of the turning amplitude, below
// that power: these decodes were reported 1.5 to 5.5 dB low in CCIR
// moderate fading, 2 to 10 dB low in Rayleigh fading of 2 Hz.
TEST(Decoder, ReportsAFadingSignalsMeanPower)
{
    struct Case {
        const Mode& mode;
        const char* channel;
        double snr;
    };
    for (const Case& c : {Case{FT8_MODE, "moderate", -10.0}, Case{FT8_MODE, "rayleigh:2", -10.0},
                          Case{FT8_MODE, "rayleigh:2", 10.0}, Case{FT4_MODE, "moderate", -8.0},
                          Case{FT4_MODE, "rayleigh:2", -8.0}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " " + c.channel + " " + std::to_string(c.snr));
        int reported = 0;
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            const auto decodes = decode_period(
                propagated_period_of(c.mode, three_stations(seed, c.snr), *propagation_preset(c.channel), seed), c.mode,
                DecodeOptions{});
            for (const Decode& d : decodes) {
                EXPECT_NEAR(d.snr, c.snr, 1.5) << d.text.data();
                ++reported;
            }
        }
        EXPECT_GE(reported, 10);
    }
}

// What users feed besides periods of noise: a clean signal with no noise at
// all, the other mode, a stretch shorter than a period, a sweep. Nothing may
// be decoded that was not sent.
TEST(Decoder, InventsNothingFromWhatUsersFeed)
{
    const std::vector<Station> ft8 = {{"CQ Q1ABC FN42", 1000.0, 0.2, 5.0}, {"Q9XYZ Q1ABC 73", 2000.0, 0.0, -5.0}};
    const std::vector<Station> ft4 = {{"CQ Q1ABC FN42", 800.0, 0.3, 5.0}, {"Q9XYZ Q1ABC 73", 1900.0, 0.1, -5.0}};
    const auto only_sent = [](const DecodeResult& decodes, const std::vector<Station>& sent) {
        for (const Decode& d : decodes) {
            const bool was_sent = std::any_of(sent.begin(), sent.end(),
                                              [&](const Station& s) { return std::strcmp(s.message, d.text.data()) == 0; });
            if (!was_sent) return ::testing::AssertionFailure() << "invented \"" << d.text.data() << "\"";
        }
        return ::testing::AssertionSuccess();
    };
    // A clean pipe: each signal decodes, alone.
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        const auto& stations = mode == &FT8_MODE ? ft8 : ft4;
        const auto decodes = decode_period(period_of(*mode, stations, 0), *mode, DecodeOptions{});
        EXPECT_TRUE(only_sent(decodes, stations)) << mode->name;
        EXPECT_EQ(decodes.size(), 2u) << mode->name;
    }
    // The other mode: nothing.
    EXPECT_TRUE(decode_period(period_of(FT4_MODE, ft4, 31), FT8_MODE, DecodeOptions{}).empty());
    EXPECT_TRUE(decode_period(period_of(FT8_MODE, ft8, 32), FT4_MODE, DecodeOptions{}).empty());
    // Short: 2.5 s of noise, and the first 4 s of a period with signals.
    const std::vector<float> noise = period_of(FT8_MODE, {}, 33);
    EXPECT_TRUE(decode_period(std::span(noise).first(30000), FT8_MODE, DecodeOptions{}).empty());
    const std::vector<float> busy = period_of(FT8_MODE, ft8, 34);
    EXPECT_TRUE(only_sent(decode_period(std::span(busy).first(48000), FT8_MODE, DecodeOptions{}), ft8));
    // A sine sweep from 300 to 2800 Hz over the period.
    std::vector<float> sweep(period_sample_count(FT8_MODE, RECEIVE_RATE));
    double phase = 0.0;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const double frequency = 300.0 + 2500.0 * static_cast<double>(i) / static_cast<double>(sweep.size());
        phase += 2.0 * M_PI * frequency / RECEIVE_RATE;
        sweep[i] = static_cast<float>(0.3 * std::sin(phase));
    }
    EXPECT_TRUE(decode_period(sweep, FT8_MODE, DecodeOptions{}).empty());
}

// One decoder per thread, made, used for several periods and dropped while
// the others work, gives each thread what a single decoder gives. Run under
// ThreadSanitizer too, where a shared plan or buffer would show.
TEST(Decoder, DecodersOnSeveralThreadsAgreeWithOne)
{
    struct Work {
        const Mode* mode;
        std::vector<float> period;
        std::vector<std::string> expected;
    };
    std::vector<Work> work;
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        for (const std::uint64_t seed : {21u, 22u}) {
            Work w{mode, period_of(*mode, {{"CQ Q1ABC FN42", 800.0, 0.1, -6.0}, {"Q9XYZ Q1ABC R-07", 1900.0, 0.3, -9.0}},
                                   seed), {}};
            for (const Decode& d : decode_period(w.period, *mode, DecodeOptions{})) w.expected.push_back(d.text.data());
            ASSERT_EQ(w.expected.size(), 2u);
            work.push_back(std::move(w));
        }
    }
    constexpr int THREADS = 4;
    std::vector<std::vector<std::vector<std::string>>> results(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Each thread its own mode first, so that plans are made on
            // several threads at once.
            for (std::size_t i = 0; i < work.size(); ++i) {
                const Work& w = work[(i + static_cast<std::size_t>(t)) % work.size()];
                Decoder decoder(*w.mode);
                std::vector<std::string> texts;
                for (const Decode& d : decoder.decode(w.period, DecodeOptions{})) texts.push_back(d.text.data());
                results[static_cast<std::size_t>(t)].push_back(std::move(texts));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        for (std::size_t i = 0; i < work.size(); ++i) {
            EXPECT_EQ(results[static_cast<std::size_t>(t)][i], work[(i + static_cast<std::size_t>(t)) % work.size()].expected)
                << "thread " << t << ", period " << i;
        }
    }
}

// The i-th FT4 period of a stream, holding `samples`.
CutPeriod ft4_period(int i, const std::vector<float>& samples)
{
    CutPeriod period;
    period.start = i * 7'500'000;
    period.samples = samples;
    period.covered = samples.size();
    return period;
}

// Periods decoded on several threads come out in the order they went in,
// each with what one decoder finds in it, however long each takes.
TEST(PeriodQueue, DeliversEveryPeriodInOrder)
{
    const std::vector<float> busy = period_of(FT4_MODE, {{"CQ Q1ABC FN42", 800.0, 0.1, -5.0},
                                                         {"Q9XYZ Q1ABC R-07", 1900.0, 0.3, -8.0}}, 41);
    const std::vector<float> quiet = period_of(FT4_MODE, {}, 42);
    const auto expected = decode_period(busy, FT4_MODE, DecodeOptions{});
    ASSERT_EQ(expected.size(), 2u);
    std::vector<UtcMicros> starts;
    std::vector<std::size_t> counts;
    {
        PeriodQueue queue(FT4_MODE, DecodeOptions{}, 3, [&](const CutPeriod& period, const DecodeResult& decodes) {
            starts.push_back(period.start);
            counts.push_back(decodes.size());
            if (!decodes.empty()) {
                EXPECT_EQ(decodes[1].frequency, expected[1].frequency);
            }
        });
        for (int i = 0; i < 7; ++i) queue.submit(ft4_period(i, i % 3 == 0 ? busy : quiet));  // slow ones among fast ones
    }  // waits for every period
    EXPECT_EQ(starts, (std::vector<UtcMicros>{0, 7'500'000, 15'000'000, 22'500'000, 30'000'000, 37'500'000, 45'000'000}));
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 0, 0, 2, 0, 0, 2}));
}

// Each delivery comes with the tag its period was submitted with, in the
// periods' order whatever order the decodes finish in.
TEST(PeriodQueue, HandsBackEachPeriodsTag)
{
    const std::vector<float> busy = period_of(FT4_MODE, {{"CQ Q1ABC FN42", 800.0, 0.1, -5.0}}, 41);
    const std::vector<float> quiet = period_of(FT4_MODE, {}, 42);
    std::vector<std::pair<UtcMicros, PeriodQueue::Tag>> delivered;
    {
        PeriodQueue queue(FT4_MODE, DecodeOptions{}, 3,
                          PeriodQueue::TaggedDeliver([&](const CutPeriod& period, const DecodeResult&, PeriodQueue::Tag tag) {
                              delivered.emplace_back(period.start, tag);
                          }));
        for (int i = 0; i < 6; ++i) queue.submit(ft4_period(i, i % 2 == 0 ? busy : quiet), FT4_MODE, 100 + 7 * i);
    }
    ASSERT_EQ(delivered.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)].first, i * UtcMicros{7'500'000});
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)].second, static_cast<PeriodQueue::Tag>(100 + 7 * i));
    }
}

// A live receiver's budget, asked of each period as its decode begins:
// one that has none left is cut short, the others decode in full.
TEST(PeriodQueue, GivesEachPeriodTheBudgetAskedForIt)
{
    const std::vector<float> busy = period_of(FT4_MODE, {{"CQ Q1ABC FN42", 800.0, 0.1, -5.0},
                                                         {"Q9XYZ Q1ABC R-07", 1900.0, 0.3, -8.0}}, 41);
    std::vector<bool> cut;
    std::vector<std::size_t> counts;
    {
        PeriodQueue queue(FT4_MODE, DecodeOptions{}, 2, [&](const CutPeriod&, const DecodeResult& decodes) {
            cut.push_back(decodes.cut_short);
            counts.push_back(decodes.size());
        });
        queue.set_budget([](const CutPeriod& period) { return period.start == 7'500'000 ? 1e-9 : 100.0; });
        for (int i = 0; i < 3; ++i) queue.submit(ft4_period(i, busy));
    }
    EXPECT_EQ(cut, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(counts[0], 2u);
    EXPECT_LT(counts[1], 2u);
    EXPECT_EQ(counts[2], 2u);
}

// Options asked of each period as its decode begins: a partner's call
// given for one period decodes their weak reply there a priori, and not in
// the periods around it.
TEST(PeriodQueue, GivesEachPeriodTheOptionsAskedForIt)
{
    const std::vector<float> weak = period_of(FT8_MODE, {{"K1ABC W9XYZ R-19", 1234.0, 0.3, -24.0},
                                                         {"CQ Q1ABC FN42", 600.0, 0.1, -5.0}}, 2);
    ASSERT_EQ(decode_period(weak, FT8_MODE, DecodeOptions{}).size(), 1u);
    std::vector<std::vector<std::string>> heard;
    {
        PeriodQueue queue(FT8_MODE, DecodeOptions{}, 2, [&](const CutPeriod&, const DecodeResult& decodes) {
            std::vector<std::string> texts;
            for (const Decode& d : decodes) texts.push_back(d.text.data());
            heard.push_back(texts);
        });
        queue.set_options([](const CutPeriod& period) {
            DecodeOptions options;
            if (period.start == 15'000'000) {
                options.mycall = "K1ABC";
                options.dxcall = "W9XYZ";
            }
            return options;
        });
        for (int i = 0; i < 3; ++i) {
            CutPeriod period;
            period.start = i * 15'000'000;
            period.samples = weak;
            period.covered = weak.size();
            queue.submit(std::move(period));
        }
    }
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], std::vector<std::string>{"CQ Q1ABC FN42"});
    EXPECT_EQ(heard[1], (std::vector<std::string>{"CQ Q1ABC FN42", "K1ABC W9XYZ R-19"}));
    EXPECT_EQ(heard[2], std::vector<std::string>{"CQ Q1ABC FN42"});
}

// A delivery or a budget that throws stops the queue: the periods before
// it are delivered, none after it, the exception comes out of submit or
// drain on the caller's thread, and the queue still closes.
TEST(PeriodQueue, HandsAnExceptionInItsWorkToTheCaller)
{
    const std::vector<float> quiet = period_of(FT4_MODE, {}, 42);
    for (const bool in_delivery : {true, false}) {
        SCOPED_TRACE(in_delivery ? "delivery" : "budget");
        std::vector<UtcMicros> delivered;
        bool thrown = false;
        {
            PeriodQueue queue(FT4_MODE, DecodeOptions{}, 2, [&](const CutPeriod& period, const DecodeResult&) {
                if (in_delivery && period.start == 7'500'000) throw std::runtime_error("disk full");
                delivered.push_back(period.start);
            });
            if (!in_delivery) {
                queue.set_budget([](const CutPeriod& period) {
                    if (period.start == 7'500'000) throw std::runtime_error("disk full");
                    return 100.0;
                });
            }
            try {
                for (int i = 0; i < 6; ++i) queue.submit(ft4_period(i, quiet));
                queue.drain();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk full");
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(delivered, std::vector<UtcMicros>{0});
    }
}

// A reader far faster than the decoders is held back: with two jobs, at
// most four periods wait or are in work, and submit() blocks while the
// first delivery is held, until it is let go (a day-long file is never
// read ahead into memory).
TEST(PeriodQueue, SubmitBlocksBeyondTwiceTheJobs)
{
    const std::vector<float> quiet = period_of(FT4_MODE, {}, 42);
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
    std::atomic<int> submitted{0};
    std::atomic<int> delivered{0};
    {
        PeriodQueue queue(FT4_MODE, DecodeOptions{}, 2, [&](const CutPeriod&, const DecodeResult&) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return let_go; });
            ++delivered;
        });
        std::thread reader([&] {
            for (int i = 0; i < 8; ++i) {
                queue.submit(ft4_period(i, quiet));
                ++submitted;
            }
        });
        // However long it is given, the reader gets no further than the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(submitted, 4);
        EXPECT_EQ(delivered, 0);
        {
            const std::lock_guard lock(mutex);
            let_go = true;
        }
        changed.notify_all();
        reader.join();
    }
    EXPECT_EQ(submitted, 8);
    EXPECT_EQ(delivered, 8);
}

// A clean pipe's floor is its signals' own rounding, which in 16 bits leaves
// distortion products as coherent as a signal: a transmission 50 dB over
// that floor, far below the 60 dB that says so by the signal alone, is
// taken as clean too: it costs no more than three times the frames of one
// at full level (two and a half; four and a half when only the signal's
// strength said so), and nothing is decoded a priori in it.
TEST(Decoder, SixteenBitRoundingIsAFloorOfNoNoise)
{
    const auto rounded = [](std::vector<float> period) {
        for (float& v : period) v = std::round(v * 32768.0f) / 32768.0f;
        return period;
    };
    // About 100 and 30000 steps of 16 bits.
    const double quiet = 20.0 * std::log10(100.0 / 32768.0 / signal_amplitude(0.0, NOISE, RECEIVE_RATE));
    const double loud = 20.0 * std::log10(30000.0 / 32768.0 / signal_amplitude(0.0, NOISE, RECEIVE_RATE));
    DecodeOptions qso;
    qso.mycall = "Q9XYZ";
    qso.dxcall = "Q1ABC";
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        Decoder decoder(*mode);
        const auto frames_at = [&](double snr) {
            const DecodeResult result = decoder.decode(rounded(period_of(*mode, {{"CQ Q1ABC FN42", 1200.0, 0.3, snr}}, 0)), qso);
            EXPECT_EQ(result.size(), 1u);
            if (!result.empty()) {
                EXPECT_FALSE(result[0].a_priori);
            }
            return result.frames;
        };
        const int at_full_level = frames_at(loud);
        EXPECT_LE(frames_at(quiet), 3 * at_full_level) << "at full level: " << at_full_level;
    }
}

// A decoder used again gives for each period what a new one gives: nothing
// of one period stays behind for the next.
TEST(Decoder, ReusedDecoderKeepsNothingBetweenPeriods)
{
    Decoder decoder(FT8_MODE);
    const std::vector<float> busy = period_of(FT8_MODE, {{"CQ Q1ABC FN42", 800.0, 0.1, 5.0}}, 31);
    const std::vector<float> quiet = period_of(FT8_MODE, {{"Q9XYZ Q1ABC 73", 1200.0, -0.2, -12.0}}, 32);
    const auto first = decoder.decode(busy, DecodeOptions{});
    const auto second = decoder.decode(quiet, DecodeOptions{});
    const auto fresh = decode_period(quiet, FT8_MODE, DecodeOptions{});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_STREQ(second[0].text.data(), "Q9XYZ Q1ABC 73");
    EXPECT_EQ(second[0].frequency, fresh[0].frequency);
    EXPECT_EQ(second[0].snr, fresh[0].snr);
    EXPECT_EQ(second[0].dt, fresh[0].dt);
}

// What the band throws at a receiver besides stations, added to a period.
enum class Interference { None, StaticCrash, Sweep, Clicks, EndsEarly, OtherMode, ClippedCarriers };

void add_interference(std::vector<float>& period, Interference kind, std::uint64_t seed)
{
    NoiseSource source;
    start_noise(source, seed);
    switch (kind) {
    case Interference::None: break;
    case Interference::StaticCrash: {
        // 2 s of noise 26 dB over the band's, from 3 s into the period.
        const auto from = static_cast<std::ptrdiff_t>(3 * RECEIVE_RATE);
        std::span<float> crash(period.begin() + from, static_cast<std::size_t>(2 * RECEIVE_RATE));
        add_gaussian_noise(source, crash, 20.0 * NOISE);
        break;
    }
    case Interference::Sweep: {
        // A sine 24 dB over the noise sweeping 300-2800 Hz every 4 s.
        double phase = 0.0;
        for (std::size_t i = 0; i < period.size(); ++i) {
            const double t = std::fmod(static_cast<double>(i) / RECEIVE_RATE, 4.0);
            phase += 2.0 * M_PI * (300.0 + 2500.0 * t / 4.0) / RECEIVE_RATE;
            period[i] += static_cast<float>(15.0 * NOISE * std::sin(phase));
        }
        break;
    }
    case Interference::Clicks:
        // A 5 ms click 40 dB over the noise every 0.7 s, as of an electric fence.
        for (std::size_t at = 1000; at + 60 < period.size(); at += 8400) {
            std::span<float> click(period.begin() + static_cast<std::ptrdiff_t>(at), 60);
            add_gaussian_noise(source, click, 100.0 * NOISE);
        }
        break;
    case Interference::ClippedCarriers: {
        // Eight strong steady carriers overdriven 12 dB past the clip,
        // 34 dB over the noise: their intermodulation fills the band with
        // steady lines.
        const double carriers[][2] = {{412.0, 0.3}, {733.5, 1.1}, {1018.0, 2.0}, {1290.0, 0.7},
                                      {1555.5, 2.9}, {1872.0, 1.6}, {2240.0, 0.2}, {2611.0, 2.4}};
        const double clip = 50.0 * NOISE;
        const double drive = clip * 4.0 / 8.0;
        for (std::size_t i = 0; i < period.size(); ++i) {
            double sum = 0.0;
            for (const auto& [hz, phase] : carriers) sum += std::sin(2.0 * M_PI * hz * static_cast<double>(i) / RECEIVE_RATE + phase);
            period[i] += static_cast<float>(std::clamp(drive * sum, -clip, clip));
        }
        break;
    }
    case Interference::EndsEarly:
        // The input stops 40% into the period: digital silence after it.
        std::fill(period.begin() + static_cast<std::ptrdiff_t>(period.size() * 2 / 5), period.end(), 0.0f);
        break;
    case Interference::OtherMode: {
        // Ten strong stations of the other mode, 250 Hz apart, period after
        // period of theirs (the receiver set to the wrong mode).
        const bool ft8 = period.size() == period_sample_count(FT8_MODE, RECEIVE_RATE);
        std::vector<Station> stations;
        for (int k = 0; k < 10; ++k) {
            stations.push_back({k % 2 == 0 ? "CQ Q1ABC FN42" : "Q9XYZ Q1ABC -15", 350.0 + 250.0 * k, 0.1 * (k % 4),
                                2.0 * (k % 5)});
        }
        const std::vector<float> theirs = period_of(ft8 ? FT4_MODE : FT8_MODE, stations, 0);
        for (std::size_t i = 0; i < period.size(); ++i) period[i] += theirs[i % theirs.size()];
        break;
    }
    }
}

// A quick look (weak_signals off, one pass: no grid, no last pass) finds
// the strong signals and nothing a full decode does not, and in FT4's noise
// alone (what a file of FT8 that holds nothing is read as) tries a fraction
// of its frames: what telling the user of the other mode's stations needs.
// (FT8's noise takes the first pass's frames alone either way.)
TEST(Decoder, AQuickLookFindsThePlainSignals)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const double weak = mode == &FT8_MODE ? -21.0 : -17.5;
        std::vector<Station> stations;
        for (int k = 0; k < 8; ++k) {
            stations.push_back({k % 2 == 0 ? "CQ Q1ABC FN42" : "Q9XYZ Q1ABC -15", 400.0 + 280.0 * k, 0.1 * (k % 3),
                                k < 2 ? -4.0 : weak});
        }
        DecodeOptions look;
        look.passes = 1;
        look.weak_signals = false;
        Decoder decoder(*mode);
        const std::vector<float> period = period_of(*mode, stations, 41);
        const DecodeResult full = decoder.decode(period, DecodeOptions{});
        const DecodeResult quick = decoder.decode(period, look);
        std::set<long> found;
        for (const Decode& d : full) found.insert(std::lround(d.frequency));
        std::set<long> plain;
        for (const Decode& d : quick) plain.insert(std::lround(d.frequency));
        EXPECT_TRUE(plain.contains(400) && plain.contains(680));
        EXPECT_TRUE(std::includes(found.begin(), found.end(), plain.begin(), plain.end()));
        const std::vector<float> noise = period_of(*mode, {}, 42);
        const DecodeResult full_noise = decoder.decode(noise, DecodeOptions{});
        const DecodeResult quick_noise = decoder.decode(noise, look);
        EXPECT_TRUE(quick_noise.empty());
        if (mode == &FT4_MODE) {
            EXPECT_LT(quick_noise.frames * 2, full_noise.frames) << "full: " << full_noise.frames;
        }
        // Nor does it try the grid where lines lend candidates the
        // coherence of weak frames.
        std::vector<float> lines = noise;
        add_interference(lines, Interference::ClippedCarriers, 43);
        EXPECT_LE(decoder.decode(lines, look).frames, quick_noise.frames + 10) << "noise: " << quick_noise.frames;
    }
}

// A clock that moves a millisecond each time the decoder looks at it: the
// looks count the candidates it tried, and a budget runs out after so many.
struct CountingClock {
    int looks = 0;
    DecodeClock clock()
    {
        return [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(++looks); };
    }
};

// Bursts of noise, sweeps, clicks, another mode's stations and the steady
// lines of clipped carriers lend candidates of noise the sync scores (and
// the lines, the whole-frame coherence) of signals: the decoder tries no more
// of them than in noise alone, and no harder, decodes nothing in them, and
// the stations beneath bursts and clicks come through.
TEST(Decoder, InterferenceCostsNoMoreCandidatesThanNoise)
{
    struct Case {
        const Mode& mode;
        Interference kind;
        const char* name;
    };
    const Case cases[] = {
        {FT8_MODE, Interference::StaticCrash, "FT8 static crash"}, {FT8_MODE, Interference::Sweep, "FT8 sweep"},
        {FT8_MODE, Interference::Clicks, "FT8 clicks"},            {FT4_MODE, Interference::StaticCrash, "FT4 static crash"},
        {FT4_MODE, Interference::Sweep, "FT4 sweep"},              {FT4_MODE, Interference::Clicks, "FT4 clicks"},
        {FT8_MODE, Interference::EndsEarly, "FT8 input ending early"},
        {FT4_MODE, Interference::EndsEarly, "FT4 input ending early"},
        {FT8_MODE, Interference::OtherMode, "FT4 stations read as FT8"},
        {FT4_MODE, Interference::OtherMode, "FT8 stations read as FT4"},
        {FT8_MODE, Interference::ClippedCarriers, "FT8 clipped carriers"},
        {FT4_MODE, Interference::ClippedCarriers, "FT4 clipped carriers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder(c.mode);
        const auto looks_at = [&](const std::vector<Station>& stations, Interference kind, DecodeResult& result) {
            std::vector<float> period = period_of(c.mode, stations, 31);
            add_interference(period, kind, 32);
            CountingClock counting;
            DecodeOptions options;
            options.budget = 1e6;
            options.clock = counting.clock();
            result = decoder.decode(period, options);
            EXPECT_FALSE(result.cut_short);
            return counting.looks;
        };
        DecodeResult result;
        const int noise = looks_at({}, Interference::None, result);
        const int noise_frames = result.frames;
        const int interfered = looks_at({}, c.kind, result);
        EXPECT_LE(interfered, noise + noise / 4 + 10) << "noise alone: " << noise;
        // Nor tries them harder: the grid around them, or every drift rate.
        // (Another mode's stations, every one a real signal, take it 2.4
        // times as many frames as noise, where a busy period of its own
        // mode takes more; 15 times when their strength alone opens the
        // grid. Clipped carriers' lines, where a few spread over all of a
        // frame's tones as a weak signal's do, take FT4 three times as many;
        // 24 times when every frame on a line opened the grid.)
        const int frame_bound = c.kind == Interference::OtherMode         ? 3 * noise_frames
                                : c.kind == Interference::ClippedCarriers ? 4 * noise_frames
                                                                          : 2 * noise_frames + 50;
        EXPECT_LE(result.frames, frame_bound) << "noise alone: " << noise_frames;
        EXPECT_TRUE(result.empty()) << result[0].text.data();
        // (A sweep 24 dB over the noise takes every candidate's place, as it
        // always has, and so do the lines 34 dB over it: stations beneath
        // them are not looked for.)
        if (c.kind == Interference::Sweep || c.kind == Interference::EndsEarly || c.kind == Interference::OtherMode ||
            c.kind == Interference::ClippedCarriers) {
            continue;
        }
        // A crash over 2 of FT4's 5 s leaves too little of a -10 dB frame.
        const double snr = &c.mode == &FT4_MODE ? -6.0 : -10.0;
        const std::vector<Station> stations = {{"CQ Q1ABC FN42", 1012.5, 0.2, snr}, {"Q9XYZ Q1ABC -15", 2233.0, 0.6, snr}};
        looks_at(stations, c.kind, result);
        ASSERT_EQ(result.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_STREQ(result[i].text.data(), stations[i].message);
            EXPECT_NEAR(result[i].dt, stations[i].dt, 0.02);
        }
    }
}

// The deadline, on a clock that moves a millisecond a look: a budget of a
// few looks ends the decode with the strongest stations found, marked cut
// short; none ends it never.
TEST(Decoder, ABudgetCutsTheDecodeShortWithTheStrongestFound)
{
    std::vector<Station> stations;
    for (int k = 0; k < 20; ++k) {
        stations.push_back({k % 2 == 0 ? "CQ Q1ABC FN42" : "Q9XYZ Q1ABC -15", 300.0 + 120.0 * k, 0.1 * (k % 5),
                            k < 5 ? -4.0 : -16.0});
    }
    const std::vector<float> period = period_of(FT8_MODE, stations, 41);
    Decoder decoder(FT8_MODE);
    const DecodeResult whole = decoder.decode(period, DecodeOptions{});
    EXPECT_FALSE(whole.cut_short);
    ASSERT_EQ(whole.size(), 20u);

    CountingClock counting;
    DecodeOptions options;
    options.budget = 0.008;  // eight looks after the deadline is set
    options.clock = counting.clock();
    const DecodeResult cut = decoder.decode(period, options);
    EXPECT_TRUE(cut.cut_short);
    EXPECT_EQ(counting.looks, 9);
    EXPECT_LT(cut.size(), 9u);
    // The candidates that sync best come first: most of the strong stations,
    // each as the whole decode has it.
    EXPECT_GE(std::count_if(cut.begin(), cut.end(), [](const Decode& d) { return d.snr > -8.0; }), 3);
    for (const Decode& d : cut) {
        const auto same = std::find_if(whole.begin(), whole.end(), [&](const Decode& w) { return std::fabs(w.frequency - d.frequency) < 0.5; });
        ASSERT_NE(same, whole.end());
        EXPECT_EQ(same->payload, d.payload);
    }

    options.budget = -1.0;
    EXPECT_THROW(decoder.decode(period, options), std::invalid_argument);
    options.budget = std::nan("");
    EXPECT_THROW(decoder.decode(period, options), std::invalid_argument);
}

// The band is checked by the decoder itself, not only by its programs: a
// tone 0 searched past 5500 Hz would read spectrogram bins the receive rate
// does not have.
TEST(Decoder, RefusesABandItCannotSearch)
{
    Decoder decoder(FT8_MODE);
    const std::vector<float> period(period_sample_count(FT8_MODE, RECEIVE_RATE));
    const float nan = std::nanf("");
    for (const auto& [low, high] : {std::pair{-1.0f, 3000.0f}, std::pair{3000.0f, 3000.0f}, std::pair{3000.0f, 200.0f},
                                   std::pair{200.0f, 5500.5f}, std::pair{200.0f, 12000.0f}, std::pair{nan, 3000.0f},
                                   std::pair{200.0f, nan}}) {
        DecodeOptions options;
        options.low = low;
        options.high = high;
        EXPECT_THROW(decoder.decode(period, options), std::invalid_argument) << low << " " << high;
    }
    DecodeOptions widest;
    widest.low = 0.0f;
    widest.high = MAX_BAND_HZ;
    EXPECT_TRUE(decoder.decode(period, widest).empty());
}

}  // namespace
}  // namespace skedtone
