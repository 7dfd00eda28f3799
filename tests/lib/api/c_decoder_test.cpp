// The decoder's C interface: what it decodes, and every argument it refuses.

#include "api/skedtone_decoder.h"

#include "channel/channel.hpp"
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using namespace skedtone;

// One transmission to mix into a test period: the message in plain text, its frequency in Hz, its
// time offset in seconds and its signal-to-noise ratio in dB. ft8_period hands these to
// place_transmission unchanged, so the tests can compare decoded values with them directly.
struct Station {
    const char* message;
    double frequency, dt, snr;
};

// An FT8 period with `stations` in noise from `seed`, at `rate`.
std::vector<float> ft8_period(std::initializer_list<Station> stations, std::uint64_t seed, int rate = RECEIVE_RATE)
{
    // A full period whatever the stations cover: 15 s is 180000 samples at the receive rate of
    // 12000 Hz and 720000 at 48000 Hz.
    std::vector<float> period(period_sample_count(FT8_MODE, rate), 0.0f);
    NoiseSource noise;
    start_noise(noise, seed);
    // The noise level given here must be the 0.02 passed to place_transmission below, since each
    // station's SNR is set against it. Changing one alone would shift the strength of every
    // station.
    add_gaussian_noise(noise, period, 0.02);
    // One scratch buffer, sized for the mode and rate, serves all the stations in turn.
    std::vector<float> scratch(place_scratch_size(FT8_MODE, rate));
    for (const Station& s : stations) {
        Payload77 payload;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns a vector.
        EXPECT_EQ(encode_message_text(payload, s.message), PackResult::Packed);
        EXPECT_EQ(place_transmission(period, payload, FT8_MODE, s.frequency, s.dt, s.snr, 0.02, rate, scratch),
                  PlaceResult::Ok);
    }
    return period;
}

// Three stations at -10 dB.
std::vector<float> three_stations()
{
    // The stations stand at least 600 Hz apart, so they do not overlap and a narrower band can
    // single one out. They are listed by rising frequency, the order in which the tests expect the
    // decodes. The fixed seed gives the same noise on every run.
    return ft8_period({{"CQ Q1ABC FN42", 700.0, 0.1, -10.0},
                       {"Q9XYZ Q1ABC -15", 1300.0, 0.1, -10.0},
                       {"TNX ALL 73 GL", 2200.0, 0.1, -10.0}},
                      5);
}

// Decodes one period three times with one decoder: into an ample array, into an array of one
// entry, and over a narrower band. This shows that a call which reports a short array leaves the
// decoder usable.
TEST(CDecoder, DecodesAPeriodAndSaysWhenTheArrayIsShort)
{
    skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT8);
    ASSERT_NE(decoder, nullptr);
    const std::vector<float> period = three_stations();
    skedtone_decode decodes[SKEDTONE_MAX_DECODES];
    size_t count = 0;
    ASSERT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200.0f, 3000.0f, decodes,
                                      SKEDTONE_MAX_DECODES, &count),
              SKEDTONE_OK);
    // Fatal, because the entries read below are filled only if three were found.
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(decodes[0].message, "CQ Q1ABC FN42");
    EXPECT_STREQ(decodes[2].message, "TNX ALL 73 GL");
    // Half a hertz is less than a tenth of FT8's tone spacing, 48000 / 7680 = 6.25 Hz.
    EXPECT_NEAR(decodes[1].frequency, 1300.0, 0.5);
    EXPECT_NEAR(decodes[1].dt, 0.1, 0.02);
    EXPECT_NEAR(decodes[1].snr, -10.0, 1.5);
    Payload77 payload;
    ASSERT_EQ(encode_message_text(payload, "Q9XYZ Q1ABC -15"), PackResult::Packed);
    // The payload must be the very bytes that packing the same text gives, so the text and the
    // bits of an entry agree.
    EXPECT_EQ(std::memcmp(decodes[1].payload, payload.data(), payload.size()), 0);

    // One entry for three: the first written, the count of all, and the
    // call says so. The same decoder serves again.
    skedtone_decode one[1];
    // Cleared so that the 3 left by the first call cannot satisfy the check on this one.
    count = 0;
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200.0f, 3000.0f, one, 1, &count),
              SKEDTONE_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(one[0].message, "CQ Q1ABC FN42");
    // The band narrowed to one station.
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 1000.0f, 1500.0f, decodes,
                                      SKEDTONE_MAX_DECODES, &count),
              SKEDTONE_OK);
    // Of 700, 1300 and 2200 Hz only 1300 lies between 1000 and 1500, so the middle station becomes
    // the first entry.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(decodes[0].message, "Q9XYZ Q1ABC -15");
    skedtone_decoder_free(decoder);
}

