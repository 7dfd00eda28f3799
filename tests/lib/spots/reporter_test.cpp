#include "spots/reporter.hpp"

#include "ipfix_reader.hpp"
#include "told_clock.hpp"
#include "message/dispatch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace skedtone {
namespace {

// 2026-12-18 12:00:00 UTC: the reporter starts on a whole minute, as a
// station started by cron would.
constexpr UtcMicros NOON = 1'797'595'200LL * MICROS_PER_SECOND;
constexpr std::int64_t SECOND = MICROS_PER_SECOND;

// A UDP socket on 127.0.0.1 that takes the datagrams, as the network's
// collector would.
class Listener {
public:
    explicit Listener(std::uint16_t port = 0)
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(socket_); }
    std::uint16_t port() const { return port_; }

    struct Received {
        std::vector<std::uint8_t> bytes;
        std::uint16_t from_port;
        UtcMicros at;
        std::string cause;
    };
    // Whatever has come, stamped with the test's clock and what sent it.
    void take(UtcMicros now, const std::string& cause, std::vector<Received>& out)
    {
        std::uint8_t buffer[65536];
        while (true) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got < 0) return;
            out.push_back({std::vector<std::uint8_t>(buffer, buffer + got), ntohs(from.sin_port), now, cause});
        }
    }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// A call of its own for every number: Q<digit><letter><letter><letter>.
std::string numbered_call(int n, char middle)
{
    char call[8];
    std::snprintf(call, sizeof call, "Q%d%c%c%c", n % 10, middle, 'A' + n / 10 % 26, 'A' + n / 260 % 26);
    return call;
}

Spot spot(UtcMicros time, const std::string& call, const std::string& locator, int offset, int snr,
          const std::string& band = "20m", const std::string& mode = "FT8")
{
    Spot s;
    s.time = time;
    s.band = band;
    s.mode = mode;
    s.dial = band == "20m" ? 14'074'000 : 7'074'000;
    s.rf = s.dial + offset;
    s.snr = snr;
    s.dt = 0.1;
    s.call = call;
    s.locator = locator;
    s.message = "CQ ";
    s.message += call;
    if (!locator.empty()) s.message.append(" ").append(locator);
    return s;
}

struct Station {
    std::string store_path;
    Listener listener;
    UtcMicros now = NOON;
    ToldClock clock{[this] { return now; }};
    std::vector<std::string> said;
    std::unique_ptr<SpotStore> store;
    std::unique_ptr<SpotReporter> reporter;

    explicit Station(const std::string& name)
        : store_path((std::filesystem::temp_directory_path() / (name + ".sqlite")).string())
    {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path + suffix);
    }

    void start(std::uint16_t port, const std::string& antenna = "dipole")
    {
        std::string error;
        ASSERT_EQ(SpotStore::open(store_path, store, error), StoreResult::Ok) << error;
        ReporterSettings settings;
        settings.receiver = {"Q1ABC", "FN42", "skedtone test", antenna};
        settings.collector = {"127.0.0.1", port};
        settings.clock = &clock;
        settings.seed = 7;
        // Loopback refuses at once: a refusal never takes this long.
        settings.refusal_wait = 20'000;
        settings.say = [this](const std::string& what) { said.push_back(what); };
        ASSERT_EQ(SpotReporter::open(settings, *store, reporter, error), ReporterResult::Ok) << error;
    }

    // The process ends without a word, as under kill -9.
    void kill()
    {
        reporter.reset();
        store.reset();
    }

    std::int64_t count(const char* sql) const
    {
        sqlite3* db = nullptr;
        sqlite3_open(store_path.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        sqlite3_step(s);
        const std::int64_t n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }
};

// Every datagram of a session read as a collector reads it.
std::vector<ipfix::Message> read_all(const std::vector<Listener::Received>& received)
{
    ipfix::Collector collector;
    std::vector<ipfix::Message> out;
    for (const auto& r : received) out.push_back(collector.read(r.bytes));
    return out;
}

