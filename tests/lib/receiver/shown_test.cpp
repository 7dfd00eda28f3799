#include "receiver/shown.hpp"

#include "message/message.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace skedtone {
namespace {

constexpr UtcMicros PERIOD = 1'797'442'200'000'000;  // 2026-12-16T17:30:00Z

Decode decode_of(const char* text, double frequency = 1500.0, double snr = -7.46)
{
    Decode d;
    EXPECT_EQ(encode_message_text(d.payload, text), PackResult::Packed) << text;
    MessageText unpacked{};
    EXPECT_EQ(unpack_message(d.payload, unpacked), UnpackResult::Unpacked);
    d.text = unpacked;
    d.frequency = frequency;
    d.snr = snr;
    d.dt = 0.234;
    return d;
}

DecodeResult period_of(std::vector<Decode> decodes)
{
    DecodeResult result;
    result.decodes = std::move(decodes);
    return result;
}

std::vector<std::string> texts(const std::vector<ShownDecode>& shown)
{
    std::vector<std::string> out;
    for (const ShownDecode& s : shown) out.push_back(std::string(s.text.data()) + (s.from_table ? " *" : ""));
    return out;
}

// A hashed call is shown by name once the receiver has heard it in full: in
// the same period (whatever the order of its decodes) or an earlier one,
// and never by a receiver that has not.
TEST(ShownPeriod, FillsInHashedCallsHeardInThisPeriodOrBefore)
{
    HeardCalls heard;
    EXPECT_EQ(texts(show_period(PERIOD, period_of({decode_of("W9XYZ <PJ4/K1ABC> RR73"), decode_of("CQ PJ4/K1ABC")}),
                                heard)),
              (std::vector<std::string>{"W9XYZ <PJ4/K1ABC> RR73 *", "CQ PJ4/K1ABC"}));
    EXPECT_EQ(texts(show_period(PERIOD + 15'000'000, period_of({decode_of("<PJ4/K1ABC> W9XYZ")}), heard)),
              (std::vector<std::string>{"<PJ4/K1ABC> W9XYZ *"}));
    HeardCalls other;
    EXPECT_EQ(texts(show_period(PERIOD, period_of({decode_of("W9XYZ <PJ4/K1ABC> RR73")}), other)),
              (std::vector<std::string>{"W9XYZ <...> RR73"}));
}

// The one JSON form of a decode: its keys in their order, snr in whole dB
// as the log line gives it, and the band named by the tuning, by the radio
// frequency, or null outside the bands.
TEST(DecodeJson, KeysInOrderSnrInWholeDbAndTheBandAsTuned)
{
    HeardCalls heard;
    const std::vector<ShownDecode> shown = show_period(PERIOD, period_of({decode_of("CQ K1ABC FN42", 1234.56)}), heard);
    ASSERT_EQ(shown.size(), 1u);
    const JsonObject plain = decode_json(PERIOD, false, shown[0], FT8_MODE, false, std::nullopt);
    std::vector<std::string> keys;
    for (const auto& [key, value] : plain.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "mode", "message", "freq", "dt", "snr", "payload", "partial",
                                              "sync", "pass", "a priori", "cut_short", "call_from_table"}));
    EXPECT_EQ(plain["time"], "2026-12-16T17:30:00Z");
    EXPECT_EQ(plain["message"], "CQ K1ABC FN42");
    EXPECT_EQ(plain["snr"].dump(), "-7");
    EXPECT_EQ(plain["freq"].dump(), "1234.6");
    EXPECT_EQ(plain["dt"].dump(), "0.23");

    struct Case {
        const char* name;
        Tuning tuning;
        const char* band;  // JSON
        std::int64_t rf;
    };
    const Case cases[] = {
        {"the band of the radio frequency", {14'074'000, std::nullopt}, "\"20m\"", 14'075'235},
        {"outside every band", {13'000'000, std::nullopt}, "null", 13'001'235},
        {"the band the tuning names", {14'074'000, std::string_view("20m")}, "\"20m\"", 14'075'235},
        {"a tuning that names none", {14'074'000, std::string_view("")}, "null", 14'075'235},
    };
    for (const Case& c : cases) {
        const JsonObject tuned = decode_json(PERIOD, true, shown[0], FT8_MODE, true, c.tuning);
        EXPECT_EQ(tuned["band"].dump(), c.band) << c.name;
        EXPECT_EQ(tuned["rf"], c.rf) << c.name;
        EXPECT_EQ(tuned["dial"], c.tuning.dial) << c.name;
        EXPECT_EQ(tuned["partial"], true) << c.name;
        EXPECT_EQ(tuned["cut_short"], true) << c.name;
    }
}

}  // namespace
}  // namespace skedtone