// With the station's calls, a report too weak to decode without them,
// marked; the calls stay until set again.
TEST(CDecoder, DecodesWithTheStationsCalls)
{
    skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT8);
    ASSERT_NE(decoder, nullptr);
    const std::vector<float> period = ft8_period({{"K1ABC W9XYZ R-19", 1234.5, 0.3, -24.0}}, 3);
    skedtone_decode decodes[4];
    // Starts at a value no decode here would give, so the 0 expected below must have been written
    // by the call.
    size_t count = 99;
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 4, &count), SKEDTONE_OK);
    EXPECT_EQ(count, 0u);
    // The station's own call comes first and the other station's second, the order in which they
    // stand in the message to be found.
    ASSERT_EQ(skedtone_decoder_set_calls(decoder, "K1ABC", "W9XYZ"), SKEDTONE_OK);
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 4, &count), SKEDTONE_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(decodes[0].message, "K1ABC W9XYZ R-19");
    EXPECT_EQ(decodes[0].a_priori, 1);
    // Refused calls leave them as they were; none clears them.
    EXPECT_EQ(skedtone_decoder_set_calls(decoder, "K1ABC/P", nullptr), SKEDTONE_BAD_CALL);
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 4, &count), SKEDTONE_OK);
    EXPECT_EQ(count, 1u);
    // A null pointer and an empty string both stand for no call; one of each is passed here. The
    // same period then gives nothing again.
    EXPECT_EQ(skedtone_decoder_set_calls(decoder, nullptr, ""), SKEDTONE_OK);
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 4, &count), SKEDTONE_OK);
    EXPECT_EQ(count, 0u);
    skedtone_decoder_free(decoder);
}

// A budget far too short for a period: the decode returns what it found,
// and says it was cut short until a decode with time enough.
TEST(CDecoder, SaysWhenTheBudgetCutADecodeShort)
{
    skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT8);
    ASSERT_NE(decoder, nullptr);
    // A decoder that has not decoded yet reports no cut.
    EXPECT_EQ(skedtone_decoder_cut_short(decoder), 0);
    const std::vector<float> period = three_stations();
    skedtone_decode decodes[8];
    size_t count = 0;
    ASSERT_EQ(skedtone_decoder_set_budget(decoder, 1e-6), SKEDTONE_OK);
    // Running out of time is no error: the result is still SKEDTONE_OK, and only
    // skedtone_decoder_cut_short tells the difference.
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 8, &count), SKEDTONE_OK);
    EXPECT_EQ(skedtone_decoder_cut_short(decoder), 1);
    // Only an upper bound, as how many stations are found within a microsecond depends on the
    // machine.
    EXPECT_LT(count, 3u);
    // NaN needs its own case because every ordered comparison with it is false, so a test for
    // "less than 0" alone would let it through.
    for (const double bad : {-1.0, static_cast<double>(NAN)}) {
        EXPECT_EQ(skedtone_decoder_set_budget(decoder, bad), SKEDTONE_BAD_BUDGET) << bad;
    }
    EXPECT_STREQ(skedtone_result_text(SKEDTONE_BAD_BUDGET), "a time budget must be 0 or more seconds");
    EXPECT_EQ(skedtone_decoder_set_budget(nullptr, 1.0), SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_decoder_cut_short(nullptr), 0);
    // Zero lifts the limit instead of allowing no time: the next decode finds all three stations
    // and resets the flag.
    ASSERT_EQ(skedtone_decoder_set_budget(decoder, 0.0), SKEDTONE_OK);
    EXPECT_EQ(skedtone_decoder_decode(decoder, period.data(), period.size(), 200, 3000, decodes, 8, &count), SKEDTONE_OK);
    EXPECT_EQ(skedtone_decoder_cut_short(decoder), 0);
    EXPECT_EQ(count, 3u);
    skedtone_decoder_free(decoder);
}