// Seventy-five minutes of a busy band on a fake clock: a station calling CQ
// every period, new stations every period (some without a locator), the
// same call on another band and in FT4, and an opening of 120 stations in
// one period. The rules hold throughout.
TEST(SpotReporter, KeepsTheNetworksRulesOverAnHourAndMore)
{
    Station station("reporter_hour");
    station.start(station.listener.port());
    std::vector<Listener::Received> received;
    std::vector<Spot> heard;
    std::string error;
    const UtcMicros period = 15 * SECOND;
    int fresh = 0;
    for (int p = 0; p < 300; ++p) {
        const UtcMicros t = NOON + p * period;
        std::vector<Spot> spots = {spot(t, "K1AAA", "FN31", 1200, -5)};
        for (int k = 0; k < 3; ++k, ++fresh) {
            spots.push_back(spot(t, numbered_call(fresh, 'N'), fresh % 4 == 0 ? "" : "EM12", 300 + 97 * k, -20 + k));
        }
        if (p % 8 == 0) spots.push_back(spot(t, "K1AAA", "FN31", 900, -9, "40m"));
        if (p % 8 == 4) spots.push_back(spot(t, "K1AAA", "FN31", 2100, -11, "20m", "FT4"));
        if (p == 101) {
            for (int k = 0; k < 120; ++k, ++fresh) {
                spots.push_back(spot(t, numbered_call(fresh, 'X'), "JO22", 250 + 20 * k, -15));
            }
        }
        // The period's decodes come in as it ends.
        station.now = t + period;
        ASSERT_TRUE(station.reporter->hear(spots, error)) << error;
        station.listener.take(station.now, "hear", received);
        heard.insert(heard.end(), spots.begin(), spots.end());
        // The program polls with every block of input, a tenth of a second.
        for (UtcMicros step = 100'000; step < period; step += 100'000) {
            station.now = t + period + step;
            station.reporter->poll();
            station.listener.take(station.now, "poll", received);
        }
    }
    station.reporter->finish();
    station.listener.take(station.now, "finish", received);
    const std::vector<ipfix::Message> messages = read_all(received);
    ASSERT_GE(messages.size(), 16u);

    UtcMicros last_timed = NOON;
    UtcMicros last_templates = 0;
    std::uint32_t records = 0;
    std::set<std::int64_t> timed_gaps;
    std::map<std::string, std::vector<std::int64_t>> reported;  // call/band/mode: flow start seconds
    std::size_t senders = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ipfix::Message& m = messages[i];
        const Listener::Received& r = received[i];
        SCOPED_TRACE("datagram " + std::to_string(i));
        ASSERT_EQ(m.error, "");
        EXPECT_LT(r.bytes.size(), MAX_DATAGRAM_BYTES);
        EXPECT_EQ(m.domain, messages[0].domain);
        EXPECT_EQ(r.from_port, received[0].from_port) << "one source port for the session";
        EXPECT_EQ(m.export_time, static_cast<std::uint32_t>(r.at / SECOND));
        // Sequence numbers count the data records sent before.
        EXPECT_EQ(m.sequence, records);
        records += static_cast<std::uint32_t>(m.data_records);
        // The templates in the first three datagrams, then hourly.
        const bool templates = m.templates_defined.size() == 2;
        EXPECT_EQ(templates, i < 3 || r.at - last_templates >= 3600 * SECOND) << (r.at - NOON) / SECOND;
        if (templates) last_templates = r.at;
        // The receiver in every one.
        ASSERT_EQ(m.records.at(RECEIVER_TEMPLATE_ID).size(), 1u);
        const ipfix::Record& receiver = m.records.at(RECEIVER_TEMPLATE_ID)[0];
        EXPECT_EQ(receiver.text.at("receiverCallsign"), "Q1ABC");
        EXPECT_EQ(receiver.text.at("receiverLocator"), "FN42");
        EXPECT_EQ(receiver.text.at("decoderSoftware"), "skedtone test");
        EXPECT_EQ(receiver.text.at("antennaInformation"), "dipole");
        // A datagram goes out on the timer, 5 minutes and some jitter after
        // the last, never on the clock's minute; or full, at once.
        if (r.cause == "poll") {
            EXPECT_GE(r.at - last_timed, 300 * SECOND);
            EXPECT_LT(r.at - last_timed, 331 * SECOND);
            EXPECT_NE((r.at - NOON) % (60 * SECOND), 0) << "on the minute";
            timed_gaps.insert(r.at - last_timed);
            last_timed = r.at;
        } else if (r.cause == "hear") {
            EXPECT_GT(r.bytes.size(), MAX_DATAGRAM_BYTES - 40) << "sent early, but not full";
        }
        for (const ipfix::Record& s : m.records.at(SENDER_TEMPLATE_ID)) {
            ++senders;
            const std::string key = s.text.at("senderCallsign") + "/" + std::to_string(s.number.at("frequency") / 1'000'000) +
                                    "/" + s.text.at("mode");
            reported[key].push_back(s.number.at("flowStartSeconds"));
            // Each matches a spot heard.
            const auto match = std::find_if(heard.begin(), heard.end(), [&](const Spot& h) {
                return h.call == s.text.at("senderCallsign") && h.locator == s.text.at("senderLocator") &&
                       h.rf == s.number.at("frequency") && h.snr == s.number.at("sNR") && h.mode == s.text.at("mode") &&
                       h.time / SECOND == s.number.at("flowStartSeconds");
            });
            EXPECT_NE(match, heard.end()) << s.text.at("senderCallsign");
            EXPECT_EQ(s.number.at("iMD"), 0);
            EXPECT_EQ(s.number.at("informationSource"), 1);
        }
    }
    EXPECT_GT(timed_gaps.size(), 3u) << "the jitter differs from datagram to datagram";
    // The opening filled a datagram, which went at once.
    EXPECT_GE(std::count_if(received.begin(), received.end(), [](const auto& r) { return r.cause == "hear"; }), 1);
    // Once per five minutes per call, band and mode: K1AAA every period on
    // 20 m FT8, 75 minutes, 15 times; on 40 m and in FT4 as often.
    for (const auto& [key, times] : reported) {
        for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 1], 300) << key;
    }
    EXPECT_EQ(reported.at("K1AAA/14/FT8").size(), 15u);
    // Heard every other minute there: at 0, 6, 12 ... 72 minutes.
    EXPECT_EQ(reported.at("K1AAA/7/FT8").size(), 13u);
    EXPECT_EQ(reported.at("K1AAA/14/FT4").size(), 13u);
    // Everything marked for the network went, once; the store holds all.
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE reported"), static_cast<std::int64_t>(senders));
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE reported AND sent_at IS NULL"), 0);
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots"), static_cast<std::int64_t>(heard.size()));
    EXPECT_TRUE(station.said.empty());
}

