#include "iq/iq_format.hpp"
#include "transmit/output_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace skedtone;

namespace {

constexpr IqFormat ALL[] = {IqFormat::CU8, IqFormat::CS8, IqFormat::CS16, IqFormat::CF32};

}  // namespace

// What the transmitter writes, the skimmer reads back as the same sample,
// within two steps of the format (the reader's full scale is 128 or 32768,
// the writer's 127 or 32767); past full scale it is clamped, never
// wrapped to the other sign, and no number is written as zero.
TEST(IqFormat, EachFormatReadsBackWhatWasWritten)
{
    const struct {
        IqFormat format;
        float step;
    } formats[] = {{IqFormat::CU8, 1.0f / 127.5f}, {IqFormat::CS8, 1.0f / 127.0f},
                   {IqFormat::CS16, 1.0f / 32767.0f}, {IqFormat::CF32, 0.0f}};
    const struct {
        float i, q;     // written
        float ri, rq;   // read back, within a step
    } samples[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},      {0.5f, -0.25f, 0.5f, -0.25f}, {0.999f, -0.999f, 0.999f, -0.999f},
        {3.0f, -3.0f, 1.0f, -1.0f},    {NAN, 0.75f, 0.0f, 0.75f},
    };
    for (const auto& f : formats) {
        std::vector<unsigned char> bytes(iq_sample_bytes(f.format));
        for (const auto& s : samples) {
            if (f.format == IqFormat::CF32 && std::abs(s.i) > 1.0f) continue;  // floats hold any level
            write_iq_sample(f.format, s.i, s.q, bytes.data());
            const std::complex<float> read = read_iq_sample(f.format, bytes.data());
            const float tolerance = 2.0f * f.step;
            EXPECT_NEAR(read.real(), s.ri, tolerance) << static_cast<int>(f.format) << " " << s.i;
            EXPECT_NEAR(read.imag(), s.rq, tolerance) << static_cast<int>(f.format) << " " << s.q;
        }
    }
}

TEST(IqFormat, NamesAndSizes)
{
    const char* names[] = {"cu8", "cs8", "cs16", "cf32"};
    const std::size_t sizes[] = {2, 2, 4, 8};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(iq_format_of(names[k]), ALL[k]);
        EXPECT_EQ(iq_sample_bytes(ALL[k]), sizes[k]);
        EXPECT_EQ(frame_bytes(ALL[k]), sizes[k]);
    }
    EXPECT_EQ(frame_bytes(AUDIO_S16_MONO), 2u);
    for (const char* other : {"", "CU8", "cs32", "u8", "cf64"}) EXPECT_FALSE(iq_format_of(other)) << other;
    // A transmitter writes what SDRs transmit from: not rtl_sdr's bytes.
    EXPECT_FALSE(transmit_iq_format("cu8"));
    EXPECT_EQ(transmit_iq_format("cs8"), IqFormat::CS8);
    EXPECT_EQ(transmit_iq_format("cf32"), IqFormat::CF32);
}
