/*
 * Checks how raw I/Q files are decoded into samples and how a file that ends mid-sample is
 * reported. Each test builds the bytes by hand, puts them in a temporary file with write_bytes and
 * gets them back through read_all, which opens the stream and reads blocks until one is empty or a
 * problem turns up.
 */
#include "skim/iq_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace skedtone {
namespace {

std::string write_bytes(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone opens it by the returned path. An older file of the same name is
    // overwritten.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<IqSample> read_all(const std::string& path, IqFormat format, IqRead& problem)
{
    IqStreamSettings settings;
    settings.format = format;
    settings.rate = 48'000;
    std::unique_ptr<IqStream> stream;
    problem = IqStream::open(path, settings, stream);
    std::vector<IqSample> all;
    if (problem.problem != IqProblem::None) return all;
    std::vector<IqSample> block;
    while (true) {
        problem = stream->read(block);
        // An empty block with no problem is the end of the stream. A block that comes with a
        // problem is not kept, so samples ahead of a fault must have been returned by an earlier
        // read.
        if (problem.problem != IqProblem::None || block.empty()) break;
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

std::vector<unsigned char> floats(std::initializer_list<float> values)
{
    std::vector<unsigned char> bytes;
    for (const float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        // Shifting puts the low byte first whatever the host's own order: 0.25f has the bits
        // 0x3E800000 and becomes 00 00 80 3E.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
    }
    return bytes;
}

// Each raw format in full scale, I first: rtl_sdr's bytes have their zero
// between 127 and 128, the signed ones at 0, 16-bit and float are
// little-endian, and a float that is no number is silence.
TEST(IqStream, ReadsEachFormatInFullScale)
{
    struct Case {
        IqFormat format;
        std::vector<unsigned char> bytes;
        std::vector<IqSample> samples;
    };
    // For CS16, 00 40 is 0x4000, and 16384 / 32768 gives 0.5, while 00 80 is -32768 and gives -1.
    // In the CF32 case only the NaN half of its sample becomes zero, and 1.5 passes through
    // unclipped.
    const Case cases[] = {
        {IqFormat::CU8, {255, 0, 128, 127}, {{127.5f / 128, -127.5f / 128}, {0.5f / 128, -0.5f / 128}}},
        {IqFormat::CS8, {0x7F, 0x80, 0x40, 0x00}, {{127.0f / 128, -1.0f}, {0.5f, 0.0f}}},
        {IqFormat::CS16, {0x00, 0x40, 0x00, 0x80}, {{0.5f, -1.0f}}},
        {IqFormat::CF32, floats({0.25f, -0.75f, NAN, 1.5f}), {{0.25f, -0.75f}, {0.0f, 1.5f}}},
    };
    for (const Case& c : cases) {
        IqRead problem;
        const std::string name = "iq_stream_format_" + std::to_string(static_cast<int>(c.format)) + ".raw";
        const std::vector<IqSample> got = read_all(write_bytes(name, c.bytes), c.format, problem);
        EXPECT_EQ(problem.problem, IqProblem::None) << problem.message;
        // Exact comparison works because the divisors are powers of two. A NaN let through would
        // fail it, as NaN equals nothing.
        EXPECT_EQ(got, c.samples) << static_cast<int>(c.format);
    }
}

// Part of a sample at the end is told once the whole samples before it are
// read.
TEST(IqStream, TellsPartOfASampleAfterTheWholeOnes)
{
    IqRead problem;
    // A CS16 sample takes four bytes, so these five hold one whole sample and a stray byte.
    const std::vector<IqSample> got =
        read_all(write_bytes("iq_stream_partial.raw", {0x00, 0x40, 0x00, 0x40, 0x01}), IqFormat::CS16, problem);
    EXPECT_EQ(got, (std::vector<IqSample>{{0.5f, 0.5f}}));
    EXPECT_EQ(problem.problem, IqProblem::NotIq);
    EXPECT_NE(problem.message.find("ends with 1 byte short of a whole sample"), std::string::npos) << problem.message;
}

}  // namespace
}  // namespace skedtone