// A restart within five minutes sends no call again, and the spots a killed
// reporter had not sent go out after it, once.
TEST(SpotReporter, RemembersAcrossARestart)
{
    Station station("reporter_restart");
    station.start(station.listener.port());
    std::string error;
    ASSERT_TRUE(station.reporter->hear(std::vector{spot(NOON, "K1AAA", "FN31", 1000, -3)}, error)) << error;
    ASSERT_TRUE(station.reporter->hear(std::vector{spot(NOON + 15 * SECOND, "W9BBB", "EN37", 1500, -8)}, error));
    station.now = NOON + 30 * SECOND;
    station.reporter->poll();  // not due yet
    station.kill();
    std::vector<Listener::Received> received;
    station.listener.take(station.now, "kill", received);
    EXPECT_TRUE(received.empty());

    station.now = NOON + 60 * SECOND;
    station.start(station.listener.port());
    ASSERT_TRUE(station.reporter->hear(
        std::vector{spot(NOON + 75 * SECOND, "K1AAA", "FN31", 1000, -4), spot(NOON + 75 * SECOND, "W9CCC", "", 2000, -12)},
        error));
    station.reporter->finish();
    station.listener.take(station.now, "finish", received);
    std::multiset<std::string> sent;
    for (const ipfix::Message& m : read_all(received)) {
        ASSERT_EQ(m.error, "");
        for (const ipfix::Record& s : m.records.at(SENDER_TEMPLATE_ID)) {
            sent.insert(s.text.at("senderCallsign") + "@" + std::to_string(s.number.at("flowStartSeconds") - NOON / SECOND));
        }
    }
    EXPECT_EQ(sent, (std::multiset<std::string>{"K1AAA@0", "W9BBB@15", "W9CCC@75"}));
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots"), 4);
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE NOT reported"), 1);
}

