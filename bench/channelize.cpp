// The channelizer alone on an IQ stream: reads it as skedtone-skim does and
// channelizes it into the segments named, discarding the audio. Prints the
// stream's seconds, the CPU seconds spent and their ratio, the real-time
// factor on one core, and the peak resident memory.
//
//   skedtone-channelize FILE RATE CENTER FORMAT DIAL...

#include "skim/channelizer.hpp"
#include "skim/iq_stream.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace skedtone;

namespace {

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: skedtone-channelize FILE RATE CENTER FORMAT DIAL...\n");
        return 2;
    }
    IqStreamSettings settings;
    settings.rate = std::atof(argv[2]);
    settings.format = iq_format_of(argv[4]);
    const RadioHz center = std::atoll(argv[3]);
    std::vector<RadioHz> dials;
    for (int i = 5; i < argc; ++i) dials.push_back(std::atoll(argv[i]));
    std::unique_ptr<IqStream> stream;
    if (const IqRead opened = IqStream::open(argv[1], settings, stream); opened.problem != IqProblem::None) {
        std::fprintf(stderr, "%s\n", opened.message.c_str());
        return 1;
    }
    std::unique_ptr<Channelizer> channelizer;
    std::string error;
    if (Channelizer::make(settings.rate, center, dials, channelizer, error) != ChannelizerResult::Ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double start = cpu_seconds();
    std::vector<IqSample> block;
    std::vector<std::vector<float>> audio(dials.size());
    std::size_t out = 0;
    while (true) {
        const IqRead got = stream->read(block);
        if (got.problem != IqProblem::None || block.empty()) break;
        for (auto& a : audio) a.clear();
        channelizer->push(block, audio);
        out += audio[0].size();
    }
    for (auto& a : audio) a.clear();
    channelizer->finish(audio);
    out += audio[0].size();
    const double spent = cpu_seconds() - start;
    const double seconds = static_cast<double>(stream->samples_read()) / settings.rate;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("stream %.1f s, %zu segments, transform %d, decimation %d: CPU %.2f s, %.1fx real time, "
                "%zu audio samples a segment, peak RSS %ld MiB\n",
                seconds, dials.size(), channelizer->transform_size(), channelizer->decimation(), spent,
                seconds / spent, out, usage.ru_maxrss / 1024);
    return 0;
}
