// The audio round trip: what skedtone renders reads back as the tones the
// coder built and the message that was sent.

#include "inspect/audio.hpp"

#include "coding/coding.hpp"
#include "message/message.hpp"
#include "support/process.hpp"
#include "synth/synth.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace skedtone::inspect {
namespace {

// The float buffer is tones times samples per symbol, the exact size the renderer asks for: 79 FT8
// tones need 79 x 7680 = 606720 samples.
std::vector<std::int16_t> render_pcm(std::span<const std::uint8_t> tones, float frequency, const Mode& mode)
{
    std::vector<float> samples(tones.size() * static_cast<std::size_t>(samples_per_symbol(mode)));
    EXPECT_EQ(render_gfsk_waveform(tones, frequency, mode.bandwidth_time, mode.symbol_period, SAMPLE_RATE, samples),
              GfskResult::Ok);
    std::vector<std::int16_t> pcm;
    for (const float sample : samples) pcm.push_back(to_pcm(sample));
    return pcm;
}

std::vector<std::uint8_t> tones_for(const Payload77& payload, const Mode& mode)
{
    ToneSequence tones{};
    // The expectation is not fatal, because the fatal form cannot be used in a function that
    // returns a value.
    EXPECT_EQ(make_tones(mode.id, payload, tones), TonesResult::Ok);
    // ToneSequence has room for either mode, so only the first tone_count elements belong to the
    // frame.
    return {tones.begin(), tones.begin() + mode.tone_count};
}

TEST(AudioRoundTrip, RandomPayloadsReadBackInBothModesAcrossTheBand)
{
    // The fixed seed gives the same payload bits in each run; how the distribution maps them to
    // frequencies may differ between standard libraries.
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> band(MIN_FREQUENCY, MAX_FREQUENCY);
    for (int round = 0; round < 24; ++round) {
        Payload77 payload;
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
        // Any bits, but of a message type that can be unpacked.
        const std::uint8_t types[] = {0x00, 0x08, 0x10, 0x20};
        // Type 0 is free text only when its subtype is 0 too. The subtype is the lowest bit of
        // byte 8 and the top two bits of byte 9, cleared here and two lines below.
        payload[8] &= round % 4 == 0 ? 0xFE : 0xFF;
        // Sets the three type bits (mask 0x38), so 0x08, 0x10 and 0x20 are types 1, 2 and 4. The
        // three bits beyond the 77 become 0; otherwise the payload read back could not equal this
        // one.
        payload[9] = static_cast<std::uint8_t>((payload[9] & 0xC0) | types[round % 4]);
        if (round % 4 == 0) payload[9] &= 0x3F;

        // The type follows round % 4, so FT8 carries types 0 and 2 here and FT4 types 1 and 4.
        const Mode& mode = round % 2 == 0 ? FT8_MODE : FT4_MODE;
        // The first two rounds pin the ends of the band: the lowest frequency in FT8, the highest
        // in FT4.
        const float frequency = round == 0 ? MIN_FREQUENCY : round == 1 ? MAX_FREQUENCY : band(random);
        const auto tones = tones_for(payload, mode);
        const AudioReading reading = read_transmission(render_pcm(tones, frequency, mode), frequency, mode);
        SCOPED_TRACE(std::string(mode.name) + " at " + std::to_string(frequency) + " Hz, round " + std::to_string(round));
        ASSERT_EQ(reading.error, "");
        EXPECT_EQ(reading.tones, tones);
        EXPECT_EQ(reading.payload, payload);
        MessageText text;
        ASSERT_EQ(unpack_message(payload, text), UnpackResult::Unpacked);
        EXPECT_EQ(reading.received, text.data());
    }
}

TEST(AudioRoundTrip, SkedtoneOutputReadsBackAsTheMessageSent)
{
    struct Case {
        const char* message;
        const char* frequency;
        bool ft4;
        // Equals the message except for a call in angle brackets, which goes out as a hash; a
        // receiver that does not know the hash shows <...>.
        const char* received;
    };
    const Case cases[] = {
        {"CQ Q1ABC FN42", "1500", false, "CQ Q1ABC FN42"},
        {"Q1ABC Q9XYZ R-10", "200", true, "Q1ABC Q9XYZ R-10"},
        {"<Q9XYZ> QJ4/Q1ABC RR73", "2500", false, "<...> QJ4/Q1ABC RR73"},
        {"TNX ALL 73 GL", "987.65", true, "TNX ALL 73 GL"},
        {"Q1ABC/P Q9XYZ +05", "2222", false, "Q1ABC/P Q9XYZ +05"},
    };
    for (const auto& tc : cases) {
        std::vector<std::string> args = {tc.message, tc.frequency};
        if (tc.ft4) args.push_back("-ft4");
        const auto run = testing::run_program(SKEDTONE_PATH, args);
        ASSERT_EQ(run.status, 0) << tc.message;
        const auto pcm = testing::samples_of(run.out);
        const Mode& mode = tc.ft4 ? FT4_MODE : FT8_MODE;
        // The reader gets its frequency from the same text as the program, as 987.65 has no exact
        // float.
        const AudioReading reading = read_transmission(pcm, read_frequency(tc.frequency), mode);
        EXPECT_EQ(reading.error, "") << tc.message;
        EXPECT_EQ(reading.received, tc.received) << tc.message;

        // Encoding the message again in this process ties the program's audio to the coder's
        // tones, and not just to the text read from them.
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, tc.message), PackResult::Packed);
        EXPECT_EQ(reading.tones, tones_for(payload, mode)) << tc.message;
    }
}

