/*
 * Renders FT8 and FT4 messages to raw output bytes and holds them against the encoder's waveform,
 * the decoder and a second rendering that starts late. Text becomes tones, the renderer turns the
 * tones into blocks of bytes, and complex_samples() turns those back into I/Q values that can be
 * measured. For the decode test, usb_audio() then plays the receiver, and its audio is placed in a
 * silent period. The last two tests need no renderer: they check the frame writer and the message
 * list parser directly.
 */
#include "transmit/renderer.hpp"

#include "decoder/decoder.hpp"
#include "synth/gfsk.hpp"
#include "synth/transmission.hpp"
#include "transmit/messages.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace skedtone;

// A text that does not pack is recorded as a failure but does not end the test, because ASSERT
// cannot be used in a function that returns a value.
TxMessage message_of(const Mode& mode, const std::string& text)
{
    TxMessage message;
    EXPECT_EQ(prepare_message(mode, text, message), PackResult::Packed) << text;
    return message;
}

std::span<const std::uint8_t> tones_of(const Mode& mode, const TxMessage& message)
{
    // The span points into the message, which must therefore outlive it.
    return std::span(message.tones).first(static_cast<std::size_t>(mode.tone_count));
}

// The whole transmission through the renderer, in `format` at `rate`.
std::vector<std::uint8_t> render_all(const Mode& mode, const TxMessage& message, const OutputSettings& output,
                                     int first_symbol = 0)
{
    TransmissionRenderer renderer;
    EXPECT_EQ(renderer.start(mode, tones_of(mode, message), output, first_symbol), GfskResult::Ok);
    std::vector<std::uint8_t> bytes;
    // The block is sized after start(), once the renderer knows its format and rate. Each pass
    // keeps only the n bytes that render() reports, and 0 ends the loop.
    std::vector<std::uint8_t> block(renderer.block_bytes());
    while (const std::size_t n = renderer.render(block)) bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    return bytes;
}

// Undoes the scaling of write_frames(), so that full scale reads as 1.0 in each format handled.
// Bytes left over after the last whole frame are dropped by the division.
std::vector<std::complex<float>> complex_samples(SampleFormat format, const std::vector<std::uint8_t>& bytes)
{
    const std::size_t frames = bytes.size() / frame_bytes(format);
    std::vector<std::complex<float>> z(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        const std::uint8_t* b = bytes.data() + k * frame_bytes(format);
        switch (*format) {
        // Not decoded: the samples would stay zero. No test here asks for it.
        case IqFormat::CU8: break;
        case IqFormat::CS8:
            z[k] = {static_cast<std::int8_t>(b[0]) / 127.0f, static_cast<std::int8_t>(b[1]) / 127.0f};
            break;
        case IqFormat::CS16:
            // Low byte first. The cast restores the sign: bytes 1 and 128 make 32769, which
            // becomes -32767 and so -1.0.
            z[k] = {static_cast<std::int16_t>(b[0] | (b[1] << 8)) / 32767.0f,
                    static_cast<std::int16_t>(b[2] | (b[3] << 8)) / 32767.0f};
            break;
        case IqFormat::CF32: {
            float re = 0.0f;
            float im = 0.0f;
            std::memcpy(&re, b, 4);
            std::memcpy(&im, b + 4, 4);
            z[k] = {re, im};
            break;
        }
        }
    }
    return z;
}

// What an upper-sideband receiver tuned to the dial at `offset` hears, at
// RECEIVE_RATE: the stream mixed down by the offset, its real part, through
// a windowed-sinc low-pass (Blackman, 5 kHz) and decimated.
std::vector<float> usb_audio(const std::vector<std::complex<float>>& z, int rate, double offset)
{
    // Whole-number division, so the rate must be a multiple of RECEIVE_RATE or the output would
    // run at the wrong speed.
    const int factor = rate / RECEIVE_RATE;
    // Odd, so that one tap is the exact centre: m is 0 at k = 127, and the filter is symmetric
    // about it.
    constexpr int TAPS = 255;
    std::vector<double> taps(TAPS);
    // In cycles per sample: at 96000 Hz this is about 0.052.
    const double cutoff = 5000.0 / rate;
    for (int k = 0; k < TAPS; ++k) {
        const double m = k - (TAPS - 1) / 2.0;
        // At the centre the quotient would be 0/0; its limit there is twice the cutoff.
        const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * m) / (M_PI * m);
        // The window falls to 0.42 - 0.5 + 0.08 = 0 at both ends and reaches 0.42 + 0.5 + 0.08 = 1
        // at the centre.
        const double window = 0.42 - 0.5 * std::cos(2 * M_PI * k / (TAPS - 1)) + 0.08 * std::cos(4 * M_PI * k / (TAPS - 1));
        taps[static_cast<std::size_t>(k)] = sinc * window;
    }
    std::vector<double> audio(z.size());
    for (std::size_t n = 0; n < z.size(); ++n) {
        // The negative turn moves the dial to 0 Hz: with an offset of -7000, a tone at -5766 Hz
        // comes out at 1234 Hz. The angle is computed from n each time, so no rounding error
        // builds up.
        const double turn = -2 * M_PI * offset * static_cast<double>(n) / rate;
        audio[n] = (std::complex<double>(z[n]) * std::polar(1.0, turn)).real();
    }
    std::vector<float> out(z.size() / static_cast<std::size_t>(factor));
    for (std::size_t j = 0; j < out.size(); ++j) {
        double sum = 0.0;
        for (int k = 0; k < TAPS; ++k) {
            // Signed, because the index goes below zero at the start: j = 0 and k = 0 give -127.
            // Samples beyond either end count as silence.
            const auto n = static_cast<std::ptrdiff_t>(j * static_cast<std::size_t>(factor)) + k - (TAPS - 1) / 2;
            if (n >= 0 && n < static_cast<std::ptrdiff_t>(audio.size())) sum += taps[static_cast<std::size_t>(k)] * audio[static_cast<std::size_t>(n)];
        }
        out[j] = static_cast<float>(sum);
    }
    return out;
}

