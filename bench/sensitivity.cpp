// The decoder's sensitivity on simulated receive periods: white Gaussian
// noise at 12000 Hz with signals at known SNRs, as skedtone-sim makes them,
// decoded by the library's decoder. Prints, per SNR, the share decoded, the
// errors of frequency, DT and SNR, false decodes and CPU time.
//
//   skedtone-sensitivity ft8|ft4 TRIALS SIGNALS SNR... 
//   skedtone-sensitivity ft8 noise PERIODS          noise alone: false decodes
//   skedtone-sensitivity ft8 busy PERIODS           30 signals, -12 to +10 dB
//   skedtone-sensitivity ft8 pair PERIODS           a -18 dB signal 50 Hz from a +10 dB one, against alone
//   skedtone-sensitivity ft8 depth PERIODS SNR...   how far subtraction takes a decoded signal down
//   skedtone-sensitivity ft8 snr PERIODS SNR...     the SNR reported for a lone signal, against the truth
//
// With SKEDTONE_SHOW_FALSE, SKEDTONE_SHOW_MISSED or SKEDTONE_SHOW_OFF set in
// the environment, every false decode, missed signal or decode whose SNR is
// more than 3 dB off or frequency more than 0.5 Hz is listed on standard
// error. SKEDTONE_CHANNEL (a skedtone-sim --fading name, or "none") and
// SKEDTONE_DRIFT (Hz per period) send every signal through that channel, as
// skedtone-sim does. SKEDTONE_MYCALL and SKEDTONE_DXCALL decode as that
// station would (a priori), and make the rate curve's messages ones sent to
// it.

#include "channel/channel.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "decoder/decoder.hpp"
#include "decoder/geometry.hpp"
#include "decoder/snr.hpp"
#include "decoder/subtraction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace skedtone;

constexpr double NOISE_SIGMA = 0.02;

// The channel every signal crosses, from the environment.
Propagation channel_of_environment()
{
    Propagation propagation;
    if (const char* name = std::getenv("SKEDTONE_CHANNEL"); name != nullptr && std::strcmp(name, "none") != 0) {
        const auto preset = propagation_preset(name);
        if (!preset) {
            std::fprintf(stderr, "SKEDTONE_CHANNEL: no channel %s\n", name);
            std::exit(2);
        }
        propagation = *preset;
    }
    if (const char* drift = std::getenv("SKEDTONE_DRIFT")) propagation.drift = std::atof(drift);
    return propagation;
}

const Propagation CHANNEL = channel_of_environment();

// The decoder's options: SKEDTONE_MYCALL and SKEDTONE_DXCALL give it a
// station's calls, and then the signals of the rate curve are messages to
// that station (from DXCALL when it is given).
DecodeOptions options_of_environment()
{
    DecodeOptions options;
    if (const char* call = std::getenv("SKEDTONE_MYCALL")) options.mycall = call;
    if (const char* call = std::getenv("SKEDTONE_DXCALL")) options.dxcall = call;
    return options;
}

const DecodeOptions OPTIONS = options_of_environment();

struct Placed {
    std::string message;
    double frequency, dt, snr;
};

std::string random_message(std::mt19937_64& random)
{
    const char* calls[] = {"Q1ABC", "Q9XYZ", "Q2DEF", "Q3GHI", "Q4JKL", "Q5MNO", "Q6PQR", "Q7STU", "Q8VWX"};
    const char* grids[] = {"FN42", "JN58", "IO91", "EM12", "KN18", "PM95", "QF22", "GG87"};
    char text[64];
    const auto pick = [&](auto& list) { return list[random() % (sizeof list / sizeof list[0])]; };
    if (!OPTIONS.mycall.empty()) {
        // What a station hears in its QSO: a report, its acknowledgement, or
        // the end.
        const std::string from = OPTIONS.dxcall.empty() ? pick(calls) : OPTIONS.dxcall;
        const int report = static_cast<int>(random() % 50) - 25;
        switch (random() % 4) {
        case 0: std::snprintf(text, sizeof text, "%s %s %+03d", OPTIONS.mycall.c_str(), from.c_str(), report); break;
        case 1: std::snprintf(text, sizeof text, "%s %s R%+03d", OPTIONS.mycall.c_str(), from.c_str(), report); break;
        case 2: std::snprintf(text, sizeof text, "%s %s RR73", OPTIONS.mycall.c_str(), from.c_str()); break;
        default: std::snprintf(text, sizeof text, "%s %s 73", OPTIONS.mycall.c_str(), from.c_str()); break;
        }
        return text;
    }
    switch (random() % 3) {
    case 0: std::snprintf(text, sizeof text, "CQ %s %s", pick(calls), pick(grids)); break;
    case 1: std::snprintf(text, sizeof text, "%s %s %+03d", pick(calls), pick(calls), static_cast<int>(random() % 50) - 25); break;
    default: std::snprintf(text, sizeof text, "%s %s %s", pick(calls), pick(calls), pick(grids)); break;
    }
    return text;
}

