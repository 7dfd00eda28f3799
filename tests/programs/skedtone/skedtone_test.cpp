// The built program, run as a process: arguments in; stdout bytes, stderr
// text and exit status out.

#include "coding/tones.hpp"
#include "message/dispatch.hpp"
#include "synth/transmission.hpp"
#include "support/process.hpp"
#include "support/tones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace skedtone::testing;

// Each test starts the built program with a list of arguments and compares what comes back. Tests
// of refusals and accepted forms fill Expected and go through expect_run, which compares the exit
// status and the whole stderr text but only the length of stdout. Tests of content call
// run_skedtone themselves and look into the bytes: one reads the tone back out of each symbol,
// another hashes the whole output.
ProcessResult run_skedtone(const std::vector<std::string>& args, Stdout target = Stdout::File)
{
    return run_program(SKEDTONE_PATH, args, target);
}

// 64-bit FNV-1a, so that a whole transmission can be held as one number in the source. The product
// wraps modulo 2^64, which is defined for unsigned integers and part of the hash.
std::uint64_t fnv1a(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Through unsigned char because plain char may be signed: byte 0xFF would then widen to 64
        // one bits and disturb the upper 56 bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

const std::string USAGE = "Usage: skedtone \"MESSAGE\" FREQ_HZ [-ft4] > out.pcm\n";
const std::string OUT_OF_RANGE = "Frequency out of range (200-2500 Hz)\n";
const std::string CANNOT_PARSE = "Cannot parse message (rc=5)\n";
const std::string WRITE_FAILED = "Cannot write samples to standard output\n";
// Both lines count 48000 samples a second: 606720 / 48000 = 12.64 s and 241920 / 48000 = 5.04 s.
const std::string FT8_OK = "OK 606720 samples 12.64 s\n";
const std::string FT4_OK = "OK 241920 samples 5.04 s\n";
// Two bytes a sample: 606720 * 2 = 1213440 and 241920 * 2 = 483840. These must change together
// with the OK lines above.
constexpr std::size_t FT8_BYTES = 1213440;
constexpr std::size_t FT4_BYTES = 483840;

struct Expected {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::size_t bytes;
};

void expect_run(const Expected& expected)
{
    std::string shown;
    for (const auto& arg : expected.args) {
        // At most 40 characters of each argument, since one case passes 131071 of them; the
        // brackets make an empty argument or an outer space visible.
        shown.append(1, '[').append(arg, 0, 40).append("] ");
    }
    const ProcessResult run = run_skedtone(expected.args);
    EXPECT_EQ(run.status, expected.status) << shown;
    EXPECT_EQ(run.err, expected.err) << shown;
    EXPECT_EQ(run.out.size(), expected.bytes) << shown;
}

TEST(Skedtone, TooFewArgumentsPrintUsage)
{
    for (const Expected& tc : {
             Expected{{}, 255, USAGE, 0},
             Expected{{"CQ Q1ABC FN42"}, 255, USAGE, 0},
         }) {
        expect_run(tc);
    }
}

TEST(Skedtone, FrequencyIsReadLikeAtofAndTestedInSinglePrecision)
{
    const char* message = "CQ Q1ABC FN42";
    // The limits apply to the nearest float. Just below 200 floats lie about 0.000015 apart:
    // 199.99999 rounds to 199.999985 and is refused, 199.999999 rounds to 200 and passes. At 2500
    // the step is about 0.00024: 2500.0001 rounds to 2500, 2500.0002 to 2500.00024. Text with no
    // number at its start reads as 0 and fails the range test. The \xFF literal stands apart from
    // "1500" because a hex escape would swallow the digits.
    const std::pair<const char*, bool> cases[] = {
        {"200", true},         {"2500", true},       {"199.99999", false}, {"199.999999", true},
        {"2500.0001", true},   {"2500.0002", false}, {"1000Hz", true},     {" 1500", true},
        {"1.5e3", true},       {"0x5dc", true},      {"abc", false},       {"", false},
        {"inf", false},        {"-inf", false},      {"nan", false},       {"-1500", false},
        {"1e40", false},       {"-ft4", false},      {"0", false},         {"-0", false},
        {"1e3", true},         {"\t1500", true},     {"1500\xFF", true},   {"\xFF" "1500", false},
        {"1500 ", true},       {"0x1p+11", true},    {"NAN", false},       {"2.5e3", true},
    };
    for (const auto& [frequency, accepted] : cases) {
        expect_run(accepted ? Expected{{message, frequency}, 0, FT8_OK, FT8_BYTES}
                            : Expected{{message, frequency}, 253, OUT_OF_RANGE, 0});
    }
}

TEST(Skedtone, ThirdArgumentSelectsFt4OnlyWhenExactlyMinusFt4)
{
    const char* message = "TNX ALL 73 GL";
    // The other third arguments here are no error: they leave FT8 in force. What follows the third
    // is ignored, even -ft8.
    for (const Expected& tc : {
             Expected{{message, "1500", "-ft4"}, 0, FT4_OK, FT4_BYTES},
             Expected{{message, "1500", "-ft4", "extra", "-ft8"}, 0, FT4_OK, FT4_BYTES},
             Expected{{message, "1500", "-FT4"}, 0, FT8_OK, FT8_BYTES},
             Expected{{message, "1500", "-ft4x"}, 0, FT8_OK, FT8_BYTES},
             Expected{{message, "1500", "ft4"}, 0, FT8_OK, FT8_BYTES},
             Expected{{message, "1500", ""}, 0, FT8_OK, FT8_BYTES},
         }) {
        expect_run(tc);
    }
}

TEST(Skedtone, UnpackableMessagesFailAfterTheFrequency)
{
    // ABCDEFGHIJKLMN is 14 characters, one more than free text holds; the 13 of TNX ALL 73 GL fit.
    // Q1ABC Q9XYZ RR73 with its trailing space is 17 long, so it can pass only as a structured
    // message.
    for (const Expected& tc : {
             Expected{{"hello", "1500"}, 254, CANNOT_PARSE, 0},
             Expected{{"ABCDEFGHIJKLMN", "1500"}, 254, CANNOT_PARSE, 0},
             // As long as one argument may be on Linux (128 KiB with its terminator).
             Expected{{std::string(131071, 'A'), "1500"}, 254, CANNOT_PARSE, 0},
             Expected{{"\xC3\x89T\xC3\x89 \t", "1500", "-ft4"}, 254, CANNOT_PARSE, 0},
             // A bad frequency is reported before a bad message.
             Expected{{"hello", "100"}, 253, OUT_OF_RANGE, 0},
             Expected{{"", "1500"}, 0, FT8_OK, FT8_BYTES},
             Expected{{" Q1ABC Q9XYZ", "1500"}, 0, FT8_OK, FT8_BYTES},     // free text, leading space kept
             Expected{{"Q1ABC Q9XYZ RR73 ", "1500"}, 0, FT8_OK, FT8_BYTES},
             Expected{{"\tCQ Q1ABC", "1500"}, 254, CANNOT_PARSE, 0},
         }) {
        expect_run(tc);
    }
}

TEST(Skedtone, WriteFailuresAreReportedNotHidden)
{
    for (const auto target : {Stdout::DevFull, Stdout::Closed, Stdout::PipeReaderQuits}) {
        const ProcessResult run = run_skedtone({"CQ Q1ABC FN42", "1500"}, target);
        // A program killed by SIGPIPE would show as 1000 plus the signal number, so 252 also
        // proves that it outlived writing to a pipe without a reader.
        EXPECT_EQ(run.status, 252) << "stdout kind " << static_cast<int>(target);
        EXPECT_EQ(run.err, WRITE_FAILED) << "stdout kind " << static_cast<int>(target);
    }
    // What the reader got before it left is the start of the transmission.
    const ProcessResult piped = run_skedtone({"CQ Q1ABC FN42", "1500"}, Stdout::PipeReaderQuits);
    const ProcessResult whole = run_skedtone({"CQ Q1ABC FN42", "1500"});
    EXPECT_EQ(piped.out, whole.out.substr(0, 100));
}

// The samples of a transmission: range, silent ends, and the tones the coder
// built, read back from each symbol.
TEST(Skedtone, TransmissionCarriesTheCodedTones)
{
    struct Case {
        const char* message;
        const char* frequency;
        const skedtone::Mode& mode;
    };
    for (const Case& tc : {Case{"CQ Q1ABC FN42", "1500", skedtone::FT8_MODE},
                           Case{"TNX ALL 73 GL", "2345.6", skedtone::FT4_MODE}}) {
        SCOPED_TRACE(tc.message);
        std::vector<std::string> args = {tc.message, tc.frequency};
        if (tc.mode.id == skedtone::ModeId::FT4) args.push_back("-ft4");
        const ProcessResult run = run_skedtone(args);
        ASSERT_EQ(run.status, 0);
        const auto samples = samples_of(run.out);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(skedtone::transmission_sample_count(tc.mode)));
        EXPECT_EQ(samples.front(), 0);
        EXPECT_EQ(samples.back(), 0);
        std::int16_t peak = 0;
        for (const auto sample : samples) {
            ASSERT_LE(std::abs(sample), 32000);
            // The assertion above has capped the magnitude at 32000, so the cast back to 16 bits
            // loses nothing.
            peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(sample)));
        }
        EXPECT_GE(peak, 31990);

        skedtone::Payload77 payload;
        // The expected tones come from the library's own packer and coder, so this checks the
        // sound against them, not them against the protocol.
        ASSERT_EQ(skedtone::encode_message_text(payload, tc.message), skedtone::PackResult::Packed);
        skedtone::ToneSequence tones;
        ASSERT_EQ(skedtone::make_tones(tc.mode.id, payload, tones), skedtone::TonesResult::Ok);
        const auto s = static_cast<std::size_t>(skedtone::samples_per_symbol(tc.mode));
        const double f0 = std::atof(tc.frequency);
        for (int j = 0; j < tc.mode.tone_count; ++j) {
            const auto symbol = static_cast<std::size_t>(j);
            EXPECT_EQ(strongest_tone(std::span<const std::int16_t>(samples), symbol, s, f0, tc.mode.tone_levels),
                      tones[symbol])
                << "symbol " << j;
        }
    }
}

