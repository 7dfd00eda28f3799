// The bounded readers of the programs' audio input.

#include "audio/audio_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace skedtone {
namespace {

TEST(PcmReader, ReadsAtMostTheLimitPlusOneByte)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t limit;
        audio::PcmRead result;
        std::vector<std::int16_t> samples;
    };
    const Case cases[] = {
        {"exactly the limit", std::string("\x01\x00\xFF\x7F\x00\x80", 6), 3, audio::PcmRead::Complete, {1, 32767, -32768}},
        {"below the limit", std::string("\x02\x01", 2), 3, audio::PcmRead::Complete, {0x0102}},
        {"empty", "", 3, audio::PcmRead::Complete, {}},
        {"one byte too many", std::string(7, '\0'), 3, audio::PcmRead::TooLong, {}},
        {"far too many", std::string(1000, '\0'), 3, audio::PcmRead::TooLong, {}},
        {"odd", std::string(5, '\0'), 3, audio::PcmRead::OddLength, {}},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        std::FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::int16_t> samples;
        EXPECT_EQ(audio::read_pcm_samples(file, c.limit, samples), c.result) << c.what;
        // The stream was read no further than one byte past the limit.
        EXPECT_LE(std::ftell(file), static_cast<long>(2 * c.limit + 1)) << c.what;
        std::fclose(file);
        if (c.result == audio::PcmRead::Complete) {
            EXPECT_EQ(samples, c.samples) << c.what;
        }
    }
}

}  // namespace
}  // namespace skedtone
