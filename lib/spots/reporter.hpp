// The reporter: the stations a receiver hears, kept in the spot store and
// told to the reception report network in IPFIX datagrams over UDP, by the
// network's rules:
// - a call at most once in five minutes on its band and mode (the store
//   remembers across restarts);
// - a datagram at most every five minutes, unless one fills up, on a timer
//   that runs from the reporter's start with random jitter, never on the
//   clock's minutes;
// - the templates in each of the first three datagrams, then once an hour;
// - one UDP socket, and so one source port, for the session;
// - every datagram under 1400 bytes, the spots split over as many as need be;
// - sequence numbers that count the data records sent.
// Spots are marked sent as their datagram goes, and unsent again when a
// refusal comes back for it within the settings' refusal_wait (over UDP a
// datagram that leaves is no sign that the collector took it); what could
// not go, or was refused (the collector unreachable or down, a crash before
// it went), goes with a later one.
#pragma once

#include "../decoder/decoder.hpp"
#include "ipfix.hpp"
#include "../periods/clock.hpp"
#include "spot.hpp"
#include "store.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace skedtone {

inline constexpr char DEFAULT_COLLECTOR_HOST[] = "report.pskreporter.info";
inline constexpr std::uint16_t DEFAULT_COLLECTOR_PORT = 4739;

// "HOST:PORT" (an IPv6 address in brackets: "[::1]:4739"); nothing for
// anything else.
struct Destination {
    std::string host;
    std::uint16_t port = 0;
};
std::optional<Destination> destination_of(const std::string& text);

// The spot a decode gives in a period heard on `dial` in `mode`, with `text`
// the message as shown: one whose message names its sender in full, and
// that took nothing as known (no a priori decode is a report).
std::optional<Spot> spot_of(UtcMicros period, std::int64_t dial, const Mode& mode, const Decode& decode,
                            const std::string& text);

// Spots go to the network only as heard on a true clock: a live stream, or
// a recording whose first sample's time is known and recent. The network
// shows who hears whom now: a file of no time would be reported from 1970,
// an old one as heard today.
enum class HeardTime {
    True,     // reportable
    Untimed,  // its time is not known
    Future,   // it begins more than a minute after now
    Old,      // it began more than a day before now
};
inline constexpr std::int64_t REPORTABLE_AGE_MICROS = 24LL * 3600 * MICROS_PER_SECOND;
HeardTime heard_time(std::optional<UtcMicros> start, UtcMicros now);

struct ReporterSettings {
    ReceiverInfo receiver;
    // Off: the spots are only kept in the store, none for the network.
    bool network = true;
    Destination collector{DEFAULT_COLLECTOR_HOST, DEFAULT_COLLECTOR_PORT};
    // The timer's clock: the wall clock in the programs, a test's own in
    // tests. Required.
    Clock* clock = nullptr;
    // How long a refusal of a datagram (an ICMP error) is listened for
    // before its spots count as delivered for good, in µs of real time:
    // longer than a round trip to the collector (milliseconds on a local
    // network, well under half a second across the internet). Nothing waits
    // for it but finish().
    std::int64_t refusal_wait = 500'000;
    // The jitter's and the observation domain's seed: a random one in the
    // programs.
    std::uint64_t seed = 0;
    // A problem with the collector, said once a session (the spots it
    // refused are kept); a problem with the store, which ends the reporting.
    std::function<void(const std::string&)> say;
};

enum class ReporterResult {
    Ok,
    BadReceiver,  // the receiver's call, locator, software or antenna cannot be reported
    NoClock,      // the settings give no clock
};

class SpotReporter {
public:
    static constexpr std::int64_t INTERVAL_MICROS = 300 * MICROS_PER_SECOND;
    static constexpr std::int64_t JITTER_MICROS = 30 * MICROS_PER_SECOND;
    static constexpr std::int64_t TEMPLATE_REPEAT_MICROS = 3600 * MICROS_PER_SECOND;
    static constexpr int TEMPLATE_DATAGRAMS = 3;

    // A reporter on `store`, its timer started now, into `reporter`.
    // BadReceiver, with `error` saying why (receiver_problem) and no
    // reporter, when the receiver cannot be reported; NoClock without one.
    static ReporterResult open(const ReporterSettings& settings, SpotStore& store,
                               std::unique_ptr<SpotReporter>& reporter, std::string& error);
    ~SpotReporter();
    SpotReporter(const SpotReporter&) = delete;
    SpotReporter& operator=(const SpotReporter&) = delete;

    // A period's spots: into the store in one transaction; datagrams that
    // they fill go out at once. False, with `error`, when the store refused
    // them. Any thread.
    bool hear(std::span<const Spot> spots, std::string& error);
    // Sends what the timer says is due, and hears refusals. Called often
    // (every block of input): a datagram leaves at the first call after its
    // time. Any thread.
    void poll();
    // The end: every spot not yet sent, now, and the refusal_wait for the
    // last datagrams.
    void finish();

    std::size_t datagrams_sent() const;

    struct State;

private:
    explicit SpotReporter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace skedtone