// Whole transmissions, byte for byte. These values were checked against an
// independent operation-by-operation single-precision rendering that used the
// same sinf, cosf and erff; another C library may move a rare sample by one
// step, so they are held only against glibc.
TEST(Skedtone, OutputIsBitExact)
{
#ifndef __GLIBC__
    // GTEST_SKIP returns from the test, so with another C library the rest is compiled but not
    // run.
    GTEST_SKIP() << "reference hashes were taken with glibc's libm";
#endif
    struct Case {
        std::vector<std::string> args;
        std::uint64_t hash;
    };
    // The cases take in both ends of the frequency range and both modes. A mismatch tells that
    // some byte changed, not which one.
    const Case cases[] = {
        {{"CQ Q1ABC FN42", "1500"}, 1309131291903874466ull},
        {{"TNX ALL 73 GL", "200"}, 3129001373290531306ull},
        {{"Q1ABC/P Q9XYZ/R RRR", "2500"}, 17041979112177783282ull},
        {{"CQ QJ4/Q1ABC", "777.7", "-ft4"}, 11195519936760675656ull},
        {{"TNX ALL 73 GL", "1500", "-ft4"}, 7505557664666276568ull},
    };
    for (const auto& tc : cases) {
        const ProcessResult run = run_skedtone(tc.args);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(fnv1a(run.out), tc.hash) << tc.args[0] << " at " << tc.args[1];
    }
}

}  // namespace
