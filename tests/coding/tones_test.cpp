/*
 * Checks the tone coder in both directions: payloads to tones against fixed listings, tones back
 * to the codeword they carry, and the refusal of damaged frames. The helpers ft8 and ft4 build a
 * whole frame from a payload, and frame_text prints it in blocks, so that a failure shows which
 * block differs. The read-back test gets its expected codeword separately, through the CRC and
 * LDPC steps, with the payload whitened first for FT4.
 */
#include "coding/tones.hpp"

#include "coding/crc14.hpp"
#include "coding/ldpc.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace skedtone {
namespace {

using testing::from_hex;

// The tones as the protocol's examples list them: blocks of the frame
// separated by "; ", tones within a block by blanks.
std::string frame_text(std::span<const std::uint8_t> tones, const std::vector<int>& block_lengths)
{
    // p runs on across the blocks, so the lengths must not add up to more than tones.size(); tones
    // beyond their sum would be missing from the text.
    std::ostringstream text;
    std::size_t p = 0;
    for (std::size_t block = 0; block < block_lengths.size(); ++block) {
        if (block > 0) text << "; ";
        for (int i = 0; i < block_lengths[block]; ++i, ++p) {
            if (i > 0) text << ' ';
            // Without int() the stream would print a uint8_t as a character.
            text << int(tones[p]);
        }
    }
    return text.str();
}

// 7 + 29 + 7 + 29 + 7 = 79 tones: three sync blocks around two data blocks.
const std::vector<int> FT8_BLOCKS = {7, 29, 7, 29, 7};
// 105 tones: a single tone at each end, four sync blocks of 4 and three data blocks of 29.
const std::vector<int> FT4_BLOCKS = {1, 4, 29, 4, 29, 4, 29, 4, 1};

std::array<std::uint8_t, FT8_TONE_COUNT> ft8(const Payload77& payload)
{
    std::array<std::uint8_t, FT8_TONE_COUNT> tones;
    make_ft8_tones(payload, tones);
    return tones;
}

std::array<std::uint8_t, FT4_TONE_COUNT> ft4(const Payload77& payload)
{
    std::array<std::uint8_t, FT4_TONE_COUNT> tones;
    make_ft4_tones(payload, tones);
    return tones;
}

TEST(Ft8Tones, LaysOutSyncAndDataBlocks)
{
    // An all-zero payload has a zero CRC and zero parity, so all 58 data tones are 0.
    const std::string zero_data = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    EXPECT_EQ(frame_text(ft8(Payload77{}), FT8_BLOCKS),
              "3 1 4 0 6 5 2; " + zero_data + "; 3 1 4 0 6 5 2; " + zero_data + "; 3 1 4 0 6 5 2");
    EXPECT_EQ(frame_text(ft8(from_hex<10>("00 01 02 03 04 05 06 07 08 09")), FT8_BLOCKS),
              "3 1 4 0 6 5 2; 0 0 0 0 0 5 0 3 0 0 4 0 3 0 0 6 0 1 5 0 2 5 1 0 0 3 1 5 7; 3 1 4 0 6 5 2; "
              "1 0 4 2 5 2 0 1 5 7 7 4 2 6 0 3 6 4 0 0 6 1 5 0 7 1 7 4 1; 3 1 4 0 6 5 2");
}

TEST(Ft4Tones, LaysOutWhitenedDataBetweenSyncBlocks)
{
    // The same zero payload gives mixed tones here, because FT4 whitens the payload before CRC and
    // parity are computed.
    EXPECT_EQ(frame_text(ft4(Payload77{}), FT4_BLOCKS),
              "0; 0 1 3 2; 1 0 3 3 1 1 2 3 3 0 3 1 3 2 1 0 3 2 0 0 3 0 3 3 1 2 3 1 1; 1 0 2 3; "
              "1 1 1 3 2 2 3 0 3 2 3 0 3 3 1 1 0 3 0 2 0 1 2 0 3 2 2 0 2; 2 3 1 0; "
              "1 3 3 1 3 2 2 2 3 3 3 2 1 3 0 1 1 2 1 2 0 3 2 3 1 2 0 2 3; 3 2 0 1; 0");
    EXPECT_EQ(frame_text(ft4(from_hex<10>("00 01 02 03 04 05 06 07 08 09")), FT4_BLOCKS),
              "0; 0 1 3 2; 1 0 3 3 1 1 2 2 3 0 3 2 3 2 1 2 3 2 1 0 3 0 2 2 1 2 2 2 1; 1 0 2 3; "
              "1 0 3 3 2 1 3 0 3 1 3 2 3 1 2 0 0 2 3 3 2 1 3 3 3 2 0 0 0; 2 3 1 0; "
              "3 1 1 1 1 1 1 2 2 2 2 0 1 3 0 0 0 2 3 2 0 2 0 3 3 0 2 2 2; 3 2 0 1; 0");
}

TEST(ToneSequences, WriteExactlyTheirFrameAndIgnorePayloadBits77To79)
{
    const Payload77 payload = from_hex<10>("63 ED CE CF DF 58 1C 69 00 00");
    Payload77 high_bits = payload;
    // 77 bits fill nine bytes and the top five bits of the tenth, so 0x07 sets just the three bits
    // that carry no payload.
    high_bits[9] |= 0x07;

    // One element more than the frame: the 0xEE in it must survive, or the coder wrote past its
    // end.
    std::array<std::uint8_t, FT8_TONE_COUNT + 1> ft8_buffer;
    ft8_buffer.fill(0xEE);
    make_ft8_tones(high_bits, std::span(ft8_buffer).first<FT8_TONE_COUNT>());
    EXPECT_EQ(ft8_buffer.back(), 0xEE);
    const auto expected_ft8 = ft8(payload);
    EXPECT_TRUE(std::equal(expected_ft8.begin(), expected_ft8.end(), ft8_buffer.begin()));

    std::array<std::uint8_t, FT4_TONE_COUNT + 1> ft4_buffer;
    ft4_buffer.fill(0xEE);
    const Payload77 before = high_bits;
    make_ft4_tones(high_bits, std::span(ft4_buffer).first<FT4_TONE_COUNT>());
    EXPECT_EQ(high_bits, before) << "the caller's payload must not be whitened in place";
    EXPECT_EQ(ft4_buffer.back(), 0xEE);
    const auto expected_ft4 = ft4(payload);
    EXPECT_TRUE(std::equal(expected_ft4.begin(), expected_ft4.end(), ft4_buffer.begin()));

    for (const auto tone : ft8(payload)) EXPECT_LT(tone, 8);
    for (const auto tone : ft4(payload)) EXPECT_LT(tone, 4);
}

TEST(ToneSequences, ReadBackIntoTheCodewordTheyCarry)
{
    // The fixed seed repeats the same 50 payloads in each run. The top byte is taken because the
    // low bits of such a generator have short periods.
    std::uint32_t state = 99;
    for (int round = 0; round < 50; ++round) {
        Payload77 payload;
        for (auto& byte : payload) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        payload[9] &= 0xF8;
        Message91 message;
        Codeword174 expected;
        append_crc14(payload, message);
        ldpc174_encode(message, expected);
        Codeword174 codeword;
        ASSERT_TRUE(read_ft8_tones(ft8(payload), codeword));
        EXPECT_EQ(codeword, expected);

        // FT4 tones carry the codeword of the whitened payload, so that is what reading them
        // returns.
        append_crc14(whiten_ft4_payload(payload), message);
        ldpc174_encode(message, expected);
        ASSERT_TRUE(read_ft4_tones(ft4(payload), codeword));
        EXPECT_EQ(codeword, expected);
    }
}

TEST(ToneSequences, ReadingRefusesBrokenSyncAndToneNumbers)
{
    Codeword174 codeword;
    // One position in each sync block: 0 to 6, 36 to 42 and 72 to 78.
    for (const std::size_t p : {0u, 38u, 78u}) {
        auto tones = ft8(Payload77{});
        // Adding 1 modulo 8 gives another valid tone number, so only the sync check can refuse the
        // frame.
        tones[p] = static_cast<std::uint8_t>((tones[p] + 1) % 8);
        EXPECT_FALSE(read_ft8_tones(tones, codeword)) << "FT8 sync position " << p;
    }
    auto ft8_out_of_range = ft8(Payload77{});
    // Position 10 is in the first data block, so this reaches the range check: three bits go up to
    // 7.
    ft8_out_of_range[10] = 8;
    EXPECT_FALSE(read_ft8_tones(ft8_out_of_range, codeword));

    // 0 and 104 are the single end tones; 2, 35, 69 and 103 lie in the sync blocks at 1 to 4, 34
    // to 37, 67 to 70 and 100 to 103.
    for (const std::size_t p : {0u, 2u, 35u, 69u, 103u, 104u}) {
        auto tones = ft4(Payload77{});
        tones[p] = static_cast<std::uint8_t>((tones[p] + 1) % 4);
        EXPECT_FALSE(read_ft4_tones(tones, codeword)) << "FT4 sync position " << p;
    }
    auto ft4_out_of_range = ft4(Payload77{});
    ft4_out_of_range[10] = 4;
    EXPECT_FALSE(read_ft4_tones(ft4_out_of_range, codeword));
}

}  // namespace
}  // namespace skedtone