// At 48 kHz the complex baseband's imaginary part is the encoder's own
// waveform bit for bit, and I and Q stay a unit apart.
TEST(Transmission, ComplexBasebandCarriesTheEncodersWaveform)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const TxMessage message = message_of(*mode, "CQ Q1ABC FN42");
        const std::vector<std::uint8_t> bytes = render_all(*mode, message, {IqFormat::CF32, SAMPLE_RATE, 1500.0f});
        const std::vector<std::complex<float>> z = complex_samples(IqFormat::CF32, bytes);
        std::vector<float> reference(static_cast<std::size_t>(transmission_sample_count(*mode)));
        ASSERT_EQ(render_gfsk_waveform(tones_of(*mode, message), 1500.0f, mode->bandwidth_time, mode->symbol_period,
                                       SAMPLE_RATE, reference),
                  GfskResult::Ok);
        ASSERT_EQ(z.size(), reference.size());
        // The amplitude rises and falls over an eighth of a symbol at the two ends, so the unit
        // magnitude is checked only between them.
        const std::size_t ramp = static_cast<std::size_t>(samples_per_symbol(*mode)) / 8;
        for (std::size_t k = 0; k < z.size(); ++k) {
            // Comparing bits is stricter than comparing values: it also tells -0 from +0.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(z[k].imag()), std::bit_cast<std::uint32_t>(reference[k])) << k;
            if (k >= ramp && k + ramp < z.size()) {
                ASSERT_NEAR(std::abs(z[k]), 1.0f, 1e-5f) << k;
            }
        }
    }
}

// Complex baseband at an SDR's rate, mixed back down and decoded: the
// message, at its frequency above the dial and on time, in every format and
// with the dial on either side of the centre.
TEST(Transmission, ComplexBasebandDemodulatesAndDecodes)
{
    struct Case {
        const Mode* mode;
        SampleFormat format;
        double offset;
    } cases[] = {
        {&FT8_MODE, IqFormat::CF32, -7000.0}, {&FT8_MODE, IqFormat::CS16, 20000.0},
        {&FT8_MODE, IqFormat::CS8, -31000.0}, {&FT4_MODE, IqFormat::CS8, 12000.0},
        {&FT4_MODE, IqFormat::CF32, -2500.0},
    };
    constexpr int RATE = 96000;
    for (const Case& c : cases) {
        const Mode& mode = *c.mode;
        SCOPED_TRACE(std::string(mode.name) + " offset " + std::to_string(c.offset));
        const TxMessage message = message_of(mode, "W9XYZ Q1ABC R-07");
        const float frequency = 1234.0f;
        const std::vector<std::uint8_t> bytes =
            render_all(mode, message, {c.format, RATE, static_cast<float>(c.offset) + frequency});
        const std::vector<float> audio = usb_audio(complex_samples(c.format, bytes), RATE, c.offset);
        // The decoder is given a whole period, silent around the signal. The audio must fit
        // between the start and the end of this buffer, since the copy does not check.
        std::vector<float> period(period_sample_count(mode, RECEIVE_RATE), 0.0f);
        const std::size_t start = static_cast<std::size_t>(NOMINAL_START * RECEIVE_RATE);
        std::copy(audio.begin(), audio.end(), period.begin() + static_cast<std::ptrdiff_t>(start));
        const std::vector<Decode> decodes = decode_period(period, mode, {}).decodes;
        ASSERT_EQ(decodes.size(), 1u);
        EXPECT_STREQ(decodes[0].text.data(), "W9XYZ Q1ABC R-07");
        // The offset is gone by now, so the decoder must report the audio frequency alone.
        EXPECT_NEAR(decodes[0].frequency, frequency, 0.5);
        // The low-pass delays nothing: its taps are centred.
        EXPECT_NEAR(decodes[0].dt, 0.0, 0.005);
    }
}

