// Ordered statistics accepted on evidence: on soft decisions of noise alone
// (3000 frames, a fixed seed), a codeword passes the CRC in about 1.7% of
// frames, as one of 282 candidates passes it by chance one time in 2^14;
// the decoder takes one only when it is also the closest of all by a
// margin, which noise does with a probability below 2^-14 a frame: 0.18
// expected here. More than 2 would happen by chance once in a thousand runs.

#include "coding/ldpc_osd.hpp"
#include "decoder/acceptance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace skedtone {
namespace {

TEST(Acceptance, OrderedStatisticsOnNoiseAloneAreRefused)
{
    std::mt19937_64 random(2026);
    std::normal_distribution<float> noise(0.0f, 4.0f);  // the decoder's spread of soft decisions
    int passed_crc = 0;
    int accepted = 0;
    for (int frame = 0; frame < 3000; ++frame) {
        std::array<float, LDPC_CODEWORD_BITS> llr{};
        for (float& value : llr) value = noise(random);
        Codeword174 codeword;
        const OsdDecoding osd = decode_osd(llr, codeword, 20);
        passed_crc += osd.found;
        accepted += decoder::osd_is_evidence(osd);
    }
    EXPECT_GE(passed_crc, 20) << "the CRC lottery this guards against";
    EXPECT_LE(accepted, 2);
}

}  // namespace
}  // namespace skedtone