std::vector<float> make_period(const Mode& mode, const std::vector<Placed>& signals, std::uint64_t seed)
{
    std::vector<float> period(period_sample_count(mode, RECEIVE_RATE), 0.0f);
    if (seed != 0) {  // 0: the signals alone
        NoiseSource noise;
        start_noise(noise, seed);
        add_gaussian_noise(noise, period, NOISE_SIGMA);
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const Placed& p = signals[i];
        Payload77 payload;
        if (encode_message_text(payload, p.message.c_str()) != PackResult::Packed) std::abort();
        ToneSequence tones{};
        make_tones(mode.id, payload, tones);
        NoiseSource fading;
        start_noise(fading, fading_seed(seed, i));
        place_propagated_signal(period, first_sample(p.dt, RECEIVE_RATE),
                                std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), mode,
                                static_cast<float>(p.frequency),
                                static_cast<float>(signal_amplitude(p.snr, NOISE_SIGMA, RECEIVE_RATE)), RECEIVE_RATE,
                                CHANNEL, fading);
    }
    return period;
}

struct Tally {
    int sent = 0, decoded = 0, false_decodes = 0;
    double worst_f = 0, worst_dt = 0, worst_snr = 0;
    double seconds = 0;
};

void score(const std::vector<Placed>& sent, std::span<const Decode> decodes, Tally& tally, bool accuracy)
{
    tally.sent += static_cast<int>(sent.size());
    for (const Decode& d : decodes) {
        const auto match = std::find_if(sent.begin(), sent.end(), [&](const Placed& p) {
            MessageText text;
            Payload77 payload;
            encode_message_text(payload, p.message.c_str());
            unpack_message(payload, text);
            return std::strcmp(text.data(), d.text.data()) == 0 && std::fabs(p.frequency - d.frequency) < 10.0;
        });
        if (match == sent.end()) {
            ++tally.false_decodes;
            if (std::getenv("SKEDTONE_SHOW_FALSE")) {
                std::fprintf(stderr, "false: %.1f Hz %.2f s %.0f dB pass %d iterations %d sync %.1f \"%s\"\n", d.frequency, d.dt,
                             d.snr, d.pass, d.iterations, d.sync, d.text.data());
            }
            continue;
        }
        ++tally.decoded;
        if (std::getenv("SKEDTONE_SHOW_OFF") &&
            (std::fabs(match->snr - d.snr) > 3.0 || std::fabs(match->frequency - d.frequency) > 0.5)) {
            std::fprintf(stderr, "off: sent %.2f Hz %.2f s %.1f dB, decoded %.2f Hz %.3f s %.1f dB pass %d sync %.1f \"%s\"\n",
                         match->frequency, match->dt, match->snr, d.frequency, d.dt, d.snr, d.pass, d.sync, d.text.data());
        }
        if (accuracy) {
            tally.worst_f = std::max(tally.worst_f, std::fabs(match->frequency - d.frequency));
            tally.worst_dt = std::max(tally.worst_dt, std::fabs(match->dt - d.dt));
            tally.worst_snr = std::max(tally.worst_snr, std::fabs(match->snr - d.snr));
        }
    }
}

}  // namespace

// A decodable message and its place, at random, for the single-signal
// measurements.
Placed lone_signal(std::mt19937_64& random, double snr, double dt_scale)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return {random_message(random), 400.0 + 2000.0 * unit(random), (unit(random) * 2.0 - 0.5) * dt_scale, snr};
}

const Decode* decode_of(std::span<const Decode> decodes, const Placed& p)
{
    MessageText text;
    Payload77 payload;
    encode_message_text(payload, p.message.c_str());
    unpack_message(payload, text);
    for (const Decode& d : decodes) {
        if (std::strcmp(d.text.data(), text.data()) == 0 && std::fabs(d.frequency - p.frequency) < 10.0) return &d;
    }
    return nullptr;
}

void show_missed(const std::vector<Placed>& signals, std::span<const Decode> decodes)
{
    for (const Placed& p : signals) {
        if (decode_of(decodes, p) == nullptr) {
            std::fprintf(stderr, "missed: %.1f Hz %.2f s %.1f dB \"%s\"\n", p.frequency, p.dt, p.snr, p.message.c_str());
        }
    }
}

