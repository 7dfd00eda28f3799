// The C interface gives the same results as the C++ stages it wraps, and
// reports every misuse instead of crashing (the suite also runs under ASan
// and UBSan).

#include "api/skedtone.h"
#include "api/skedtone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The payload of "CQ Q1ABC FN42". The first test compares the packer's result with it, and the
// helpers start from it, so they do not depend on the packer.
const skedtone::Payload77 CQ_PAYLOAD = {0x00, 0x00, 0x00, 0x20, 0x56, 0xF1, 0xB4, 0x8A, 0x19, 0x88};

// Pairs a mode of the C interface with the library's description of it. The reference is to a
// constant at namespace scope, which outlives the cases.
struct ModeCase {
    skedtone_mode mode;
    const skedtone::Mode& library;
};
const ModeCase MODES[] = {{SKEDTONE_FT8, skedtone::FT8_MODE}, {SKEDTONE_FT4, skedtone::FT4_MODE}};

// Starts with room for the longest frame and cuts the vector to the count the call reports: 79 for
// FT8, 105 for FT4.
std::vector<uint8_t> tones_of(skedtone_mode mode)
{
    std::vector<uint8_t> tones(SKEDTONE_MAX_TONE_COUNT);
    size_t count = 0;
    EXPECT_EQ(skedtone_make_tones(mode, CQ_PAYLOAD.data(), CQ_PAYLOAD.size(), tones.data(), tones.size(), &count),
              SKEDTONE_OK);
    tones.resize(count);
    return tones;
}

// The reference for the tests below: the same payload taken through the C++ stages alone, without
// the C interface.
std::vector<float> library_rendering(const ModeCase& m, float frequency)
{
    skedtone::ToneSequence tones{};
    skedtone::make_tones(m.library.id, CQ_PAYLOAD, tones);
    std::vector<float> samples(static_cast<std::size_t>(skedtone::transmission_sample_count(m.library)));
    // ToneSequence has room for either mode, so the span is cut to this mode's tones; the renderer
    // needs an output of exactly tones times samples per symbol.
    skedtone::render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(m.library.tone_count)), frequency,
                                   m.library.bandwidth_time, m.library.symbol_period, skedtone::SAMPLE_RATE, samples);
    return samples;
}

TEST(CInterface, PacksCodesRendersAndUnpacksLikeTheLibrary)
{
    // Left uninitialized: the comparison below holds only if the call fills all ten bytes.
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    ASSERT_EQ(skedtone_encode_message_text(payload, sizeof payload, "CQ Q1ABC FN42"), SKEDTONE_OK);
    EXPECT_EQ(std::memcmp(payload, CQ_PAYLOAD.data(), CQ_PAYLOAD.size()), 0);

    for (const ModeCase& m : MODES) {
        SCOPED_TRACE(m.library.name);
        // One byte more than the longest frame, so that tones[count] exists in both modes. 0xEE is
        // no tone number, and finding it there shows that the call stopped at the end of the frame
        // although the buffer went on.
        uint8_t tones[SKEDTONE_MAX_TONE_COUNT + 1];
        std::memset(tones, 0xEE, sizeof tones);
        size_t count = 0;
        ASSERT_EQ(skedtone_make_tones(m.mode, payload, sizeof payload, tones, sizeof tones, &count), SKEDTONE_OK);
        // Fatal, because count is used below as an index and as the length of a comparison.
        ASSERT_EQ(count, static_cast<size_t>(m.library.tone_count));
        EXPECT_EQ(skedtone_tone_count(m.mode), count);
        EXPECT_EQ(tones[count], 0xEE);
        skedtone::ToneSequence reference{};
        skedtone::make_tones(m.library.id, CQ_PAYLOAD, reference);
        EXPECT_EQ(std::memcmp(tones, reference.data(), count), 0);

        const size_t samples_count = skedtone_sample_count(m.mode);
        ASSERT_EQ(samples_count, static_cast<size_t>(skedtone::transmission_sample_count(m.library)));
        std::vector<float> samples(samples_count);
        ASSERT_EQ(skedtone_render(m.mode, tones, count, 1234.5f, samples.data(), samples.size()), SKEDTONE_OK);
        const std::vector<float> library = library_rendering(m, 1234.5f);
        // Demands the same bits, not just close values: the C interface must not change the
        // arithmetic in any way.
        EXPECT_EQ(std::memcmp(samples.data(), library.data(), samples.size() * sizeof(float)), 0);
    }

    char text[SKEDTONE_MESSAGE_TEXT_BYTES];
    ASSERT_EQ(skedtone_unpack_message(payload, sizeof payload, text, sizeof text), SKEDTONE_OK);
    EXPECT_STREQ(text, "CQ Q1ABC FN42");
    // Clamped to 1 before scaling, hence 32000 and not 48000.
    EXPECT_EQ(skedtone_to_pcm(1.5f), 32000);
    // -0.99999 x 32000 is about -31999.68; truncation toward zero gives -31999, where rounding
    // would give -32000.
    EXPECT_EQ(skedtone_to_pcm(-0.99999f), -31999);
    EXPECT_EQ(skedtone_to_pcm(NAN), 0);
    EXPECT_EQ(skedtone_to_pcm(-INFINITY), -32000);
}

