/*
 * Checks the way from a payload to the tones of a frame and back, for FT8 and FT4. make_tones
 * encodes a payload and lays it out between fixed sync blocks, lay_out_tones starts from a
 * finished codeword, and read_tones recovers the codeword from a frame. FT4 whitens the payload
 * before encoding, so what is read back is the codeword of the whitened payload. Most tests walk
 * the MODES table, which holds the layout and expected frames of both modes.
 */
#include "coding/tones.hpp"

#include "coding/codeword.hpp"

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
    std::ostringstream text;
    // p runs through the whole frame while i restarts with each block. The block lengths must not
    // add up to more than the tones given, as nothing here checks it.
    std::size_t p = 0;
    for (std::size_t block = 0; block < block_lengths.size(); ++block) {
        if (block > 0) text << "; ";
        for (int i = 0; i < block_lengths[block]; ++i, ++p) {
            if (i > 0) text << ' ';
            // Without the conversion a std::uint8_t would be printed as a character, not as a
            // number.
            text << int(tones[p]);
        }
    }
    return text.str();
}

struct ModeCase {
    ModeId mode;
    const char* name;
    int levels;
    // The lengths add up to the whole frame: 7 + 29 + 7 + 29 + 7 = 79 tones for FT8, 105 for FT4.
    std::vector<int> blocks;
    // Indices count from the start of the frame, not of a block: 38 in FT8 is the third tone of
    // the middle sync block, which starts at 7 + 29 = 36.
    std::vector<std::size_t> sync_positions;  // some positions of fixed tones
    std::string zero_payload;                 // the frame of the all-zero payload
    std::string counting_payload;             // the frame of 00 01 02 ... 09
};

// One FT8 data block of 29 tones. An all-zero payload has a zero CRC and zero parity, so all its
// data tones are 0. Must stay defined above MODES, whose initialisation reads it.
const std::string ZERO_DATA = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

// FT8 data tones carry three bits each, in Gray code. In the counting payload the first set bit is
// bit 15, so the sixth data tone carries bits 15 to 17, 100, and is 5; the eighth carries 010 and
// is 3.
const ModeCase MODES[] = {
    {ModeId::FT8, "FT8", 8, {7, 29, 7, 29, 7}, {0, 38, 78},
     "3 1 4 0 6 5 2; " + ZERO_DATA + "; 3 1 4 0 6 5 2; " + ZERO_DATA + "; 3 1 4 0 6 5 2",
     "3 1 4 0 6 5 2; 0 0 0 0 0 5 0 3 0 0 4 0 3 0 0 6 0 1 5 0 2 5 1 0 0 3 1 5 7; 3 1 4 0 6 5 2; "
     "1 0 4 2 5 2 0 1 5 7 7 4 2 6 0 3 6 4 0 0 6 1 5 0 7 1 7 4 1; 3 1 4 0 6 5 2"},
    // FT4 whitens the payload: the all-zero payload has data of its own.
    {ModeId::FT4, "FT4", 4, {1, 4, 29, 4, 29, 4, 29, 4, 1}, {0, 2, 35, 69, 103, 104},
     "0; 0 1 3 2; 1 0 3 3 1 1 2 3 3 0 3 1 3 2 1 0 3 2 0 0 3 0 3 3 1 2 3 1 1; 1 0 2 3; "
     "1 1 1 3 2 2 3 0 3 2 3 0 3 3 1 1 0 3 0 2 0 1 2 0 3 2 2 0 2; 2 3 1 0; "
     "1 3 3 1 3 2 2 2 3 3 3 2 1 3 0 1 1 2 1 2 0 3 2 3 1 2 0 2 3; 3 2 0 1; 0",
     "0; 0 1 3 2; 1 0 3 3 1 1 2 2 3 0 3 2 3 2 1 2 3 2 1 0 3 0 2 2 1 2 2 2 1; 1 0 2 3; "
     "1 0 3 3 2 1 3 0 3 1 3 2 3 1 2 0 0 2 3 3 2 1 3 3 3 2 0 0 0; 2 3 1 0; "
     "3 1 1 1 1 1 1 2 2 2 2 0 1 3 0 0 0 2 3 2 0 2 0 3 3 0 2 2 2; 3 2 0 1; 0"},
};

// ToneSequence has room for either mode's frame, and the result is cut to the mode's own length.
// EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
// function that returns one.
std::vector<std::uint8_t> tones_of(ModeId mode, const Payload77& payload)
{
    ToneSequence tones{};
    EXPECT_EQ(make_tones(mode, payload, tones), TonesResult::Ok);
    return {tones.begin(), tones.begin() + tone_count(mode)};
}