// A collector that refuses (nothing listens on its port) is said once; no
// spot counts as sent while a refusal comes back for its datagram, and
// every one of them goes out, once, when it listens again.
TEST(SpotReporter, SaysOnceThatTheCollectorCannotBeReachedAndKeepsTheSpots)
{
    Station station("reporter_refused");
    std::uint16_t closed = 0;
    {
        const Listener gone;
        closed = gone.port();
    }
    station.start(closed, "");
    std::string error;
    const auto hear = [&](int k) {
        station.now = NOON + k * 400 * SECOND;
        std::string call = "K0AAA";
        call[1] = static_cast<char>('0' + k);
        ASSERT_TRUE(station.reporter->hear(std::vector{spot(station.now, call, "FN31", 1000, -3)}, error));
        station.reporter->finish();
    };
    // Over UDP the first datagram leaves and the refusal comes back for it;
    // the next send then fails at once, and so on: none is taken.
    for (int k = 0; k < 4; ++k) hear(k);
    ASSERT_EQ(station.said.size(), 1u);
    EXPECT_NE(station.said[0].find("cannot reach the collector 127.0.0.1:" + std::to_string(closed)), std::string::npos);
    EXPECT_NE(station.said[0].find("refused"), std::string::npos) << station.said[0];
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL"), 4);
    Listener back(closed);
    hear(4);
    std::vector<Listener::Received> received;
    back.take(station.now, "finish", received);
    std::multiset<std::string> sent;
    // The collector can read them: the templates go again after a refusal.
    for (const ipfix::Message& m : read_all(received)) {
        ASSERT_EQ(m.error, "");
        EXPECT_EQ(m.records.at(RECEIVER_TEMPLATE_ID).size(), 1u);
        for (const ipfix::Record& s : m.records.at(SENDER_TEMPLATE_ID)) sent.insert(s.text.at("senderCallsign"));
    }
    EXPECT_EQ(sent, (std::multiset<std::string>{"K0AAA", "K1AAA", "K2AAA", "K3AAA", "K4AAA"}));
    EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL"), 0);
    EXPECT_EQ(station.said.size(), 1u);
}

// A short run with the collector down, of one datagram's spots and of
// several, keeps every spot unsent and says so once; the next run, with the
// collector up, delivers each exactly once, and the one after sends none.
TEST(SpotReporter, LosesNothingToACollectorThatIsDown)
{
    // One datagram, whose refusal only the wait at the end hears, and
    // several.
    for (const auto& [periods, calls] : {std::pair{1, 20}, std::pair{3, 20}, std::pair{3, 50}}) {
        SCOPED_TRACE(std::to_string(periods) + " periods of " + std::to_string(calls) + " calls");
        Station station("reporter_down_" + std::to_string(periods) + "_" + std::to_string(calls));
        std::uint16_t closed = 0;
        {
            const Listener gone;
            closed = gone.port();
        }
        std::string error;
        const auto run = [&](int first_period) {
            station.start(closed, "");
            for (int period = first_period; period < first_period + periods; ++period) {
                station.now = NOON + period * 15 * SECOND;
                std::vector<Spot> spots;
                for (int n = 0; n < calls; ++n) spots.push_back(spot(station.now, numbered_call(n, 'A' + period), "FN31", 1000 + n, -3));
                ASSERT_TRUE(station.reporter->hear(spots, error)) << error;
                station.reporter->poll();
            }
            station.now += 400 * SECOND;
            station.reporter->poll();
            station.reporter->finish();
            station.kill();
        };
        run(0);
        EXPECT_EQ(station.said.size(), 1u);
        EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots"), periods * calls);
        EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL"), periods * calls);

        Listener up(closed);
        station.said.clear();
        run(100);
        std::vector<Listener::Received> received;
        up.take(station.now, "second run", received);
        std::multiset<std::string> sent;
        for (const ipfix::Message& m : read_all(received)) {
            ASSERT_EQ(m.error, "");
            for (const ipfix::Record& s : m.records.at(SENDER_TEMPLATE_ID)) {
                sent.insert(s.text.at("senderCallsign") + "@" + std::to_string(s.number.at("flowStartSeconds")));
            }
        }
        EXPECT_TRUE(station.said.empty()) << station.said.front();
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(2 * periods * calls));
        EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size()) << "a spot sent twice";
        EXPECT_EQ(station.count("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL"), 0);

        received.clear();
        station.start(closed, "");
        station.now += 400 * SECOND;
        station.reporter->poll();
        station.reporter->finish();
        station.kill();
        up.take(station.now, "third run", received);
        EXPECT_TRUE(received.empty());
    }
}