TEST(AudioRoundTrip, RefusesWhatIsNoCleanTransmission)
{
    Payload77 payload{};
    encode_message_text(payload, "CQ Q1ABC FN42");
    const auto tones = tones_for(payload, FT8_MODE);
    const auto pcm = render_pcm(tones, 1500.0f, FT8_MODE);

    // A sync tone changed: every tone is clean, but the frame is not there.
    auto no_sync = tones;
    // Position 37 lies in the middle sync block (36 to 42), and the modulo keeps the tone one that
    // FT8 can send.
    no_sync[37] = static_cast<std::uint8_t>((no_sync[37] + 1) % 8);
    // One data tone changed: sync holds, the parity check fails.
    auto broken = tones;
    // Position 20 is in the first data block (7 to 35). One changed tone alters at most three
    // codeword bits, which the reader reports and does not correct.
    broken[20] = static_cast<std::uint8_t>((broken[20] + 1) % 8);
    // Parity holds, but the CRC belongs to no payload: the LDPC code of a
    // message whose CRC is wrong.
    Message91 message;
    append_crc14(payload, message);
    // The CRC takes bits 77 to 90, so byte 10 (bits 80 to 87) is all CRC and the payload stays as
    // it was. The change must come before the encoding, or the parity would fail first.
    message[10] ^= 0x01;
    Codeword174 wrong_crc;
    ldpc174_encode(message, wrong_crc);
    std::vector<std::uint8_t> crc_tones(FT8_TONE_COUNT);
    // make_tones would compute a matching CRC, so this frame is laid out from the finished
    // codeword.
    ASSERT_EQ(lay_out_tones(ModeId::FT8, wrong_crc, crc_tones), TonesResult::Ok);

    struct Case {
        const char* what;
        std::vector<std::int16_t> pcm;
        float frequency;
        // A part of the expected error text, looked up with find.
        std::string error;
        // The stages build on each other, so the flags show how far a reading got: a parity
        // failure still has sync, and a wrong CRC has both.
        bool sync, parity;
    };
    const Case cases[] = {
        {"wrong base frequency", pcm, 2000.0f, "no clean tone", false, false},
        {"one sample short", std::vector<std::int16_t>(pcm.begin(), pcm.end() - 1), 1500.0f,
         "not one FT8 transmission long", false, false},
        {"silence", std::vector<std::int16_t>(pcm.size()), 1500.0f, "no clean tone", false, false},
        {"sync tone changed", render_pcm(no_sync, 1500.0f, FT8_MODE), 1500.0f, "sync", false, false},
        {"data tone changed", render_pcm(broken, 1500.0f, FT8_MODE), 1500.0f, "parity", true, false},
        {"wrong CRC", render_pcm(crc_tones, 1500.0f, FT8_MODE), 1500.0f, "CRC-14 does not match", true, true},
    };
    for (const Case& c : cases) {
        const AudioReading reading = read_transmission(c.pcm, c.frequency, FT8_MODE);
        EXPECT_NE(reading.error.find(c.error), std::string::npos) << c.what << ": " << reading.error;
        EXPECT_EQ(reading.sync, c.sync) << c.what;
        EXPECT_EQ(reading.parity, c.parity) << c.what;
        EXPECT_FALSE(reading.crc) << c.what;
    }
}

TEST(PcmReader, ReadsAtMostTheLimitPlusOneByte)
{
    struct Case {
        const char* what;
        std::string bytes;
        // Counted in samples: a limit of 3 allows 6 bytes, and the seventh byte is what shows that
        // a stream is too long.
        std::size_t limit;
        PcmRead result;
        std::vector<std::int16_t> samples;
    };
    // The strings are built with explicit lengths, because their zero bytes would end a C string
    // early. Seven bytes are both odd and over the limit of 3 samples, and TooLong is the answer
    // that counts.
    const Case cases[] = {
        {"exactly the limit", std::string("\x01\x00\xFF\x7F\x00\x80", 6), 3, PcmRead::Complete, {1, 32767, -32768}},
        {"below the limit", std::string("\x02\x01", 2), 3, PcmRead::Complete, {0x0102}},
        {"empty", "", 3, PcmRead::Complete, {}},
        {"one byte too many", std::string(7, '\0'), 3, PcmRead::TooLong, {}},
        {"far too many", std::string(1000, '\0'), 3, PcmRead::TooLong, {}},
        {"odd", std::string(5, '\0'), 3, PcmRead::OddLength, {}},
    };
    for (const Case& c : cases) {
        // fmemopen takes a writable pointer and reads from this memory directly, so the copy must
        // live until the stream is closed.
        std::string bytes = c.bytes;
        // fmemopen may refuse a size of zero, so the empty case reads /dev/null instead.
        std::FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::int16_t> samples;
        EXPECT_EQ(read_pcm_samples(file, c.limit, samples), c.result) << c.what;
        // The stream was read no further than one byte past the limit.
        EXPECT_LE(std::ftell(file), static_cast<long>(2 * c.limit + 1)) << c.what;
        std::fclose(file);
        // After a refused read, nothing is demanded of the contents of samples.
        if (c.result == PcmRead::Complete) {
            EXPECT_EQ(samples, c.samples) << c.what;
        }
    }
}

}  // namespace
}  // namespace skedtone::inspect