TEST(CInterface, StreamsTheSameSamplesFromCallerMemoryOfAnyAlignment)
{
    for (const ModeCase& m : MODES) {
        SCOPED_TRACE(m.library.name);
        const std::vector<uint8_t> tones = tones_of(m.mode);
        const std::vector<float> library = library_rendering(m, 2000.0f);
        const size_t size = skedtone_renderer_size(m.mode);
        // A size of 0 is the answer for a mode that does not exist.
        ASSERT_GT(size, 0u);
        // Offsets 1 and 3 move the start away from the alignment that a float or a pointer needs.
        for (const size_t offset : {0, 1, 3}) {
            // The vector ends exactly where the renderer's memory ends, so that ASan can catch a
            // write beyond it.
            std::vector<unsigned char> memory(size + offset);
            skedtone_renderer* renderer = nullptr;
            // The size passed is the one reported, whatever the offset, so skedtone_renderer_size
            // must already include what an unaligned start costs.
            ASSERT_EQ(skedtone_renderer_start(memory.data() + offset, size, m.mode, tones.data(), tones.size(), 2000.0f,
                                              &renderer),
                      SKEDTONE_OK);
            std::vector<float> block(skedtone_block_size(m.mode));
            std::vector<float> streamed;
            size_t written = 0;
            skedtone_result result;
            // Each successful call delivers one symbol period, 79 blocks of 7680 samples for FT8.
            // A failure ends the loop just as the end of the transmission does, so the result is
            // checked after it.
            while ((result = skedtone_renderer_next(renderer, block.data(), block.size(), &written)) == SKEDTONE_OK) {
                ASSERT_EQ(written, block.size());
                streamed.insert(streamed.end(), block.begin(), block.end());
            }
            EXPECT_EQ(result, SKEDTONE_FINISHED);
            // written still held the block size from the call before, so 0 shows that the
            // finishing call set it.
            EXPECT_EQ(written, 0u);
            // Fatal, because the comparison below would otherwise read past the end of a shorter
            // stream.
            ASSERT_EQ(streamed.size(), library.size());
            EXPECT_EQ(std::memcmp(streamed.data(), library.data(), library.size() * sizeof(float)), 0);
        }
    }
}

