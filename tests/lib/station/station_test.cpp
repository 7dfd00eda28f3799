// The station's core: two stations make contacts through a simulated
// channel on a fake clock (the simulator's noise at a chosen SNR, the
// decoder, each station's log), and the operator's commands and the
// watchdog on one station alone.

#include "station/station.hpp"

#include "channel/simulation.hpp"
#include "decoder/decoder.hpp"
#include "log/adif.hpp"
#include "message/heard_calls.hpp"
#include "message/message.hpp"
#include "receiver/shown.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace skedtone {
namespace {

// 2026-12-16T17:30:00Z: an even slot of both modes.
constexpr UtcMicros T0 = 1'797'442'200LL * MICROS_PER_SECOND;
constexpr std::int64_t MS = 1000;

std::string temp_path(const std::string& name)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("skedtone-station-" + std::to_string(::getpid()) + "-" + name))
                                 .string();
    std::filesystem::remove(path);
    return path;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One station of the simulation: its core, its decoder and its log.
struct SimStation {
    SimStation(const std::string& call, const std::string& grid, const Mode& mode, const std::string& log_path)
        : decoder(mode)
    {
        std::string error;
        EXPECT_EQ(AdifLog::open(log_path, "skedtone-station", "test", T0, log, error), LogResult::Ok) << error;
        StationSettings settings;
        settings.call = call;
        settings.grid = grid;
        settings.mode = &mode;
        settings.tx_hz = call == "K1ABC" ? 1000.0f : 1600.0f;
        settings.dial = [] { return std::optional<RadioHz>(14'074'000); };
        station = std::make_unique<Station>(settings, log.get(), T0);
    }
    std::unique_ptr<AdifLog> log;
    std::unique_ptr<Station> station;
    Decoder decoder;
    HeardCalls heard;
    std::vector<JsonObject> events;

    void take(const std::vector<JsonObject>& more) { events.insert(events.end(), more.begin(), more.end()); }
    void command(const std::string& line, UtcMicros now) { take(station->command(line, now).events); }
    std::vector<JsonObject> of_kind(const std::string& kind) const
    {
        std::vector<JsonObject> out;
        for (const JsonObject& e : events) {
            if (e["event"] == kind) out.push_back(e);
        }
        return out;
    }
};

struct ChannelCase {
    const char* name;
    const Mode* mode;
    double snr;  // of both directions, unless
    int lost;    // the transmission (counted from 0 over both stations) the channel loses; -1: none
    double snr_to_caller = 0.0;  // not 0: W9XYZ heard by K1ABC this weak
    int most_slots = 0;          // not 0: the contact may take this many slots
};