// How far the decoder's subtraction takes a decoded signal down: the clean
// signal's energy over that of what the subtraction leaves of it, in dB.
// Beside it, the most any fit can reach against the noise: fitting only an
// amplitude and a phase to a known waveform of energy E in noise of density
// N0 leaves N0 of error energy on average, so the depth is at most E / N0,
// the SNR in 2500 Hz times 2500 Hz times the transmission's length.
int subtraction_depth(const Mode& mode, int periods, std::span<char* const> snrs, std::mt19937_64& random, double dt_scale)
{
    std::printf("# mode snr periods decoded depth_db_mean depth_db_worst noise_bound_db\n");
    const decoder::Geometry g = decoder::geometry_of(mode);
    for (char* const text : snrs) {
        const double snr = std::atof(text);
        double sum = 0.0;
        double worst = 1e9;
        int decoded = 0;
        decoder::RealTransform symbol(g.symbol);
        decoder::SubtractionScratch scratch;
        for (int t = 0; t < periods; ++t) {
            const Placed p = lone_signal(random, snr, dt_scale);
            const std::vector<float> clean = make_period(mode, {p}, 0);
            std::vector<float> period = make_period(mode, {p}, 2000 + static_cast<std::uint64_t>(t));
            const auto decodes = decode_period(period, mode, OPTIONS);
            const Decode* d = decode_of(decodes, p);
            if (d == nullptr) continue;
            ++decoded;
            const std::vector<float> before = period;
            decoder::subtract(period, g, *d, decoder::noise_variance(period, g, 200.0f, 3000.0f, symbol), scratch);
            double signal = 0.0;
            double left = 0.0;
            for (std::size_t i = 0; i < period.size(); ++i) {
                const double model = static_cast<double>(before[i]) - period[i];
                signal += static_cast<double>(clean[i]) * clean[i];
                left += (clean[i] - model) * (clean[i] - model);
            }
            const double depth = 10.0 * std::log10(signal / std::max(left, 1e-30));
            sum += depth;
            worst = std::min(worst, depth);
        }
        const double bound = snr + 10.0 * std::log10(2500.0 * g.count * mode.symbol_period);
        std::printf("%s %g %d %d %.1f %.1f %.1f\n", mode.name, snr, periods, decoded, decoded ? sum / decoded : 0.0,
                    decoded ? worst : 0.0, bound);
        std::fflush(stdout);
    }
    return 0;
}

// The SNR reported for a lone signal against the SNR it was placed at.
int snr_accuracy(const Mode& mode, int periods, std::span<char* const> snrs, std::mt19937_64& random, double dt_scale)
{
    std::printf("# mode snr periods decoded error_db_mean error_db_worst\n");
    for (char* const text : snrs) {
        const double snr = std::atof(text);
        double sum = 0.0;
        double worst = 0.0;
        int decoded = 0;
        for (int t = 0; t < periods; ++t) {
            const Placed p = lone_signal(random, snr, dt_scale);
            const auto decodes = decode_period(make_period(mode, {p}, 3000 + static_cast<std::uint64_t>(t)), mode,
                                               OPTIONS);
            const Decode* d = decode_of(decodes, p);
            if (d == nullptr) continue;
            ++decoded;
            sum += d->snr - snr;
            worst = std::max(worst, std::fabs(d->snr - snr));
        }
        std::printf("%s %g %d %d %+.2f %.2f\n", mode.name, snr, periods, decoded, decoded ? sum / decoded : 0.0, worst);
        std::fflush(stdout);
    }
    return 0;
}