// A spot is a decode whose message names its sender in full, and that took
// nothing as known.
TEST(SpotReporter, ReportsOnlyWhatTheEvidenceNamesInFull)
{
    const auto decode = [](const char* message, bool a_priori) {
        Decode d;
        EXPECT_EQ(encode_message_text(d.payload, message), PackResult::Packed) << message;
        d.frequency = 1234.6;
        d.snr = -11.4;
        d.dt = 0.3;
        d.a_priori = a_priori;
        return d;
    };
    const std::optional<Spot> cq = spot_of(NOON, 14'074'000, FT8_MODE, decode("CQ Q1ABC FN42", false), "CQ Q1ABC FN42");
    ASSERT_TRUE(cq);
    EXPECT_EQ(cq->call, "Q1ABC");
    EXPECT_EQ(cq->locator, "FN42");
    EXPECT_EQ(cq->rf, 14'075'235);
    EXPECT_EQ(cq->band, "20m");
    EXPECT_EQ(cq->mode, "FT8");
    EXPECT_EQ(cq->snr, -11);
    EXPECT_EQ(cq->time, NOON);
    EXPECT_EQ(cq->message, "CQ Q1ABC FN42");
    EXPECT_FALSE(spot_of(NOON, 14'074'000, FT8_MODE, decode("Q1ABC K1ABC RR73", true), "Q1ABC K1ABC RR73"));
    EXPECT_FALSE(spot_of(NOON, 14'074'000, FT8_MODE, decode("PJ4/K1ABC <W9XYZ> 73", false), "PJ4/K1ABC <...> 73"));
    EXPECT_FALSE(spot_of(NOON, 14'074'000, FT8_MODE, decode("TNX ALL 73 GL", false), "TNX ALL 73 GL"));
    const std::optional<Spot> outside = spot_of(NOON, 12'000'000, FT4_MODE, decode("CQ Q1ABC FN42", false), "CQ Q1ABC FN42");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->band, "");
}

TEST(SpotReporter, RefusesAReceiverItCannotReport)
{
    struct Case {
        ReceiverInfo receiver;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"Q1ABC", "FN42", "s", ""}, nullptr},
        {{"PJ4/K1ABC", "FN42hx", "s", "dipole"}, nullptr},
        {{"Q1ABC/P", "FN42", "s", ""}, nullptr},
        {{"HELLO", "FN42", "s", ""}, "no standard or compound call"},
        {{"Q1 ABC", "FN42", "s", ""}, "no standard or compound call"},
        {{"", "FN42", "s", ""}, "no standard or compound call"},
        {{"Q1ABC", "FN4", "s", ""}, "no Maidenhead locator"},
        {{"Q1ABC", "ZZ42", "s", ""}, "no Maidenhead locator"},
        {{"Q1ABC", "FN42zz", "s", ""}, "no Maidenhead locator"},
        {{"Q1ABC", "FN42", "s", std::string(65, 'a')}, "longer than 64"},
        {{"Q1ABC", "FN42", "s", "a\tb"}, "printable"},
    };
    for (const Case& c : cases) {
        const std::string problem = receiver_problem(c.receiver);
        if (c.why == nullptr) {
            EXPECT_EQ(problem, "") << c.receiver.call;
        } else {
            EXPECT_NE(problem.find(c.why), std::string::npos) << c.receiver.call << ": " << problem;
        }
    }
}