// K1ABC calls CQ; W9XYZ, having heard it, is told to answer; the exchange
// runs to its end through the simulator's noise at the case's SNR, each
// period decoded as the station decodes it (its last 1.6 s cut off, the
// partner's call a priori, which brings weak replies through). Both log the
// contact once, and their reports
// cross: what one sent is what the other logged as received.
class TwoStations : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(TwoStations, MakeAndLogAContact)
{
    const ChannelCase& c = GetParam();
    const Mode& mode = *c.mode;
    const std::string log_a = temp_path(std::string(c.name) + "-a.adi");
    const std::string log_b = temp_path(std::string(c.name) + "-b.adi");
    SimStation a("K1ABC", "FN42", mode, log_a);
    SimStation b("W9XYZ", "EN37", mode, log_b);
    SimStation* stations[] = {&a, &b};
    a.command("cq", T0 - 1000 * MS);
    const std::int64_t period = period_length_micros(mode);
    // Handed out once its transmissions can have ended, as the station
    // program cuts it.
    const auto kept = static_cast<std::size_t>((mode.id == ModeId::FT4 ? 5.75 : 13.4) * RECEIVE_RATE);
    int transmissions = 0;
    int slots = 0;
    for (; slots < 24; ++slots) {
        const UtcMicros slot = T0 + slots * period;
        std::optional<Outgoing> out[2];
        for (int s = 0; s < 2; ++s) {
            std::vector<JsonObject> events;
            out[s] = stations[s]->station->message_for(slot, slot + 100 * MS, events);
            stations[s]->take(events);
        }
        for (int s = 0; s < 2; ++s) {
            SimStation& receiver = *stations[s];
            if (receiver.station->transmitted_in(slot)) continue;
            std::vector<sim::Station> signals;
            const std::optional<Outgoing>& sent = out[1 - s];
            if (sent) {
                const double snr = s == 0 && c.snr_to_caller != 0.0 ? c.snr_to_caller : c.snr;
                if (transmissions++ != c.lost) signals.push_back({sent->hz, 0.1, snr, sent->text, "the partner"});
            }
            sim::SimulationSettings settings;
            settings.mode = &mode;
            settings.seed = static_cast<std::uint64_t>(1000 * slots + s + 1);
            sim::SimulatedPeriod simulated;
            ASSERT_EQ(sim::simulate_period(signals, settings, simulated).result, sim::SimulationResult::Ok);
            CutPeriod cut;
            cut.start = slot;
            cut.samples.assign(simulated.pcm.size(), 0.0f);
            for (std::size_t k = 0; k < kept; ++k) cut.samples[k] = simulated.pcm[k] / 32768.0f;
            cut.covered = cut.kept = kept;
            receiver.station->listen(cut);
            const DecodeResult decodes = receiver.decoder.decode(cut.samples, receiver.station->decode_options({}));
            receiver.take(receiver.station->hear(slot, false, false, show_period(slot, decodes, receiver.heard)));
        }
        if (slots == 0) {
            // W9XYZ's operator sees the CQ and answers it.
            ASSERT_FALSE(b.of_kind("decode").empty()) << "the CQ was not heard";
            EXPECT_EQ(b.of_kind("decode").front()["message"], "CQ K1ABC FN42");
            b.command("answer K1ABC", slot + period - 1000 * MS);
        }
        if (!a.of_kind("logged").empty() && !b.of_kind("logged").empty()) {
            // K1ABC calls CQ again after the contact; W9XYZ is done.
            a.command("halt", slot + period - 1000 * MS);
            break;
        }
    }
    const auto logged_a = a.of_kind("logged");
    const auto logged_b = b.of_kind("logged");
    ASSERT_EQ(logged_a.size(), 1u) << "K1ABC logged";
    ASSERT_EQ(logged_b.size(), 1u) << "W9XYZ logged";
    EXPECT_EQ(logged_a[0]["call"], "W9XYZ");
    EXPECT_EQ(logged_a[0]["grid"], "EN37");
    EXPECT_EQ(logged_b[0]["call"], "K1ABC");
    EXPECT_EQ(logged_b[0]["grid"], "FN42");
    EXPECT_EQ(logged_a[0]["rst_sent"], logged_b[0]["rst_rcvd"]);
    EXPECT_EQ(logged_b[0]["rst_sent"], logged_a[0]["rst_rcvd"]);
    // The reports are of the channel's SNR, as each decoder measured it.
    EXPECT_NEAR(logged_a[0]["rst_sent"].get<int>(), c.snr_to_caller != 0.0 ? c.snr_to_caller : c.snr, 3.0);
    EXPECT_NEAR(logged_b[0]["rst_sent"].get<int>(), c.snr, 3.0);
    // A lost transmission costs a slot or two, never the contact; an
    // exchange takes six transmissions, and a few more with a loss (or
    // with replies at the threshold, where some are missed).
    EXPECT_LE(slots, c.most_slots != 0 ? c.most_slots : c.lost < 0 ? 6 : 9);
    // Each log holds the one record, as another program reads it.
    for (const auto& [path, call, mycall, sent] :
         {std::tuple{log_a, "W9XYZ", "K1ABC", logged_a[0]["rst_sent"].get<int>()},
          std::tuple{log_b, "K1ABC", "W9XYZ", logged_b[0]["rst_sent"].get<int>()}}) {
        const std::vector<AdifFields> records = read_adif(read_file(path));
        ASSERT_EQ(records.size(), 1u) << path;
        EXPECT_EQ(records[0].at("CALL"), call);
        EXPECT_EQ(records[0].at("STATION_CALLSIGN"), mycall);
        char report[8];
        std::snprintf(report, sizeof report, "%+03d", sent);
        EXPECT_EQ(records[0].at("RST_SENT"), report);
        EXPECT_EQ(records[0].at("BAND"), "20m");
        if (&mode == &FT4_MODE) {
            EXPECT_EQ(records[0].at("MODE"), "MFSK");
            EXPECT_EQ(records[0].at("SUBMODE"), "FT4");
        } else {
            EXPECT_EQ(records[0].at("MODE"), "FT8");
        }
    }
    std::filesystem::remove(log_a);
    std::filesystem::remove(log_b);
}