// Goes through the interface's refusals one argument at a time, with the rest of the call valid,
// so that each result can come only from the argument under test. It ends with empty input, which
// is accepted.
TEST(CDecoder, RefusesWhatItCannotUse)
{
    EXPECT_EQ(skedtone_decoder_new(static_cast<skedtone_mode>(7)), nullptr);
    skedtone_decoder_free(nullptr);
    // 7.5 s at 12000 samples per second. A value that names no mode gives 0, as the next check
    // shows.
    EXPECT_EQ(skedtone_period_sample_count(SKEDTONE_FT4), 90000u);
    EXPECT_EQ(skedtone_period_sample_count(static_cast<skedtone_mode>(-1)), 0u);
    // 2026-12-16T17:30:52.6Z is in the FT4 period from 17:30:52.5 and the
    // FT8 period from 17:30:45.
    const int64_t time = 1797442252600000;
    // Times are microseconds since the Unix epoch, and a period starts at a whole multiple of its
    // length. The time here is 0.1 s past a multiple of 7.5 s and 7.6 s past a multiple of 15 s.
    EXPECT_EQ(skedtone_period_start(SKEDTONE_FT4, time), 1797442252500000);
    EXPECT_EQ(skedtone_period_start(SKEDTONE_FT8, time), 1797442245000000);

    skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT4);
    ASSERT_NE(decoder, nullptr);
    std::vector<float> silence(100, 0.0f);
    skedtone_decode decodes[4];
    size_t count = 99;
    EXPECT_EQ(skedtone_decoder_decode(nullptr, silence.data(), silence.size(), 200, 3000, decodes, 4, &count),
              SKEDTONE_NULL_POINTER);
    // A null sample pointer is refused because the count is 100; with a count of 0 it is accepted
    // further down.
    EXPECT_EQ(skedtone_decoder_decode(decoder, nullptr, 100, 200, 3000, decodes, 4, &count), SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_decoder_decode(decoder, silence.data(), silence.size(), 200, 3000, nullptr, 4, &count),
              SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_decoder_decode(decoder, silence.data(), silence.size(), 200, 3000, decodes, 4, nullptr),
              SKEDTONE_NULL_POINTER);
    // In turn: the limits reversed, a low limit below 0, a high limit above 5500 Hz, and NaN. The
    // first element spells out std::pair because the braced ones after it take their type from it.
    for (const auto& [low, high] : {std::pair{3000.0f, 200.0f}, {-1.0f, 3000.0f}, {200.0f, 6000.0f}, {NAN, 3000.0f}}) {
        EXPECT_EQ(skedtone_decoder_decode(decoder, silence.data(), silence.size(), low, high, decodes, 4, &count),
                  SKEDTONE_BAD_BAND)
            << low << " " << high;
    }
    EXPECT_STREQ(skedtone_result_text(SKEDTONE_BAD_BAND), "band out of range (0 <= low < high <= 5500 Hz)");
    EXPECT_EQ(skedtone_decoder_set_calls(nullptr, "K1ABC", nullptr), SKEDTONE_NULL_POINTER);
    // In turn: a call with a suffix, a word that is no call as the other station's, the other
    // station's call without one's own, and a word that is not a call.
    for (const auto& [mine, theirs] : {std::pair{"K1ABC/R", ""}, {"K1ABC", "CQ"}, {"", "W9XYZ"}, {"HELLO", nullptr}}) {
        EXPECT_EQ(skedtone_decoder_set_calls(decoder, mine, theirs), SKEDTONE_BAD_CALL) << mine << " " << (theirs ? theirs : "NULL");
    }
    EXPECT_STREQ(skedtone_result_text(SKEDTONE_BAD_CALL), "not a standard call without /P or /R");
    EXPECT_STREQ(skedtone_result_text(SKEDTONE_INTERNAL_ERROR), "internal error (please report it)");
    // No samples, or silence: a period with nothing in it.
    EXPECT_EQ(skedtone_decoder_decode(decoder, nullptr, 0, 200, 3000, decodes, 4, &count), SKEDTONE_OK);
    EXPECT_EQ(count, 0u);
    // The array may be null when its capacity is 0. The 100 samples are also far fewer than the
    // 90000 of an FT4 period, which is no error.
    EXPECT_EQ(skedtone_decoder_decode(decoder, silence.data(), silence.size(), 200, 3000, nullptr, 0, &count),
              SKEDTONE_OK);
    EXPECT_EQ(count, 0u);
    skedtone_decoder_free(decoder);
}