TEST(CInterface, ReportsEveryMisuse)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES] = {};
    std::memcpy(payload, CQ_PAYLOAD.data(), sizeof payload);
    const std::vector<uint8_t> ft8 = tones_of(SKEDTONE_FT8);
    const std::vector<uint8_t> ft4 = tones_of(SKEDTONE_FT4);
    uint8_t tones[SKEDTONE_MAX_TONE_COUNT];
    // Sized for FT8, the longer transmission, so the FT4 rows do not fail for lack of room.
    std::vector<float> samples(skedtone_sample_count(SKEDTONE_FT8));
    // A C caller can pass any integer as the mode, so one value above the two modes and one below
    // them are tried.
    const auto bad_mode = static_cast<skedtone_mode>(2);
    const auto negative_mode = static_cast<skedtone_mode>(-1);
    char text[SKEDTONE_MESSAGE_TEXT_BYTES];
    // Starts zero-filled, and the rows that try to start a renderer in it all fail. The row that
    // asks for a block from this memory therefore meets no started renderer and must get an error
    // instead of samples.
    std::vector<unsigned char> memory(skedtone_renderer_size(SKEDTONE_FT8));
    skedtone_renderer* renderer = nullptr;
    std::vector<uint8_t> ft8_too_high = ft8;
    // FT8 tones go up to 7, so this sequence has the right length and one wrong number.
    ft8_too_high[10] = 8;

    struct Case {
        const char* what;
        // The calls run while the table is built, row by row from the top, and share the buffers
        // above; the loop after it only compares.
        skedtone_result result;
        skedtone_result expected;
    };
    // Many rows miss a limit by the least amount: 9 payload bytes for 10, 47 text bytes for 48,
    // one byte of renderer memory less than reported, 199.9 and 2500.1 Hz around a band from 200
    // to 2500. In the last row 0x1C sets the type bits (mask 0x38) to 3, a type that is not
    // unpacked.
    const Case cases[] = {
        {"NULL text", skedtone_encode_message_text(payload, sizeof payload, nullptr), SKEDTONE_NULL_POINTER},
        {"NULL payload", skedtone_encode_message_text(nullptr, 10, "CQ Q1ABC FN42"), SKEDTONE_NULL_POINTER},
        {"short payload", skedtone_encode_message_text(payload, 9, "CQ Q1ABC FN42"), SKEDTONE_BUFFER_TOO_SMALL},
        {"refused text", skedtone_encode_message_text(payload, sizeof payload, "hello"), SKEDTONE_MESSAGE_REFUSED},
        {"tones: mode 2", skedtone_make_tones(bad_mode, payload, 10, tones, sizeof tones, nullptr), SKEDTONE_BAD_MODE},
        {"tones: mode -1", skedtone_make_tones(negative_mode, payload, 10, tones, sizeof tones, nullptr),
         SKEDTONE_BAD_MODE},
        {"tones: NULL payload", skedtone_make_tones(SKEDTONE_FT8, nullptr, 10, tones, 79, nullptr),
         SKEDTONE_NULL_POINTER},
        {"tones: NULL buffer", skedtone_make_tones(SKEDTONE_FT8, payload, 10, nullptr, 79, nullptr),
         SKEDTONE_NULL_POINTER},
        {"FT4 tones into 79 bytes", skedtone_make_tones(SKEDTONE_FT4, payload, 10, tones, 79, nullptr),
         SKEDTONE_BUFFER_TOO_SMALL},
        {"tones: short payload", skedtone_make_tones(SKEDTONE_FT8, payload, 3, tones, 79, nullptr),
         SKEDTONE_BUFFER_TOO_SMALL},
        {"render: mode 7", skedtone_render(static_cast<skedtone_mode>(7), ft8.data(), 79, 1500.0f, samples.data(),
                                           samples.size()),
         SKEDTONE_BAD_MODE},
        {"render: NULL tones", skedtone_render(SKEDTONE_FT8, nullptr, 79, 1500.0f, samples.data(), samples.size()),
         SKEDTONE_NULL_POINTER},
        {"render: NULL samples", skedtone_render(SKEDTONE_FT8, ft8.data(), 79, 1500.0f, nullptr, samples.size()),
         SKEDTONE_NULL_POINTER},
        {"FT8 into an FT4-sized buffer",
         skedtone_render(SKEDTONE_FT8, ft8.data(), 79, 1500.0f, samples.data(), skedtone_sample_count(SKEDTONE_FT4)),
         SKEDTONE_BUFFER_TOO_SMALL},
        {"FT8 tones as FT4", skedtone_render(SKEDTONE_FT4, ft8.data(), 79, 1500.0f, samples.data(), samples.size()),
         SKEDTONE_BAD_TONES},
        {"tone 8 in FT8", skedtone_render(SKEDTONE_FT8, ft8_too_high.data(), 79, 1500.0f, samples.data(),
                                          samples.size()),
         SKEDTONE_BAD_TONES},
        {"FT4 tone 4", skedtone_render(SKEDTONE_FT4, ft8.data() + 3, 105, 1500.0f, samples.data(), samples.size()),
         SKEDTONE_BAD_TONES},
        {"NaN frequency", skedtone_render(SKEDTONE_FT8, ft8.data(), 79, NAN, samples.data(), samples.size()),
         SKEDTONE_BAD_FREQUENCY},
        {"infinite frequency", skedtone_render(SKEDTONE_FT8, ft8.data(), 79, INFINITY, samples.data(), samples.size()),
         SKEDTONE_BAD_FREQUENCY},
        {"frequency below the band", skedtone_render(SKEDTONE_FT4, ft4.data(), 105, 199.9f, samples.data(),
                                                      samples.size()),
         SKEDTONE_BAD_FREQUENCY},
        {"frequency above the band", skedtone_render(SKEDTONE_FT8, ft8.data(), 79, 2500.1f, samples.data(),
                                                      samples.size()),
         SKEDTONE_BAD_FREQUENCY},
        {"renderer: NULL memory", skedtone_renderer_start(nullptr, memory.size(), SKEDTONE_FT8, ft8.data(), 79, 1500.0f,
                                                          &renderer),
         SKEDTONE_NULL_POINTER},
        {"renderer: small memory", skedtone_renderer_start(memory.data(), memory.size() - 1, SKEDTONE_FT8, ft8.data(),
                                                           79, 1500.0f, &renderer),
         SKEDTONE_BUFFER_TOO_SMALL},
        {"renderer: NULL out", skedtone_renderer_start(memory.data(), memory.size(), SKEDTONE_FT8, ft8.data(), 79,
                                                       1500.0f, nullptr),
         SKEDTONE_NULL_POINTER},
        {"renderer: mode 2", skedtone_renderer_start(memory.data(), memory.size(), bad_mode, ft8.data(), 79, 1500.0f,
                                                     &renderer),
         SKEDTONE_BAD_MODE},
        {"renderer: NaN", skedtone_renderer_start(memory.data(), memory.size(), SKEDTONE_FT8, ft8.data(), 79, NAN,
                                                  &renderer),
         SKEDTONE_BAD_FREQUENCY},
        {"next: NULL renderer", skedtone_renderer_next(nullptr, samples.data(), samples.size(), nullptr),
         SKEDTONE_NULL_POINTER},
        {"next: memory never started", skedtone_renderer_next(reinterpret_cast<skedtone_renderer*>(memory.data()),
                                                              samples.data(), samples.size(), nullptr),
         SKEDTONE_BAD_RENDERER},
        {"unpack: NULL text", skedtone_unpack_message(payload, 10, nullptr, 48), SKEDTONE_NULL_POINTER},
        {"unpack: short text", skedtone_unpack_message(payload, 10, text, 47), SKEDTONE_BUFFER_TOO_SMALL},
        {"unpack: unknown type", skedtone_unpack_message(std::array<uint8_t, 10>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C}.data(),
                                                         10, text, sizeof text),
         SKEDTONE_UNKNOWN_MESSAGE_TYPE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what << ": " << skedtone_result_text(c.result);
    }
    // These functions return a size and have no room for an error code, so 0 stands for a bad
    // mode; a caller should check for it before allocating.
    EXPECT_EQ(skedtone_tone_count(bad_mode), 0u);
    EXPECT_EQ(skedtone_sample_count(negative_mode), 0u);
    EXPECT_EQ(skedtone_block_size(bad_mode), 0u);
    EXPECT_EQ(skedtone_renderer_size(bad_mode), 0u);

    // A renderer asked for a block into too little room writes nothing, and
    // renders on into a buffer that is large enough.
    ASSERT_EQ(skedtone_renderer_start(memory.data(), memory.size(), SKEDTONE_FT8, ft8.data(), 79, 1500.0f, &renderer),
              SKEDTONE_OK);
    // Neither call below reports 99, so the 0 shows that a refused call sets written as well.
    size_t written = 99;
    // One sample less than an FT8 symbol of 7680.
    EXPECT_EQ(skedtone_renderer_next(renderer, samples.data(), 7679, &written), SKEDTONE_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(skedtone_renderer_next(renderer, samples.data(), 7680, &written), SKEDTONE_OK);
    EXPECT_EQ(written, 7680u);
}

TEST(CInterface, RefusalLeavesThePayloadUntouched)
{
    uint8_t payload[SKEDTONE_PAYLOAD_BYTES];
    // A packer that wrote fields before it found the error would disturb this pattern. Callers can
    // thus keep a valid payload in the buffer while they try a new text.
    std::memset(payload, 0x5A, sizeof payload);
    EXPECT_EQ(skedtone_encode_message_text(payload, sizeof payload, "hello"), SKEDTONE_MESSAGE_REFUSED);
    for (const uint8_t byte : payload) EXPECT_EQ(byte, 0x5A);
}

}  // namespace