INSTANTIATE_TEST_SUITE_P(Channels, TwoStations,
                         ::testing::Values(ChannelCase{"ft4_minus12", &FT4_MODE, -12.0, -1},
                                           ChannelCase{"ft4_minus12_lost", &FT4_MODE, -12.0, 2},
                                           ChannelCase{"ft8_minus18", &FT8_MODE, -18.0, -1},
                                           ChannelCase{"ft8_minus18_lost", &FT8_MODE, -18.0, 3},
                                           ChannelCase{"ft8_minus20", &FT8_MODE, -20.0, -1},
                                           ChannelCase{"ft8_minus20_lost", &FT8_MODE, -20.0, 1},
                                           // W9XYZ's replies at -23 dB come through only with
                                           // its call a priori.
                                           ChannelCase{"ft8_replies_minus23", &FT8_MODE, -16.0, -1, -23.0, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// A station alone, without a log: the operator's commands and what they
// change.
struct Alone {
    explicit Alone(StationSettings settings = {})
    {
        if (settings.call.empty()) settings.call = "K1ABC";
        if (settings.grid.empty()) settings.grid = "FN42";
        station = std::make_unique<Station>(settings, nullptr, T0);
    }
    std::unique_ptr<Station> station;

    // One period heard, of these messages at -10 dB.
    std::vector<JsonObject> hear(UtcMicros period, const std::vector<std::string>& texts)
    {
        std::vector<ShownDecode> shown;
        for (const std::string& text : texts) {
            ShownDecode s;
            EXPECT_EQ(encode_message_text(s.decode.payload, text.c_str()), PackResult::Packed) << text;
            EXPECT_EQ(unpack_message(s.decode.payload, s.text), UnpackResult::Unpacked);
            s.decode.snr = -10.0;
            s.decode.frequency = 1200.0;
            shown.push_back(s);
        }
        return station->hear(period, false, false, shown);
    }
    std::optional<std::string> next(UtcMicros slot)
    {
        std::vector<JsonObject> events;
        const std::optional<Outgoing> out = station->message_for(slot, slot, events);
        return out ? std::optional(out->text) : std::nullopt;
    }
};

std::string first_error(const Reaction& reaction)
{
    for (const JsonObject& e : reaction.events) {
        if (e["event"] == "error") return e["message"];
    }
    return {};
}

TEST(StationCommands, ParsesEachCommandAndRefusesWhatIsNone)
{
    struct Case {
        const char* line;
        std::optional<CommandKind> kind;
        const char* error_part;  // of the refusal; "" for none
    };
    const Case cases[] = {
        {"cq", CommandKind::Cq, ""},
        {"  CQ  ", CommandKind::Cq, ""},
        {"answer k1abc", CommandKind::Answer, ""},
        {"answer", std::nullopt, "one call"},
        {"answer K1ABC W9XYZ", std::nullopt, "one call"},
        {"halt", CommandKind::Halt, ""},
        {"halt now", std::nullopt, "nothing after it"},
        {"tx-hz 1200", CommandKind::TxHz, ""},
        {"tx-hz 2600", std::nullopt, "200 to 2500"},
        {"tx-hz 12x", std::nullopt, "200 to 2500"},
        {"tx-hz nan", std::nullopt, "200 to 2500"},
        {"slot odd", CommandKind::Slot, ""},
        {"slot 1", std::nullopt, "even or odd"},
        {"send TNX 73 GL", CommandKind::Send, ""},
        {"send", std::nullopt, "takes a message"},
        {"log", CommandKind::Log, ""},
        {"status", CommandKind::Status, ""},
        {"quit", CommandKind::Quit, ""},
        {"transmit", std::nullopt, "no such command"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const ParsedCommand parsed = parse_command(c.line);
        EXPECT_EQ(parsed.command.has_value(), c.kind.has_value()) << c.line;
        if (parsed.command && c.kind) {
            EXPECT_EQ(parsed.command->kind, *c.kind) << c.line;
        }
        EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << c.line << ": " << parsed.error;
        if (*c.error_part == '\0') {
            EXPECT_TRUE(parsed.error.empty()) << c.line;
        }
    }
    const ParsedCommand answer = parse_command("answer k1abc");
    EXPECT_EQ(answer.command->call, "K1ABC");
    EXPECT_FLOAT_EQ(parse_command("tx-hz 1234.5").command->hz, 1234.5f);
    EXPECT_EQ(parse_command("send  CQ DX K1ABC FN42 ").command->text, "CQ DX K1ABC FN42");
}

// Nothing is answered that the operator did not answer, a command that
// cannot be done changes nothing, and an answer goes in the slots opposite
// to the caller's.
TEST(StationCommands, AnswersOnlyWhatTheOperatorNamesAndABadCommandChangesNothing)
{
    Alone s;
    const UtcMicros odd_period = T0 + 15'000 * MS;
    s.hear(odd_period, {"CQ W9XYZ EN37", "K1ABC Q1XYZ FN31", "Q2ABC Q3XYZ -12"});
    // Heard, not answered: a call to us with nobody answering it.
    EXPECT_EQ(s.next(T0 + 30'000 * MS), std::nullopt);
    EXPECT_EQ(s.station->sequencer().step(), ExchangeStep::Idle);
    for (const auto& [line, why] : {std::pair{"answer Q3XYZ", "nothing heard from Q3XYZ"},
                                    std::pair{"answer N0NE", "nothing heard from N0NE"},
                                    std::pair{"log", "no contact"},
                                    std::pair{"bogus", "no such command"}}) {
        const Reaction r = s.station->command(line, T0 + 20'000 * MS);
        EXPECT_NE(first_error(r).find(why), std::string::npos) << line << ": " << first_error(r);
        EXPECT_EQ(s.station->sequencer().step(), ExchangeStep::Idle) << line;
    }
    // W9XYZ called CQ in an odd slot: the answer goes in even ones.
    EXPECT_TRUE(first_error(s.station->command("answer W9XYZ", T0 + 20'000 * MS)).empty());
    EXPECT_FALSE(s.station->odd());
    EXPECT_EQ(s.next(T0 + 45'000 * MS), std::nullopt);  // odd: theirs
    EXPECT_EQ(s.next(T0 + 60'000 * MS), "W9XYZ K1ABC FN42");
    // A slot change during the contact is refused, and leaves it as it was.
    EXPECT_NE(first_error(s.station->command("slot odd", T0 + 61'000 * MS)).find("halt first"), std::string::npos);
    EXPECT_EQ(s.station->sequencer().partner(), "W9XYZ");
    EXPECT_FALSE(s.station->odd());
    // A message to us from another station during it is shown as to us,
    // not answered.
    const std::vector<JsonObject> heard = s.hear(T0 + 75'000 * MS, {"K1ABC Q5XYZ FN20"});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["to_me"], true);
    EXPECT_EQ(s.next(T0 + 90'000 * MS), "W9XYZ K1ABC FN42");
    EXPECT_EQ(s.station->sequencer().partner(), "W9XYZ");
    // The partner's call goes to the decoder; ours always.
    const DecodeOptions options = s.station->decode_options({});
    EXPECT_EQ(options.mycall, "K1ABC");
    EXPECT_EQ(options.dxcall, "W9XYZ");
    // halt: nothing more goes out, and the transmission under way is cut.
    const Reaction halted = s.station->command("halt", T0 + 91'000 * MS);
    EXPECT_TRUE(halted.stop_transmission);
    EXPECT_EQ(s.next(T0 + 120'000 * MS), std::nullopt);
    EXPECT_EQ(s.station->decode_options({}).dxcall, "");
}

// send goes out once, in our next slot, at the frequency we are on; one
// that cannot be packed is refused; tx-hz moves the next transmission.
TEST(StationCommands, SendsOnceAndMovesWhenTold)
{
    StationSettings settings;
    settings.tx_hz = 1500.0f;
    Alone s(settings);
    EXPECT_NE(first_error(s.station->command("send K1ABC/QQQQQQQQQQQ 73", T0)).find("cannot pack message \"K1ABC/QQQQQQQQQQQ 73\" (rc=5)"),
              std::string::npos);
    // One that goes out read otherwise is sent, and said.
    const Reaction hashed = s.station->command("send W9XYZ K1ABC/MM", T0);
    ASSERT_FALSE(hashed.events.empty());
    EXPECT_EQ(hashed.events[0]["event"], "warning");
    EXPECT_EQ(hashed.events[0]["message"], "\"W9XYZ K1ABC/MM\" goes out as receivers read it: \"W9XYZ <...>\"");
    EXPECT_TRUE(first_error(s.station->command("send TNX 73 GL", T0)).empty());
    EXPECT_EQ(s.next(T0 + 15'000 * MS), std::nullopt);  // odd: not ours
    EXPECT_TRUE(s.station->command("tx-hz 900", T0).events.size() == 1);
    std::vector<JsonObject> events;
    const std::optional<Outgoing> out = s.station->message_for(T0 + 30'000 * MS, T0 + 30'000 * MS, events);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "TNX 73 GL");
    EXPECT_FLOAT_EQ(out->hz, 900.0f);
    EXPECT_TRUE(s.station->transmitted_in(T0 + 30'000 * MS));
    EXPECT_FALSE(s.station->transmitted_in(T0 + 15'000 * MS));
    EXPECT_EQ(s.next(T0 + 60'000 * MS), std::nullopt);
}

// The watchdog: with no command for its time, a station calling CQ stops,
// cuts what it is sending and says so, once; a command wakes it again.
TEST(StationCommands, TheWatchdogStopsAStationLeftAlone)
{
    StationSettings settings;
    settings.watchdog = 60'000 * MS;
    Alone s(settings);
    s.station->command("cq", T0);
    EXPECT_EQ(s.next(T0), "CQ K1ABC FN42");
    EXPECT_FALSE(s.station->tick(T0 + 59'000 * MS).stop_transmission);
    const Reaction due = s.station->tick(T0 + 60'000 * MS);
    EXPECT_TRUE(due.stop_transmission);
    ASSERT_FALSE(due.events.empty());
    EXPECT_EQ(due.events[0]["event"], "watchdog");
    EXPECT_TRUE(s.station->tick(T0 + 61'000 * MS).events.empty());
    EXPECT_EQ(s.next(T0 + 90'000 * MS), std::nullopt);
    s.station->command("cq", T0 + 100'000 * MS);
    EXPECT_EQ(s.next(T0 + 120'000 * MS), "CQ K1ABC FN42");
    // Caught in the slot too, should no tick have come.
    std::vector<JsonObject> events;
    EXPECT_FALSE(s.station->message_for(T0 + 180'000 * MS, T0 + 180'000 * MS, events));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], "watchdog");
}

// Without --tx-hz the station picks a clear stretch of what it heard,
// away from the signals there, and holds it.
TEST(ClearFrequency, PicksAStretchClearOfTheSignalsHeard)
{
    StationSettings settings;  // no tx_hz
    Alone s(settings);
    std::vector<sim::Station> signals;
    for (double f = 300.0; f < 2400.0; f += 100.0) {
        if (f < 1700.0 || f > 1900.0) signals.push_back({f, 0.0, 0.0, "CQ Q1ABC FN42", "busy"});
    }
    sim::SimulationSettings sim_settings;
    sim::SimulatedPeriod simulated;
    ASSERT_EQ(sim::simulate_period(signals, sim_settings, simulated).result, sim::SimulationResult::Ok);
    CutPeriod cut;
    cut.start = T0 + 15'000 * MS;
    for (const std::int16_t v : simulated.pcm) cut.samples.push_back(v / 32768.0f);
    s.station->listen(cut);
    s.station->command("cq", T0);
    std::vector<JsonObject> events;
    const std::optional<Outgoing> out = s.station->message_for(T0 + 30'000 * MS, T0 + 30'000 * MS, events);
    ASSERT_TRUE(out);
    // The gap nearest 1500 Hz is 1650-2000 Hz (the signals at 1600 and
    // 2000 are 50 Hz wide): the signal and its guards fit in it, to the
    // 10 Hz grid.
    EXPECT_GE(out->hz, 1650.0f + ClearFrequency::GUARD_HZ - 10.0f);
    EXPECT_LE(out->hz + 50.0f, 2000.0f - ClearFrequency::GUARD_HZ + 10.0f);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "tx-hz");
    EXPECT_EQ(events.back()["picked"], true);
    EXPECT_FLOAT_EQ(*s.station->tx_hz(), out->hz);
}

// Worked before comes from the log, any program's records in it, on the
// band and mode the station is on; a contact logged now counts at once.
TEST(StationLog, TellsWhoWasWorkedBeforeOnThisBandAndMode)
{
    const std::string path = temp_path("worked.adi");
    {
        std::ofstream(path) << "Another logger\n<EOH>\n<CALL:5>W9XYZ <BAND:3>20M <MODE:3>FT8 <EOR>\n"
                               "<call:5>Q1ABC <band:3>40m <mode:3>FT8 <eor>\n<CALL:5>Q2ABC <BAND:3>20m <MODE:4>MFSK "
                               "<SUBMODE:3>FT4 <EOR>\n";
    }
    std::unique_ptr<AdifLog> log;
    std::string error;
    ASSERT_EQ(AdifLog::open(path, "skedtone-station", "test", T0, log, error), LogResult::Ok) << error;
    StationSettings settings;
    settings.call = "K1ABC";
    settings.grid = "FN42";
    settings.tx_hz = 1500.0f;
    settings.dial = [] { return std::optional<RadioHz>(14'074'000); };
    Station station(settings, log.get(), T0);
    std::vector<ShownDecode> shown;
    for (const char* text : {"CQ W9XYZ EN37", "CQ Q1ABC FN31", "CQ Q2ABC FN20", "CQ Q3ABC FN10"}) {
        ShownDecode d;
        ASSERT_EQ(encode_message_text(d.decode.payload, text), PackResult::Packed);
        ASSERT_EQ(unpack_message(d.decode.payload, d.text), UnpackResult::Unpacked);
        shown.push_back(d);
    }
    const std::vector<JsonObject> events = station.hear(T0 + 15'000 * MS, false, false, shown);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["worked_before"], true);   // 20m FT8
    EXPECT_EQ(events[1]["worked_before"], false);  // 40m only
    EXPECT_EQ(events[2]["worked_before"], false);  // FT4 only
    EXPECT_EQ(events[3]["worked_before"], false);
    // Each decode as skedtone-decode --dial gives it: the dial, the band and
    // the radio frequency of tone 0.
    shown[0].decode.frequency = 1234.4;
    const std::vector<JsonObject> tuned = station.hear(T0 + 45'000 * MS, false, false, {shown[0]});
    EXPECT_EQ(tuned[0]["dial"], 14'074'000);
    EXPECT_EQ(tuned[0]["band"], "20m");
    EXPECT_EQ(tuned[0]["rf"], 14'075'234);
    std::filesystem::remove(path);
}

TEST(StationSettings, RefusesAGridThatIsNone)
{
    for (const char* good : {"FN42", "fn42", "FN42hn", "RR99XX"}) EXPECT_EQ(station_grid_problem(good), "") << good;
    for (const char* bad : {"", "FN4", "FN42h", "SN42", "FN42hz", "FN42hn1", "42FN"}) {
        EXPECT_NE(station_grid_problem(bad), "") << bad;
    }
}

}  // namespace
}  // namespace skedtone