// A period recorded at another rate decodes as the same period at the
// receive rate does; a rate outside 8000-192000 Hz is refused.
TEST(CDecoder, DecodesAPeriodAtAnyRate)
{
    const int rate = 48000;
    const std::vector<float> period =
        ft8_period({{"CQ Q1ABC FN42", 700.0, 0.1, -10.0}, {"TNX ALL 73 GL", 2200.0, 0.1, -10.0}}, 5, rate);
    skedtone_decoder* decoder = skedtone_decoder_new(SKEDTONE_FT8);
    ASSERT_NE(decoder, nullptr);
    skedtone_decode decodes[8];
    size_t count = 0;
    ASSERT_EQ(skedtone_decoder_decode_at(decoder, period.data(), period.size(), rate, 200, 3000, decodes, 8, &count),
              SKEDTONE_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(decodes[0].message, "CQ Q1ABC FN42");
    EXPECT_NEAR(decodes[0].frequency, 700.0, 0.5);
    // Resampling must not shift the signal in time: 0.01 s is 480 samples at 48000 Hz.
    EXPECT_NEAR(decodes[0].dt, 0.1, 0.01);
    EXPECT_STREQ(decodes[1].message, "TNX ALL 73 GL");
    // 7999 and 192001 lie just outside the two limits, so a limit that is off by one shows up.
    for (const int wrong : {0, 7999, 192001, -48000}) {
        EXPECT_EQ(skedtone_decoder_decode_at(decoder, period.data(), period.size(), wrong, 200, 3000, decodes, 8, &count),
                  SKEDTONE_BAD_RATE)
            << wrong;
    }
    EXPECT_STREQ(skedtone_result_text(SKEDTONE_BAD_RATE), "sample rate out of range (8000-192000 Hz)");
    skedtone_decoder_free(decoder);
}

// A stream cut into periods through the C interface: blocks of any size,
// a first period covered in part, each period decoded as the whole.
TEST(CCutter, CutsAStreamIntoPeriodsOnTheGrid)
{
    // 17:30:07.5: the stream begins half way into the period from 17:30:00.
    const int64_t minute = 1797442200000000;
    skedtone_cutter* cutter = skedtone_cutter_new(SKEDTONE_FT8, minute + 7500000);
    ASSERT_NE(cutter, nullptr);
    const std::vector<float> period = three_stations();
    std::vector<float> stream(period.begin() + 90000, period.end());  // the first period's second half
    stream.insert(stream.end(), period.begin(), period.end());         // a whole one
    stream.insert(stream.end(), period.begin(), period.begin() + 1000);
    const size_t length = skedtone_period_sample_count(SKEDTONE_FT8);
    std::vector<float> taken(length);
    int64_t start = 0;
    size_t covered = 0;
    std::vector<std::pair<int64_t, size_t>> periods;
    // 777 divides none of the period lengths, so blocks straddle the boundaries. The block from
    // sample 89355 gives its first 645 samples to the first period and the other 132 to the
    // second.
    for (size_t at = 0; at < stream.size(); at += 777) {
        ASSERT_EQ(skedtone_cutter_push(cutter, stream.data() + at, std::min<size_t>(777, stream.size() - at)), SKEDTONE_OK);
        // Drained after every push, until no completed period is left to take.
        while (skedtone_cutter_take(cutter, taken.data(), taken.size(), &start, &covered) == SKEDTONE_OK) {
            periods.push_back({start, covered});
            if (covered == length) {
                // Exact equality: the cutter passes samples through unchanged.
                EXPECT_EQ(taken, period);
            }
        }
    }
    // The last 1000 samples are held back at this point; a period that is only partly filled at
    // its end comes out once the cutter is finished.
    EXPECT_EQ(skedtone_cutter_take(cutter, taken.data(), taken.size(), &start, &covered), SKEDTONE_FINISHED);
    EXPECT_EQ(skedtone_cutter_finish(cutter), SKEDTONE_OK);
    EXPECT_EQ(skedtone_cutter_push(cutter, stream.data(), 1), SKEDTONE_FINISHED);
    // The room needed is a whole period, even though only 1000 samples are covered. The refusal
    // does not consume the period, which the next call still takes.
    EXPECT_EQ(skedtone_cutter_take(cutter, taken.data(), length - 1, &start, &covered), SKEDTONE_BUFFER_TOO_SMALL);
    ASSERT_EQ(skedtone_cutter_take(cutter, taken.data(), taken.size(), &start, &covered), SKEDTONE_OK);
    periods.push_back({start, covered});
    // Starts lie on the 15 s grid, so the first is the minute itself and not the 7.5 s at which
    // the stream began; its 90000 samples are the half that was covered.
    const std::vector<std::pair<int64_t, size_t>> expected = {
        {minute, 90000}, {minute + 15000000, length}, {minute + 30000000, 1000}};
    EXPECT_EQ(periods, expected);

    EXPECT_EQ(skedtone_cutter_new(static_cast<skedtone_mode>(7), 0), nullptr);
    EXPECT_EQ(skedtone_cutter_push(nullptr, stream.data(), 1), SKEDTONE_NULL_POINTER);
    // The cutter is already finished, yet the null pointer is what gets reported: that check comes
    // before the one for a finished cutter.
    EXPECT_EQ(skedtone_cutter_push(cutter, nullptr, 1), SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_cutter_take(cutter, nullptr, 1, &start, &covered), SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_cutter_take(cutter, taken.data(), taken.size(), nullptr, &covered), SKEDTONE_NULL_POINTER);
    EXPECT_EQ(skedtone_cutter_finish(nullptr), SKEDTONE_NULL_POINTER);
    skedtone_cutter_free(cutter);
    skedtone_cutter_free(nullptr);
}

}  // namespace
