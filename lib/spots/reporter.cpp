#include "spots/reporter.hpp"

#include "message/sender.hpp"
#include "bands/bands.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstring>

namespace skedtone {

std::optional<Destination> destination_of(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address goes in brackets
    }
    unsigned port = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, failed] = std::from_chars(first, last, port);
    if (failed != std::errc() || end != last || port == 0 || port > 65535) return std::nullopt;
    return Destination{host, static_cast<std::uint16_t>(port)};
}

std::optional<Spot> spot_of(UtcMicros period, std::int64_t dial, const Mode& mode, const Decode& decode,
                            const std::string& text)
{
    if (decode.a_priori) return std::nullopt;
    const std::optional<MessageSender> sender = sender_of(decode.payload);
    if (!sender) return std::nullopt;
    Spot spot;
    spot.time = period;
    const RadioHz rf = radio_frequency(dial, decode.frequency);
    if (const std::optional<Band> band = band_of(rf)) spot.band = band->name;
    spot.mode = mode.name;
    spot.dial = dial;
    spot.rf = rf;
    spot.snr = static_cast<int>(std::lround(decode.snr));
    spot.dt = decode.dt;
    spot.call = sender->call;
    spot.locator = sender->locator;
    spot.message = text;
    return spot;
}

struct SpotReporter::State {
    ReporterSettings settings;
    SpotStore* store = nullptr;
    mutable std::mutex lock;
    std::mt19937_64 random;
    IpfixSession session;
    UtcMicros next_send = 0;
    UtcMicros last_templates = 0;
    std::size_t sent = 0;       // datagrams that left the socket
    std::size_t confirmed = 0;  // of them, since the last refusal, known taken
    int socket = -1;
    // The datagrams gone since the last one settled. Their spots are marked
    // sent as they go (a kill then sends none of them twice), and unsent
    // again when a refusal comes back within refusal_wait of the last.
    std::vector<std::int64_t> in_flight;
    std::size_t flights = 0;
    std::chrono::steady_clock::time_point flown;  // when the last of them left
    // The collector's problem is said once a session: over UDP a datagram
    // that leaves is no sign that the collector took it, so a problem can
    // never be known to have cleared.
    bool reach_said = false;
    bool store_failed = false;

    ~State()
    {
        if (socket >= 0) ::close(socket);
    }

    void schedule(UtcMicros from)
    {
        next_send = from + INTERVAL_MICROS +
                    static_cast<UtcMicros>(std::uniform_int_distribution<std::int64_t>(0, JITTER_MICROS - 1)(random));
    }

    void say(const std::string& what) const
    {
        if (settings.say) settings.say(what);
    }

    void unreachable(const std::string& why)
    {
        if (!reach_said) {
            say("cannot reach the collector " + settings.collector.host + ":" + std::to_string(settings.collector.port) +
                ": " + why + "; the spots are kept, and go out when it can be reached");
        }
        reach_said = true;
    }