// A late start renders the rest of the whole transmission, sample for
// sample, after a rise of an eighth of a symbol.
TEST(Transmission, ALateStartIsTheRestOfTheWholeTransmission)
{
    for (const Mode* mode : {&FT8_MODE, &FT4_MODE}) {
        SCOPED_TRACE(mode->name);
        const TxMessage message = message_of(*mode, "CQ Q1ABC FN42");
        const OutputSettings output{IqFormat::CS16, 24000, -3000.0f};
        const std::vector<std::uint8_t> whole = render_all(*mode, message, output);
        constexpr int FIRST = 7;
        const std::vector<std::uint8_t> late = render_all(*mode, message, output, FIRST);
        const std::size_t symbol = static_cast<std::size_t>(gfsk_samples_per_symbol(24000, mode->symbol_period));
        // In bytes: an FT8 symbol is 3840 frames at 24000 Hz, so seven symbols of 4-byte frames
        // skip 107520.
        const std::size_t skipped = FIRST * symbol * frame_bytes(output.format);
        ASSERT_EQ(late.size(), whole.size() - skipped);
        const std::size_t rise = symbol / 8 * frame_bytes(output.format);
        // The bytes can match only if the late start takes up the phase that the skipped symbols
        // would have left.
        EXPECT_TRUE(std::equal(late.begin() + static_cast<std::ptrdiff_t>(rise), late.end(),
                               whole.begin() + static_cast<std::ptrdiff_t>(skipped + rise)));
        const std::vector<std::complex<float>> z = complex_samples(output.format, late);
        EXPECT_EQ(std::abs(z[0]), 0.0f);
        // Halfway up the rise, where a start that jumped to full amplitude would fail.
        EXPECT_LT(std::abs(z[symbol / 16]), 0.6f);
    }
}

TEST(Transmission, FramesAreWrittenInEachFormat)
{
    // The last pair lies outside -1 to 1 to show that the integer formats clamp.
    const std::vector<float> i = {1.0f, -1.0f, 0.5f, 2.0f};
    const std::vector<float> q = {-1.0f, 0.25f, 0.0f, -3.0f};
    std::vector<std::uint8_t> bytes(32);
    ASSERT_EQ(write_frames(IqFormat::CS8, i, q, bytes), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<std::uint8_t>{127, 129, 129, 32, 64, 0, 127, 129}));
    ASSERT_EQ(write_frames(IqFormat::CS16, i, q, bytes), 16u);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 32767);
    EXPECT_EQ(static_cast<std::int16_t>(bytes[2] | (bytes[3] << 8)), -32767);
    ASSERT_EQ(write_frames(IqFormat::CF32, i, q, bytes), 32u);
    float value = 0.0f;
    // Byte 12 is the Q half of the second frame: 8 bytes for the first frame, then 4 for I.
    std::memcpy(&value, bytes.data() + 12, 4);
    EXPECT_EQ(value, 0.25f);
    // Short buffers and mismatched halves write nothing.
    std::vector<std::uint8_t> short_bytes(31);
    // Four frames need 32 bytes. With 31 the three that would fit are not written either.
    EXPECT_EQ(write_frames(IqFormat::CF32, i, q, short_bytes), 0u);
    EXPECT_EQ(write_frames(IqFormat::CS8, std::span(i).first(3), q, bytes), 0u);
}

TEST(Transmission, MessageListsSkipCommentsAndNameTheBadLine)
{
    // One input covers a comment, a CRLF ending, an empty line and spaces around the text; a
    // bad_line of 0 means that every line was accepted.
    const MessageList good = read_message_list(FT8_MODE, "# QSO with W9XYZ\nW9XYZ Q1ABC FN42\r\n\n  W9XYZ Q1ABC R-07  \n");
    ASSERT_EQ(good.bad_line, 0);
    ASSERT_EQ(good.messages.size(), 2u);
    EXPECT_EQ(good.messages[0].text, "W9XYZ Q1ABC FN42");
    EXPECT_EQ(good.messages[1].text, "W9XYZ Q1ABC R-07");
    EXPECT_EQ(good.messages[1].tones, message_of(FT8_MODE, "W9XYZ Q1ABC R-07").tones);
    const MessageList bad = read_message_list(FT8_MODE, "CQ Q1ABC FN42\n\nTHIS IS FAR TOO LONG FOR FREE TEXT\n");
    // Lines count from 1 and blank ones are included. The valid first line is not returned either,
    // so a caller never gets part of a list.
    EXPECT_EQ(bad.bad_line, 3);
    EXPECT_EQ(bad.bad_text, "THIS IS FAR TOO LONG FOR FREE TEXT");
    EXPECT_TRUE(bad.messages.empty());
}

}  // namespace