// A weak signal beside a +10 dB one, against the same weak signal alone:
// FT8 at -18 dB 50 Hz away, FT4 (four times as wide, 4 dB less sensitive)
// at -14 dB 100 Hz away.
int weak_beside_strong(const Mode& mode, int periods, std::mt19937_64& random, double dt_scale)
{
    int beside = 0;
    int alone = 0;
    const double apart = mode.id == ModeId::FT8 ? 50.0 : 100.0;
    const double weak_snr = mode.id == ModeId::FT8 ? -18.0 : -14.0;
    for (int t = 0; t < periods; ++t) {
        Placed weak = lone_signal(random, weak_snr, dt_scale);
        Placed strong = lone_signal(random, 10.0, dt_scale);
        strong.frequency = weak.frequency + apart;
        while (strong.message == weak.message) strong.message = random_message(random);
        const std::uint64_t seed = 4000 + static_cast<std::uint64_t>(t);
        beside += decode_of(decode_period(make_period(mode, {weak, strong}, seed), mode, OPTIONS), weak) != nullptr;
        alone += decode_of(decode_period(make_period(mode, {weak}, seed), mode, OPTIONS), weak) != nullptr;
    }
    std::printf("%s: a %.0f dB signal %.0f Hz from a +10 dB one decoded in %d of %d periods, alone in %d: %.0f%% of "
                "its rate alone\n",
                mode.name, weak_snr, apart, beside, periods, alone, alone ? 100.0 * beside / alone : 0.0);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "Usage: skedtone-sensitivity ft8|ft4 TRIALS SIGNALS SNR...\n"
                             "       skedtone-sensitivity ft8|ft4 close TRIALS SNR...\n"
                             "       skedtone-sensitivity ft8|ft4 noise|busy PERIODS\n");
        return 2;
    }
    const Mode& mode = std::strcmp(argv[1], "ft4") == 0 ? FT4_MODE : FT8_MODE;
    const double span = mode.id == ModeId::FT8 ? 50.0 : 90.0;  // Hz a signal needs
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double dt_scale = mode.symbol_period / FT8_MODE.symbol_period;

    const std::span<char* const> rest(argv + 4, static_cast<std::size_t>(std::max(argc - 4, 0)));
    if (std::strcmp(argv[2], "depth") == 0) return subtraction_depth(mode, std::atoi(argv[3]), rest, random, dt_scale);
    if (std::strcmp(argv[2], "snr") == 0) return snr_accuracy(mode, std::atoi(argv[3]), rest, random, dt_scale);
    if (std::strcmp(argv[2], "pair") == 0) return weak_beside_strong(mode, std::atoi(argv[3]), random, dt_scale);
    if (std::strcmp(argv[2], "noise") == 0 || std::strcmp(argv[2], "busy") == 0) {
        const bool busy = argv[2][0] == 'b';
        const int periods = std::atoi(argv[3]);
        Tally tally;
        int fewest = 1 << 30;
        for (int t = 0; t < periods; ++t) {
            std::vector<Placed> signals;
            if (busy) {
                // 30 signals from -12 to +10 dB at least 60 Hz apart.
                for (int i = 0; i < 30; ++i) {
                    signals.push_back({random_message(random), 250.0 + 85.0 * i + 20.0 * unit(random),
                                       (unit(random) * 2.0 - 0.5) * dt_scale, -12.0 + 22.0 * unit(random)});
                }
            }
            const auto period = make_period(mode, signals, 1000 + static_cast<std::uint64_t>(t));
            const std::clock_t start = std::clock();
            const auto decodes = decode_period(period, mode, OPTIONS);
            tally.seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            const int before = tally.decoded;
            score(signals, decodes, tally, busy);
            if (std::getenv("SKEDTONE_SHOW_MISSED")) show_missed(signals, decodes);
            fewest = std::min(fewest, tally.decoded - before);
        }
        std::printf("%s %s: %d periods, %d of %d decoded (fewest in a period: %d), %d false decodes, %.3f s CPU per "
                    "period",
                    mode.name, busy ? "busy" : "noise", periods, tally.decoded, tally.sent, fewest, tally.false_decodes,
                    tally.seconds / periods);
        if (busy) std::printf(", worst SNR error %.1f dB, frequency %.2f Hz", tally.worst_snr, tally.worst_f);
        std::printf("\n");
        return 0;
    }

    // "close TRIALS SNR...": three pairs of stations per period at equal
    // levels, each pair 3 to 10 Hz apart and independently timed.
    const bool close = std::strcmp(argv[2], "close") == 0;
    const int trials = std::atoi(argv[close ? 3 : 2]);
    const int per_period = close ? 3 : std::atoi(argv[3]);
    std::printf("# mode snr sent decoded rate false worst_freq_hz worst_dt_s worst_snr_db cpu_s_per_period\n");
    for (int a = 4; a < argc; ++a) {
        const double snr = std::atof(argv[a]);
        Tally tally;
        for (int t = 0; t < trials; ++t) {
            std::vector<Placed> signals;
            for (int i = 0; i < per_period; ++i) {
                // Spread over the band, apart from each other.
                const double slot = (2800.0 - 300.0) / per_period;
                signals.push_back({random_message(random), 300.0 + slot * i + (slot - span) * unit(random),
                                   (unit(random) * 2.5 - 1.0) * dt_scale, snr});
                if (close) {
                    Placed partner{random_message(random), signals.back().frequency + 3.0 + 7.0 * unit(random),
                                   (unit(random) * 2.5 - 1.0) * dt_scale, snr};
                    while (partner.message == signals.back().message) partner.message = random_message(random);
                    signals.push_back(partner);
                }
            }
            const auto period = make_period(mode, signals, static_cast<std::uint64_t>(t + 1) * 7919u + static_cast<std::uint64_t>(a));
            const std::clock_t start = std::clock();
            const auto decodes = decode_period(period, mode, OPTIONS);
            tally.seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            score(signals, decodes, tally, true);
            if (std::getenv("SKEDTONE_SHOW_MISSED")) show_missed(signals, decodes);
        }
        std::printf("%s %g %d %d %.3f %d %.2f %.3f %.1f %.3f\n", mode.name, snr, tally.sent, tally.decoded,
                    static_cast<double>(tally.decoded) / tally.sent, tally.false_decodes, tally.worst_f, tally.worst_dt,
                    tally.worst_snr, tally.seconds / trials);
        std::fflush(stdout);
    }
    return 0;
}