// --report-to's HOST:PORT: an IPv6 address in brackets, which are not part
// of the host looked up.
TEST(SpotReporter, ReadsACollectorsAddress)
{
    struct Case {
        const char* text;
        const char* host;  // null: refused
        std::uint16_t port;
    } cases[] = {
        {"report.example.net:4739", "report.example.net", 4739},
        {"127.0.0.1:14739", "127.0.0.1", 14739},
        {"[::1]:4739", "::1", 4739},
        {"[2001:db8::7]:65535", "2001:db8::7", 65535},
        {"::1:4739", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"[]:4739", nullptr, 0},
        {"[::1:4739", nullptr, 0},
        {"host:0", nullptr, 0},
        {"host:65536", nullptr, 0},
        {"host:47x", nullptr, 0},
        {":4739", nullptr, 0},
        {"host", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Destination> to = destination_of(c.text);
        ASSERT_EQ(to.has_value(), c.host != nullptr);
        if (!to) continue;
        EXPECT_EQ(to->host, c.host);
        EXPECT_EQ(to->port, c.port);
    }
}

// A collector on IPv6's loopback, named as a user names it, gets the spots.
TEST(SpotReporter, ReachesACollectorOnIpv6)
{
    const int listener = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (listener >= 0) ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::optional<Destination> to = destination_of("[::1]:" + std::to_string(ntohs(address.sin6_port)));
    ASSERT_TRUE(to);
    Station station("reporter_ipv6");
    std::string error;
    ASSERT_EQ(SpotStore::open(station.store_path, station.store, error), StoreResult::Ok) << error;
    ReporterSettings settings;
    settings.receiver = {"Q1ABC", "FN42", "skedtone test", ""};
    settings.collector = *to;
    settings.clock = &station.clock;
    settings.say = [&](const std::string& what) { station.said.push_back(what); };
    ASSERT_EQ(SpotReporter::open(settings, *station.store, station.reporter, error), ReporterResult::Ok) << error;
    ASSERT_TRUE(station.reporter->hear(std::vector{spot(station.now, "K1AAA", "FN31", 1000, -3)}, error));
    station.reporter->finish();
    std::uint8_t buffer[2048];
    ssize_t got = -1;
    for (int k = 0; k < 100 && got < 0; ++k) {
        got = ::recv(listener, buffer, sizeof buffer, 0);
        if (got < 0) usleep(10'000);
    }
    ::close(listener);
    EXPECT_TRUE(station.said.empty()) << station.said.front();
    ASSERT_GT(got, 0);
    ipfix::Collector collector;
    const ipfix::Message m = collector.read(std::vector<std::uint8_t>(buffer, buffer + got));
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.records.at(SENDER_TEMPLATE_ID).at(0).text.at("senderCallsign"), "K1AAA");
}

// However the records' lengths fall, no datagram reaches 1400 bytes, and
// each that leaves spots behind is as full as that allows: calls of every
// length, with and without locators, so that a datagram of exactly 1400
// bytes comes up.
TEST(SpotReporter, NoDatagramReachesTheSizeLimit)
{
    const ReceiverInfo receiver{"Q1ABC", "FN42", "skedtone test", "dipole"};
    int exactly_at_limit = 0;
    for (int extra = 0; extra < 40; ++extra) {
        for (const bool templates : {true, false}) {
            std::vector<Spot> spots;
            for (int n = 0; n < 200; ++n) {
                std::string call = numbered_call(n, 'A');
                if (n == 0) call += std::string(static_cast<std::size_t>(extra), 'X');
                spots.push_back(spot(NOON, call, n % 3 == 0 ? "" : (n % 3 == 1 ? "FN31" : "FN31pr"), 1000 + n, -3));
            }
            IpfixSession session;
            const Datagram d = spot_datagram(receiver, spots, templates, 0, session);
            ASSERT_LT(d.bytes.size(), MAX_DATAGRAM_BYTES) << extra;
            ASSERT_LT(d.spots, spots.size());
            // One spot more would have reached the limit: the sender set is
            // padded to 4 bytes.
            const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
            std::size_t body = 0;
            for (std::size_t k = 0; k < d.spots; ++k) body += sender_record_bytes(spots[k]);
            const std::size_t fixed = d.bytes.size() - padded(body);
            const std::size_t with_next = fixed + padded(body + sender_record_bytes(spots[d.spots]));
            EXPECT_GE(with_next, MAX_DATAGRAM_BYTES) << extra;
            exactly_at_limit += with_next == MAX_DATAGRAM_BYTES;
        }
    }
    EXPECT_GT(exactly_at_limit, 0) << "no case at the edge";
}

// The unsent spots are read a batch at a time, oldest first: a backlog of
// days costs each period no more than one datagram's worth.
TEST(SpotStore, ReadsTheUnsentSpotsABatchAtATime)
{
    Station station("store_batches");
    std::string error;
    ASSERT_EQ(SpotStore::open(station.store_path, station.store, error), StoreResult::Ok) << error;
    for (int period = 0; period < 6; ++period) {
        std::vector<Spot> spots;
        for (int n = 0; n < 50; ++n) spots.push_back(spot(NOON + period * 15 * SECOND, numbered_call(n, 'A' + period), "", 1000, -3));
        std::vector<bool> reported;
        ASSERT_EQ(station.store->add(spots, true, reported, error), StoreResult::Ok) << error;
    }
    std::vector<StoredSpot> batch;
    ASSERT_EQ(station.store->unsent(batch, 40, error), StoreResult::Ok) << error;
    ASSERT_EQ(batch.size(), 40u);
    for (std::size_t k = 1; k < batch.size(); ++k) EXPECT_LT(batch[k - 1].id, batch[k].id);
    EXPECT_EQ(batch.front().spot.call, numbered_call(0, 'A'));
    std::vector<std::int64_t> ids;
    for (const StoredSpot& s : batch) ids.push_back(s.id);
    ASSERT_EQ(station.store->mark_sent(ids, NOON, error), StoreResult::Ok) << error;
    ASSERT_EQ(station.store->unsent(batch, 40, error), StoreResult::Ok) << error;
    ASSERT_EQ(batch.size(), 40u);
    EXPECT_EQ(batch.front().spot.call, numbered_call(40, 'A'));
    ASSERT_EQ(station.store->unsent(batch, 1000, error), StoreResult::Ok) << error;
    EXPECT_EQ(batch.size(), 260u);
}

}  // namespace
// A reporter is opened only with what it needs: a receiver the network
// takes, and a clock.
TEST(SpotReporter, OpensOnlyWithAReceiverAndAClock)
{
    Station station("reporter_settings");
    std::string error;
    ASSERT_EQ(SpotStore::open(station.store_path, station.store, error), StoreResult::Ok) << error;
    ReporterSettings settings;
    settings.receiver = {"Q1ABC", "FN42", "skedtone test", ""};
    EXPECT_EQ(SpotReporter::open(settings, *station.store, station.reporter, error), ReporterResult::NoClock);
    EXPECT_EQ(station.reporter, nullptr);
    settings.clock = &station.clock;
    settings.receiver.call = "";
    EXPECT_EQ(SpotReporter::open(settings, *station.store, station.reporter, error), ReporterResult::BadReceiver);
    EXPECT_EQ(station.reporter, nullptr);
    settings.receiver.call = "Q1ABC";
    EXPECT_EQ(SpotReporter::open(settings, *station.store, station.reporter, error), ReporterResult::Ok) << error;
}

// Only what was heard on a true clock goes to the network: a recording that
// tells its time and began within the last day, or up to a minute ahead of
// this clock (the clocks of two machines differ a little).
TEST(SpotReporter, ReportsOnlyWhatWasHeardOnATrueClock)
{
    const UtcMicros now = 1'800'000'000LL * MICROS_PER_SECOND;
    const struct {
        std::optional<UtcMicros> start;
        HeardTime verdict;
    } cases[] = {
        {std::nullopt, HeardTime::Untimed},
        {now, HeardTime::True},
        {now + 60 * MICROS_PER_SECOND, HeardTime::True},
        {now + 60 * MICROS_PER_SECOND + 1, HeardTime::Future},
        {now - REPORTABLE_AGE_MICROS, HeardTime::True},
        {now - REPORTABLE_AGE_MICROS - 1, HeardTime::Old},
        {0, HeardTime::Old},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(heard_time(c.start, now), c.verdict) << (c.start ? *c.start - now : -1);
    }
}

}  // namespace skedtone