    // The socket, connected to the collector (so that a refusal shows on
    // the next send); made once, on the first address that takes it, and
    // kept with its source port for the session.
    bool connected()
    {
        if (socket >= 0) return true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(settings.collector.port);
        const int resolved = ::getaddrinfo(settings.collector.host.c_str(), port.c_str(), &hints, &found);
        if (resolved != 0) {
            unreachable(gai_strerror(resolved));
            return false;
        }
        std::string why = "no address";
        for (const addrinfo* a = found; a != nullptr && socket < 0; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) {
                why = std::strerror(errno);
                continue;
            }
            if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
                why = std::strerror(errno);
                ::close(s);
                continue;
            }
            socket = s;
        }
        ::freeaddrinfo(found);
        if (socket < 0) unreachable(why);
        return socket >= 0;
    }

    // A refusal that has come back to the socket (ECONNREFUSED for a port
    // that nothing listens on, EHOSTUNREACH...), or 0. Reading it clears it.
    int refusal() const
    {
        int pending = 0;
        socklen_t size = sizeof pending;
        if (socket < 0 || ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return 0;
        return pending;
    }

    // The datagrams in flight were refused, or one of them was: over UDP a
    // refusal names no datagram. Their spots are unsent again, and the next
    // datagrams carry the templates again. False once the store fails.
    bool refused(int error)
    {
        const std::string why = std::strerror(error);
        std::string failure;
        const bool kept = store->mark_unsent(in_flight, failure) == StoreResult::Ok;
        in_flight.clear();
        flights = 0;
        confirmed = 0;
        unreachable(why);
        return kept || fail_store(failure);
    }

    // What became of the datagrams in flight: refused, or delivered once
    // refusal_wait has passed with no refusal. `wait`: waits for that.
    // False once the store fails.
    bool settle(bool wait)
    {
        if (in_flight.empty()) return true;
        const auto due = flown + std::chrono::microseconds(settings.refusal_wait);
        if (wait) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            pollfd waiting{socket, 0, 0};  // wakes on an error only
            if (left.count() > 0) ::poll(&waiting, 1, static_cast<int>(left.count()));
        }
        if (const int error = refusal(); error != 0) return refused(error);
        if (std::chrono::steady_clock::now() < due) return true;
        confirmed += flights;
        in_flight.clear();
        flights = 0;
        return true;
    }

    // Sends the unsent spots: all of them, or (`full_only`) only the
    // datagrams they fill, a datagram's worth read from the store at a time
    // however many wait. False once the store fails.
    bool send(bool full_only)
    {
        if (!settings.network || store_failed) return !store_failed;
        if (!settle(false)) return false;
        // More than a datagram holds: even records of empty strings fill one.
        const std::size_t batch = MAX_DATAGRAM_BYTES / sender_record_bytes(Spot{}) + 1;
        std::vector<StoredSpot> stored;
        std::vector<Spot> spots;
        std::string error;
        while (true) {
            if (store->unsent(stored, batch, error) != StoreResult::Ok) return fail_store(error);
            if (stored.empty()) return true;
            spots.clear();
            for (const StoredSpot& s : stored) spots.push_back(s.spot);
            const UtcMicros now = settings.clock->now();
            const bool templates =
                confirmed + flights < TEMPLATE_DATAGRAMS || now - last_templates >= TEMPLATE_REPEAT_MICROS;
            IpfixSession next = session;
            const Datagram datagram = spot_datagram(settings.receiver, spots, templates,
                                                    static_cast<std::uint32_t>(now / MICROS_PER_SECOND), next);
            if (full_only && datagram.spots == spots.size()) return true;  // room left: it waits for the timer
            if (!connected()) return true;
            if (::send(socket, datagram.bytes.data(), datagram.bytes.size(), 0) < 0) {
                // A refusal of a datagram before this one shows here.
                return refused(errno);
            }
            session = next;
            ++sent;
            ++flights;
            if (templates) last_templates = now;
            std::vector<std::int64_t> ids;
            for (std::size_t i = 0; i < datagram.spots; ++i) ids.push_back(stored[i].id);
            if (store->mark_sent(ids, now, error) != StoreResult::Ok) return fail_store(error);
            in_flight.insert(in_flight.end(), ids.begin(), ids.end());
            flown = std::chrono::steady_clock::now();
        }
    }

    bool fail_store(const std::string& error)
    {
        store_failed = true;
        say("the spot store failed: " + error + "; no more spots are reported");
        return false;
    }
};

SpotReporter::SpotReporter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpotReporter::~SpotReporter() = default;

ReporterResult SpotReporter::open(const ReporterSettings& settings, SpotStore& store,
                                  std::unique_ptr<SpotReporter>& reporter, std::string& error)
{
    reporter.reset();
    if (settings.clock == nullptr) {
        error = "a reporter needs a clock";
        return ReporterResult::NoClock;
    }
    if (settings.network) {
        error = receiver_problem(settings.receiver);
        if (!error.empty()) return ReporterResult::BadReceiver;
    }
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->store = &store;
    state->random.seed(settings.seed);
    state->session.observation_domain = static_cast<std::uint32_t>(state->random());
    state->schedule(settings.clock->now());
    reporter.reset(new SpotReporter(std::move(state)));
    return ReporterResult::Ok;
}

bool SpotReporter::hear(std::span<const Spot> spots, std::string& error)
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    std::vector<bool> reported;
    if (s.store->add(spots, s.settings.network, reported, error) != StoreResult::Ok) return false;
    if (!s.send(true)) {
        error = "the spot store failed";
        return false;
    }
    return true;
}

void SpotReporter::poll()
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    const UtcMicros now = s.settings.clock->now();
    if (now < s.next_send) {
        s.settle(false);
        return;
    }
    s.send(false);
    s.schedule(now);
}

void SpotReporter::finish()
{
    State& s = *state_;
    const std::lock_guard guard(s.lock);
    s.send(false);
    s.settle(true);
}

std::size_t SpotReporter::datagrams_sent() const
{
    const std::lock_guard guard(state_->lock);
    return state_->sent;
}

HeardTime heard_time(std::optional<UtcMicros> start, UtcMicros now)
{
    if (!start) return HeardTime::Untimed;
    if (*start > now + 60 * MICROS_PER_SECOND) return HeardTime::Future;
    if (now - *start > REPORTABLE_AGE_MICROS) return HeardTime::Old;
    return HeardTime::True;
}

}  // namespace skedtone