Payload77 random_payload(std::uint32_t& state)
{
    Payload77 payload;
    for (auto& byte : payload) {
        // A linear congruential step modulo 2^32, by unsigned wraparound. The top byte is taken
        // because the low bits of such a generator repeat after short periods. The caller keeps
        // the state, so successive calls give different payloads, the same in each run.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // Keeps 72 + 5 = 77 bits and clears the three behind them.
    payload[9] &= 0xF8;
    return payload;
}

TEST(ToneSequences, LaySyncAndDataBlocksOutAsTheProtocolDoes)
{
    for (const ModeCase& m : MODES) {
        EXPECT_EQ(frame_text(tones_of(m.mode, Payload77{}), m.blocks), m.zero_payload) << m.name;
        EXPECT_EQ(frame_text(tones_of(m.mode, from_hex<10>("00 01 02 03 04 05 06 07 08 09")), m.blocks),
                  m.counting_payload)
            << m.name;
    }
}

TEST(ToneSequences, PerModeEntriesMatchMakeTones)
{
    std::uint32_t state = 7;
    for (int round = 0; round < 20; ++round) {
        const Payload77 payload = random_payload(state);
        std::array<std::uint8_t, FT8_TONE_COUNT> ft8;
        make_ft8_tones(payload, ft8);
        // Comparing vectors checks the length as well as the tones.
        EXPECT_EQ(std::vector<std::uint8_t>(ft8.begin(), ft8.end()), tones_of(ModeId::FT8, payload));
        std::array<std::uint8_t, FT4_TONE_COUNT> ft4;
        make_ft4_tones(payload, ft4);
        EXPECT_EQ(std::vector<std::uint8_t>(ft4.begin(), ft4.end()), tones_of(ModeId::FT4, payload));
    }
}

TEST(ToneSequences, WriteExactlyTheirFrameAndIgnorePayloadBits77To79)
{
    const Payload77 payload = from_hex<10>("63 ED CE CF DF 58 1C 69 00 00");
    Payload77 high_bits = payload;
    high_bits[9] |= 0x07;
    for (const ModeCase& m : MODES) {
        const auto count = static_cast<std::size_t>(tone_count(m.mode));
        // One element more than the frame, filled with a value that is no tone in either mode,
        // shows whether make_tones writes past its frame.
        std::vector<std::uint8_t> buffer(count + 1, 0xEE);
        const Payload77 before = high_bits;
        ASSERT_EQ(make_tones(m.mode, high_bits, buffer), TonesResult::Ok);
        EXPECT_EQ(high_bits, before) << "the caller's payload must not be whitened in place";
        EXPECT_EQ(buffer.back(), 0xEE) << m.name;
        buffer.pop_back();
        EXPECT_EQ(buffer, tones_of(m.mode, payload)) << m.name;
        for (const auto tone : buffer) EXPECT_LT(tone, m.levels) << m.name;
    }
}

TEST(ToneSequences, RefuseShortBuffersAndUnknownModes)
{
    const Payload77 payload{};
    const ModeId bad_mode = static_cast<ModeId>(7);
    for (const ModeCase& m : MODES) {
        // One tone too few is the narrowest miss. The buffer must also come back untouched, so the
        // length has to be checked before the first tone is written.
        std::vector<std::uint8_t> short_buffer(static_cast<std::size_t>(tone_count(m.mode)) - 1, 0xEE);
        EXPECT_EQ(make_tones(m.mode, payload, short_buffer), TonesResult::WrongLength) << m.name;
        EXPECT_EQ(lay_out_tones(m.mode, Codeword174{}, short_buffer), TonesResult::WrongLength) << m.name;
        EXPECT_TRUE(std::all_of(short_buffer.begin(), short_buffer.end(), [](auto t) { return t == 0xEE; }));
        Codeword174 codeword;
        EXPECT_EQ(read_tones(m.mode, short_buffer, codeword), TonesResult::WrongLength) << m.name;
    }
    // Large enough for both modes, so that the refusals below are about the mode and not the
    // length.
    ToneSequence tones{};
    Codeword174 codeword;
    EXPECT_EQ(tone_count(bad_mode), 0);
    EXPECT_EQ(make_tones(bad_mode, payload, tones), TonesResult::BadMode);
    EXPECT_EQ(lay_out_tones(bad_mode, codeword, tones), TonesResult::BadMode);
    EXPECT_EQ(read_tones(bad_mode, tones, codeword), TonesResult::BadMode);
}

TEST(ToneSequences, ReadBackIntoTheCodewordTheyCarry)
{
    std::uint32_t state = 99;
    for (int round = 0; round < 50; ++round) {
        const Payload77 payload = random_payload(state);
        for (const ModeCase& m : MODES) {
            Codeword174 expected;
            // read_tones does not undo the whitening, so for FT4 the expected codeword has to be
            // built from the whitened payload.
            encode_codeword(m.mode == ModeId::FT4 ? whiten_ft4_payload(payload) : payload, expected);
            Codeword174 codeword;
            ASSERT_EQ(read_tones(m.mode, tones_of(m.mode, payload), codeword), TonesResult::Ok) << m.name;
            EXPECT_EQ(codeword, expected) << m.name;
            // Laying the codeword out again gives the same frame.
            std::vector<std::uint8_t> again(static_cast<std::size_t>(tone_count(m.mode)));
            ASSERT_EQ(lay_out_tones(m.mode, codeword, again), TonesResult::Ok);
            EXPECT_EQ(again, tones_of(m.mode, payload)) << m.name;
        }
    }
}

TEST(ToneSequences, ReadingRefusesBrokenSyncAndToneNumbers)
{
    for (const ModeCase& m : MODES) {
        Codeword174 codeword;
        for (const std::size_t p : m.sync_positions) {
            auto tones = tones_of(m.mode, Payload77{});
            // The next tone, wrapping at the number of levels, is wrong but still a valid tone
            // number, for instance 4 in place of 3 at FT8 position 0. Only the sync check can
            // object to it.
            tones[p] = static_cast<std::uint8_t>((tones[p] + 1) % m.levels);
            EXPECT_EQ(read_tones(m.mode, tones, codeword), TonesResult::SyncMismatch) << m.name << " position " << p;
        }
        auto out_of_range = tones_of(m.mode, Payload77{});
        // Position 10 lies in the first data block of both modes, which starts at 7 in FT8 and at
        // 5 in FT4, so the sync stays intact. The value is the smallest that is no tone: 8 or 4.
        out_of_range[10] = static_cast<std::uint8_t>(m.levels);
        EXPECT_EQ(read_tones(m.mode, out_of_range, codeword), TonesResult::ToneOutOfRange) << m.name;
    }
}

}  // namespace
}  // namespace skedtone
