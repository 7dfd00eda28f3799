#include "transmit/transmitter.hpp"

#include "fake_station.hpp"
#include "periods/periods.hpp"
#include "support/process.hpp"
#include "synth/gfsk.hpp"
#include "synth/pcm.hpp"
#include "synth/transmission.hpp"
#include "transmit/messages.hpp"
#include "transmit/signal_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace skedtone;
using skedtone::testing::FakeClock;
using skedtone::testing::FakeSink;
using skedtone::testing::LoggedDummyRig;

// 2026-12-19 14:30:00 UTC.
constexpr UtcMicros MINUTE = 1'797'690'600LL * MICROS_PER_SECOND;
constexpr std::int64_t MS = 1000;

TxMessage message_of(const Mode& mode, const std::string& text)
{
    TxMessage message;
    EXPECT_EQ(prepare_message(mode, text, message), PackResult::Packed) << text;
    return message;
}

// skedtone's own samples of a transmission: the reference every stream is
// held to.
std::vector<std::int16_t> encoder_samples(const Mode& mode, const TxMessage& message, float frequency)
{
    std::vector<float> samples(static_cast<std::size_t>(transmission_sample_count(mode)));
    EXPECT_EQ(render_gfsk_waveform(std::span(message.tones).first(static_cast<std::size_t>(mode.tone_count)), frequency,
                                   mode.bandwidth_time, mode.symbol_period, SAMPLE_RATE, samples),
              GfskResult::Ok);
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), to_pcm);
    return pcm;
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = static_cast<std::int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    }
    return samples;
}

struct Outcome {
    TxResult result;
    std::vector<TxEvent> events;
};

Outcome run_transmitter(TransmitterSettings settings, FakeClock& clock, FakeSink& sink, Rig* rig,
                    const std::vector<TxMessage>& messages, std::function<void(Transmitter&)> prepare = {})
{
    Outcome run;
    std::mutex mutex;
    Transmitter transmitter(settings, clock, sink, rig, [&](const TxEvent& event) {
        const std::lock_guard lock(mutex);
        run.events.push_back(event);
    });
    if (prepare) prepare(transmitter);
    run.result = transmitter.run(messages);
    return run;
}

const TxEvent* find_event(const Outcome& run, TxEventKind kind, int transmission = 0)
{
    for (const TxEvent& event : run.events) {
        if (event.kind == kind && event.transmission == transmission) return &event;
    }
    return nullptr;
}

// The stream, from its first sample at its own UTC time, through
// skedtone-decode: its lines.
std::string decoded(const FakeSink& sink, const Mode& mode)
{
    char path[] = "/tmp/skedtone-late-XXXXXX";
    close(mkstemp(path));
    const std::vector<std::uint8_t> stream = sink.stream();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                static_cast<std::streamsize>(stream.size()));
    std::vector<std::string> args = {"--raw", "--start", iso_time(sink.t0()), path};
    if (&mode == &FT4_MODE) args.push_back("--ft4");
    const auto run = skedtone::testing::run_program(SKEDTONE_DECODE_PATH, args);
    std::remove(path);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The first sample of every transmission is heard at its slot's start plus
// 0.5 s, to the frame, for both modes, any slot choice and a start that is
// on time or late; the frames from there on are skedtone's own, and a late
// start decodes at its true time. A start
// leaves the PTT lead and 250 ms for a player to begin reading: FT8 started
// 1.3 s into its slot is first heard no sooner than 1.6 s, at symbol 7.
TEST(Transmitter, FirstSampleIsHeardHalfASecondIntoTheSlot)
{
    struct Case {
        const Mode* mode;
        SlotChoice choice;
        std::int64_t start;  // the clock when the program starts, after MINUTE
        std::int64_t slot;   // the slot it goes out in
        int first_symbol;
    } cases[] = {
        {&FT8_MODE, SlotChoice::Next, 100 * MS, 0, 0},
        {&FT8_MODE, SlotChoice::Even, 4'000 * MS, 30'000 * MS, 0},
        {&FT8_MODE, SlotChoice::Even, 3'000 * MS, 0, 18},
        {&FT8_MODE, SlotChoice::Odd, 14'000 * MS, 15'000 * MS, 0},
        {&FT8_MODE, SlotChoice::Next, 1'300 * MS, 0, 7},
        {&FT8_MODE, SlotChoice::Odd, 17'000 * MS, 15'000 * MS, 12},
        {&FT8_MODE, SlotChoice::Next, 3'200 * MS, 0, 19},
        {&FT4_MODE, SlotChoice::Next, 7'450 * MS, 7'500 * MS, 0},
        {&FT4_MODE, SlotChoice::Even, 8'000 * MS, 15'000 * MS, 0},
        {&FT4_MODE, SlotChoice::Odd, 200 * MS, 7'500 * MS, 0},
        {&FT4_MODE, SlotChoice::Next, 1'000 * MS, 0, 17},
        {&FT4_MODE, SlotChoice::Next, 1'500 * MS, 0, 28},
    };
    for (const Case& c : cases) {
        const Mode& mode = *c.mode;
        SCOPED_TRACE(std::string(mode.name) + " started at +" + std::to_string(c.start / MS) + " ms");
        FakeClock clock(MINUTE + c.start);
        FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
        TransmitterSettings settings;
        settings.schedule = {&mode, c.choice, 1};
        const TxMessage message = message_of(mode, "CQ Q1ABC FN42");
        const Outcome run = run_transmitter(settings, clock, sink, nullptr, {message});
        ASSERT_EQ(run.result, TxResult::Done);

        const UtcMicros heard = MINUTE + c.slot + 500 * MS + c.first_symbol * symbol_micros(mode);
        const TxEvent* first = find_event(run, TxEventKind::FirstFrame);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->slot, MINUTE + c.slot);
        EXPECT_EQ(first->first_symbol, c.first_symbol);
        EXPECT_EQ(first->heard, heard);
        EXPECT_EQ(find_event(run, TxEventKind::Late), nullptr);
        EXPECT_FALSE(sink.underran());

        const std::vector<std::int16_t> stream = samples_of(sink.stream());
        // Whole chunks of 10 ms, bar the last piece before the frame and the
        // end of each symbol (FT4's are 4.8 chunks long): never a trickle of
        // tiny writes while the queue fills.
        EXPECT_LE(sink.writes(), static_cast<int>(stream.size() / 480) + mode.tone_count + 10);
        // Never more queued than the longest queue: 300 ms of silence while
        // the key is far off.
        EXPECT_LE(sink.most_queued(), SAMPLE_RATE * 3 / 10);
        const std::vector<std::int16_t> reference = encoder_samples(mode, message, 1500.0f);
        const auto skipped = static_cast<std::size_t>(c.first_symbol * samples_per_symbol(mode));
        const auto at = static_cast<std::size_t>(sink.frame_at(heard));
        ASSERT_GE(stream.size(), at + reference.size() - skipped);
        EXPECT_TRUE(std::all_of(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                                [](std::int16_t x) { return x == 0; }));
        // A late start rises over the frame's own ramp, an eighth of a symbol;
        // every sample after it is the encoder's.
        const std::size_t rise = c.first_symbol > 0 ? static_cast<std::size_t>(samples_per_symbol(mode)) / 8 : 0;
        for (std::size_t k = 0; k < rise; ++k) {
            ASSERT_LE(std::abs(stream[at + k]), std::abs(reference[skipped + k])) << k;
        }
        EXPECT_TRUE(std::equal(reference.begin() + static_cast<std::ptrdiff_t>(skipped + rise), reference.end(),
                               stream.begin() + static_cast<std::ptrdiff_t>(at + rise)));
        const auto end = static_cast<std::ptrdiff_t>(at + reference.size() - skipped);
        EXPECT_TRUE(std::all_of(stream.begin() + end, stream.end(), [](std::int16_t x) { return x == 0; }));

        if (c.first_symbol == 0) continue;
        // "143000 -20  0.0 1500 ~ CQ Q1ABC FN42": the slot, DT and frequency.
        const std::string lines = decoded(sink, mode);
        std::istringstream line(lines);
        std::string time, snr, mark;
        double dt = 99.0, frequency = 0.0;
        line >> time >> snr >> dt >> frequency >> mark;
        EXPECT_EQ(time, log_time(MINUTE + c.slot).data()) << lines;
        EXPECT_NEAR(dt, 0.0, 0.05) << lines;
        EXPECT_NEAR(frequency, 1500.0, 1.0) << lines;
        EXPECT_NE(lines.find("CQ Q1ABC FN42"), std::string::npos) << lines;
    }
}

// PTT goes on the lead before the first sample is heard and off the tail
// after the last one is, on the fake clock to the microsecond, and the dummy
// rig reads back keyed while the audio is heard.
TEST(Transmitter, KeysPttAroundTheAudioWithTheLeadsAskedFor)
{
    struct Case {
        const Mode* mode;
        std::int64_t lead;
        std::int64_t tail;
        std::int64_t latency;
    } cases[] = {
        {&FT8_MODE, 50 * MS, 50 * MS, 0},     {&FT8_MODE, 0, 0, 0},
        {&FT8_MODE, 300 * MS, 120 * MS, 0},   {&FT8_MODE, 1000 * MS, 1000 * MS, 0},
        {&FT4_MODE, 50 * MS, 50 * MS, 0},     {&FT4_MODE, 20 * MS, 200 * MS, 150 * MS},
    };
    for (const Case& c : cases) {
        const Mode& mode = *c.mode;
        SCOPED_TRACE(std::string(mode.name) + " lead " + std::to_string(c.lead / MS) + " tail " +
                     std::to_string(c.tail / MS) + " latency " + std::to_string(c.latency / MS));
        // Two seconds before the slot: room for the longest lead.
        FakeClock clock(MINUTE - 2'000 * MS);
        FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
        LoggedDummyRig rig(clock);
        ASSERT_EQ(rig.opened(), RigResult::Ok);
        TransmitterSettings settings;
        settings.schedule = {&mode, SlotChoice::Next, 1};
        settings.ptt_lead = c.lead;
        settings.ptt_tail = c.tail;
        settings.latency = c.latency;
        std::vector<bool> keyed_while_heard;
        Outcome run;
        {
            std::mutex mutex;
            Transmitter transmitter(settings, clock, sink, &rig, [&](const TxEvent& event) {
                const std::lock_guard lock(mutex);
                run.events.push_back(event);
                // The last frame is written before it is heard: still keyed.
                if (event.kind == TxEventKind::LastFrame) keyed_while_heard.push_back(rig.keyed());
            });
            run.result = transmitter.run({message_of(mode, "CQ Q1ABC FN42")});
        }
        ASSERT_EQ(run.result, TxResult::Done);
        EXPECT_FALSE(rig.keyed());

        const UtcMicros heard = MINUTE + 500 * MS;
        const UtcMicros last = heard + micros_of_samples(static_cast<std::size_t>(transmission_sample_count(mode)) / 4);
        const auto commands = rig.commands();
        // Released once before anything (a rig that will not take PTT says so
        // then), keyed once, released once.
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_FALSE(commands[0].on);
        EXPECT_TRUE(commands[1].on);
        EXPECT_EQ(commands[1].at, heard - c.lead);
        EXPECT_FALSE(commands[2].on);
        EXPECT_EQ(commands[2].at, last + c.tail);
        // The frames are heard at those times once the player's latency is
        // counted: the stream carries them that much earlier.
        const std::vector<std::int16_t> stream = samples_of(sink.stream());
        const std::vector<std::int16_t> reference = encoder_samples(mode, message_of(mode, "CQ Q1ABC FN42"), 1500.0f);
        const auto at = static_cast<std::size_t>(sink.frame_at(heard - c.latency));
        ASSERT_GE(stream.size(), at + reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), stream.begin() + static_cast<std::ptrdiff_t>(at)));
        EXPECT_EQ(keyed_while_heard, (std::vector<bool>{true}));
        const TxEvent* last_frame = find_event(run, TxEventKind::LastFrame);
        ASSERT_NE(last_frame, nullptr);
        EXPECT_EQ(last_frame->heard, last);
    }
}

// A player that starts reading after the transmitter (skedtone-tx | aplay)
// does not make a late start later still: what it has not begun to play
// is not yet queued ahead of anyone.
TEST(Transmitter, APlayerThatStartsAfterTheTransmitterHearsALateStartOnTime)
{
    FakeClock clock(MINUTE + 1'300 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    // Later than the moment the first frame must be written to be heard on
    // time, were the player already reading: the queue holds 40 ms.
    sink.start_reading_after(150 * MS);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
    const TxMessage message = message_of(FT8_MODE, "CQ Q1ABC FN42");
    const Outcome run = run_transmitter(settings, clock, sink, nullptr, {message});
    ASSERT_EQ(run.result, TxResult::Done);
    const TxEvent* first = find_event(run, TxEventKind::FirstFrame);
    ASSERT_NE(first, nullptr);
    const UtcMicros boundary = MINUTE + 500 * MS + first->first_symbol * symbol_micros(FT8_MODE);
    EXPECT_EQ(first->heard, boundary);
    // Where the player really hears it: the first frame that is not
    // silence, less the ramp's first samples that round to 0.
    const std::vector<std::int16_t> stream = samples_of(sink.stream());
    const auto at = static_cast<std::size_t>(sink.frame_at(boundary));
    ASSERT_LT(at, stream.size());
    EXPECT_TRUE(std::all_of(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                            [](std::int16_t x) { return x == 0; }));
    EXPECT_NE(stream[at + 10], 0);
}

// A device that holds up a write just before the transmission's time: the
// transmission goes out late, and says by how much.
TEST(Transmitter, SaysHowLateALateDeviceMadeTheTransmission)
{
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    bool held = false;
    sink.set_hook([&](int) {
        if (!held && clock.now() >= MINUTE + 450 * MS) {
            held = true;
            clock.advance(150 * MS);
        }
        return true;
    });
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
    const Outcome run = run_transmitter(settings, clock, sink, &rig, {message_of(FT8_MODE, "CQ Q1ABC FN42")});
    ASSERT_EQ(run.result, TxResult::Done);
    const TxEvent* late = find_event(run, TxEventKind::Late);
    ASSERT_NE(late, nullptr);
    // The queue (40 ms) was ahead of the clock when the write was held.
    EXPECT_GE(late->late, 100 * MS);
    EXPECT_LE(late->late, 150 * MS);
    EXPECT_FALSE(rig.keyed());
}

// A radio that refuses to release PTT: the transmitter says so, ends the
// schedule, and keeps asking until the radio lets go.
TEST(Transmitter, KeepsReleasingARadioThatRefusesToLetGo)
{
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    rig.refuse_release(true);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
    settings.count = 2;
    settings.watchdog_poll = 1'000;
    Outcome run;
    std::mutex mutex;
    {
        Transmitter transmitter(settings, clock, sink, &rig, [&](const TxEvent& event) {
            const std::lock_guard lock(mutex);
            run.events.push_back(event);
        });
        run.result = transmitter.run({message_of(FT8_MODE, "CQ Q1ABC FN42")});
        EXPECT_EQ(run.result, TxResult::RigFailed);
        EXPECT_TRUE(rig.keyed());
        ASSERT_NE(find_event(run, TxEventKind::ReleaseRefused), nullptr);
        // One transmission, not the second.
        EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                                [](const TxEvent& e) { return e.kind == TxEventKind::Scheduled; }),
                  1);
        rig.refuse_release(false);
    }
    // The transmitter's end asked once more, and the radio let go.
    EXPECT_FALSE(rig.keyed());
    const auto commands = rig.commands();
    EXPECT_GE(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return !c.on; }), 4);
}

// A pipe counts what its reader has not taken, and a reader that takes
// everything at once still gets the stream in real time (1% over at most).
TEST(Transmitter, APipeIsPacedByItsReaderAndNeverRunsAheadOfTheClock)
{
    FakeClock clock(MINUTE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        StreamSink sink(fds[1], clock, SAMPLE_RATE, 2);
        ASSERT_TRUE(sink.is_pipe());
        const std::vector<std::uint8_t> quarter(SAMPLE_RATE / 4 * 2, 0);
        ASSERT_TRUE(sink.write(std::span(quarter).first(20000)));
        // Nobody reads: all of it is in the pipe, whatever the clock says.
        clock.advance(10'000 * MS);
        EXPECT_EQ(sink.pending_frames(), 10000);
        char drain[65536];
        ASSERT_EQ(read(fds[0], drain, sizeof drain), 20000);
        EXPECT_EQ(sink.pending_frames(), 0);
        // A reader that takes a quarter of a second at once: still queued
        // by the clock.
        std::thread reader([&] {
            std::size_t got = 0;
            while (got < quarter.size()) got += static_cast<std::size_t>(read(fds[0], drain, sizeof drain));
        });
        ASSERT_TRUE(sink.write(quarter));
        reader.join();
        const std::int64_t pending = sink.pending_frames();
        // Ten seconds without a write earned no credit: the quarter second
        // is queued from this write on.
        EXPECT_EQ(pending, SAMPLE_RATE / 4);
        clock.advance(125 * MS);
        EXPECT_EQ(sink.pending_frames(), SAMPLE_RATE / 4 - 6000 - 60);
    }
    // A write into a full pipe whose reader has stopped returns on cancel(),
    // not never: the way out of a player that stalls mid-write.
    {
        int full[2];
        ASSERT_EQ(pipe(full), 0);
        StreamSink sink(full[1], clock, SAMPLE_RATE, 2);
        const std::vector<std::uint8_t> more(static_cast<std::size_t>(2 * sink.capacity_frames() * 2), 0);
        std::atomic<bool> returned{false};
        bool written = true;
        std::thread writer([&] {
            written = sink.write(more);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned);
        sink.cancel();
        writer.join();
        EXPECT_FALSE(written);
        EXPECT_NE(sink.error().find("stopped taking audio"), std::string::npos);
        close(full[0]);
        close(full[1]);
    }
    // The descriptor is left blocking, as it was.
    {
        int shared[2];
        ASSERT_EQ(pipe(shared), 0);
        { StreamSink sink(shared[1], clock, SAMPLE_RATE, 2); }
        EXPECT_EQ(fcntl(shared[1], F_GETFL) & O_NONBLOCK, 0);
        close(shared[0]);
        close(shared[1]);
    }
    // An SDR's rate gets a pipe that holds a quarter of a second where
    // Linux allows it (up to 1 MiB).
    {
        int iq[2];
        ASSERT_EQ(pipe(iq), 0);
        StreamSink sink(iq[1], clock, 2'000'000, 2);
        EXPECT_GE(sink.capacity_frames(), 2'000'000 / 4);
        close(iq[0]);
        close(iq[1]);
    }
    close(fds[0]);
    close(fds[1]);
}

// A beacon: every other even slot, the messages of a list in turn, and the
// key let go between transmissions.
TEST(Transmitter, SendsAScheduleOfMessagesInTurn)
{
    FakeClock clock(MINUTE + 20'000 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Even, 2};
    settings.count = 3;
    const std::vector<TxMessage> messages = {message_of(FT8_MODE, "CQ Q1ABC FN42"),
                                             message_of(FT8_MODE, "W9XYZ Q1ABC -12")};
    const Outcome run = run_transmitter(settings, clock, sink, &rig, messages);
    ASSERT_EQ(run.result, TxResult::Done);
    std::vector<std::pair<UtcMicros, std::string>> sent;
    for (const TxEvent& event : run.events) {
        if (event.kind == TxEventKind::Scheduled) sent.emplace_back(event.slot - MINUTE, event.message);
    }
    const std::vector<std::pair<UtcMicros, std::string>> expected = {
        {30'000 * MS, "CQ Q1ABC FN42"}, {90'000 * MS, "W9XYZ Q1ABC -12"}, {150'000 * MS, "CQ Q1ABC FN42"}};
    EXPECT_EQ(sent, expected);
    const auto commands = rig.commands();
    ASSERT_EQ(commands.size(), 7u);
    for (std::size_t k = 1; k < commands.size(); ++k) EXPECT_EQ(commands[k].on, k % 2 == 1) << k;
    EXPECT_FALSE(rig.keyed());
    EXPECT_FALSE(sink.underran());
}

// Every way out of a transmission lets the key go, read back from the dummy
// rig, and the events come in their order on the fake clock.
TEST(Transmitter, ReleasesPttOnEveryWayOut)
{
    enum class Fault {
        None,
        Stop,
        WriteFails,
        Stalls,
        PlaysTooSlowly,
        RigRefusesKeying,
        RigKeysButAnswersAnError,
        RigRefusesEverything
    };
    struct Case {
        const char* name;
        Fault fault;
        TxResult result;
        bool keyed;  // whether the key went down at all
        TxEventKind why;
    } cases[] = {
        {"normal end", Fault::None, TxResult::Done, true, TxEventKind::PttOff},
        {"stop() from another thread", Fault::Stop, TxResult::Stopped, true, TxEventKind::Stopped},
        {"a write fails", Fault::WriteFails, TxResult::SinkFailed, true, TxEventKind::PttOff},
        {"the audio stalls", Fault::Stalls, TxResult::Stalled, true, TxEventKind::Stalled},
        {"keyed past the receive period", Fault::PlaysTooSlowly, TxResult::KeyedTooLong, true,
         TxEventKind::KeyedTooLong},
        {"the rig refuses keying", Fault::RigRefusesKeying, TxResult::RigFailed, false, TxEventKind::PttOff},
        // It may have keyed all the same: it is told to let go.
        {"the rig keys but answers an error", Fault::RigKeysButAnswersAnError, TxResult::RigFailed, false,
         TxEventKind::PttOff},
        {"the rig refuses PTT", Fault::RigRefusesEverything, TxResult::RigFailed, false, TxEventKind::PttOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(MINUTE + 100 * MS);
        FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
        LoggedDummyRig rig(clock);
        if (c.fault == Fault::RigRefusesKeying) rig.refuse_keying();
        if (c.fault == Fault::RigRefusesEverything) rig.refuse_everything();
        if (c.fault == Fault::RigKeysButAnswersAnError) rig.key_but_answer_an_error();
        // The writer wakes and lets go of the key before the watchdog does.
        if (c.fault == Fault::Stalls) sink.cancel_returns_after(std::chrono::milliseconds(50));
        TransmitterSettings settings;
        settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
        settings.watchdog_poll = 1'000;
        Transmitter* running = nullptr;
        // Faults strike 2 s into the transmission, keyed.
        const UtcMicros strike = MINUTE + 2'500 * MS;
        sink.set_hook([&](int) {
            if (clock.now() < strike) return true;
            switch (c.fault) {
            case Fault::Stop: {
                std::thread([&] { running->stop(); }).join();
                // Released by stop() itself, not when run() comes back.
                EXPECT_FALSE(rig.keyed());
                return true;
            }
            case Fault::WriteFails: return false;
            case Fault::Stalls:
                clock.advance(2'000 * MS);
                EXPECT_TRUE(sink.wait_for_cancel(std::chrono::seconds(5)));
                return false;
            case Fault::PlaysTooSlowly:
                clock.advance(500 * MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return true;
            default: return true;
            }
        });
        const Outcome run = run_transmitter(settings, clock, sink, &rig, {message_of(FT8_MODE, "CQ Q1ABC FN42")},
                                        [&](Transmitter& transmitter) { running = &transmitter; });
        EXPECT_EQ(run.result, c.result);
        EXPECT_FALSE(rig.keyed());

        const TxEvent* on = find_event(run, TxEventKind::PttOn);
        const TxEvent* off = find_event(run, TxEventKind::PttOff);
        ASSERT_EQ(on != nullptr, c.keyed);
        if (!c.keyed) {
            EXPECT_EQ(off, nullptr);
            if (c.fault == Fault::RigRefusesEverything) {
                EXPECT_TRUE(sink.stream().empty());
            }
            // Refused from the start: not even a try at keying.
            for (const auto& command : rig.commands()) {
                EXPECT_TRUE(c.fault != Fault::RigRefusesEverything || !command.on);
            }
            continue;
        }
        ASSERT_NE(off, nullptr);
        EXPECT_LT(on - run.events.data(), off - run.events.data());
        EXPECT_LE(on->at, off->at);
        if (c.why != TxEventKind::PttOff) {
            const TxEvent* why = find_event(run, c.why);
            ASSERT_NE(why, nullptr);
            EXPECT_LE(why - run.events.data(), off - run.events.data());
        }
        if (c.fault == Fault::Stalls) {
            EXPECT_GE(off->at - strike, settings.stall_limit);
        }
        if (c.fault == Fault::PlaysTooSlowly) {
            EXPECT_GE(off->at - on->at, 15'000 * MS);
        }
        for (std::size_t k = 1; k < run.events.size(); ++k) EXPECT_LE(run.events[k - 1].at, run.events[k].at) << k;
        const auto commands = rig.commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_FALSE(commands.back().on);
    }
}

// One dropped reply to a release is asked again at once: the key goes up,
// and the schedule goes on as if nothing had happened.
TEST(Transmitter, AsksAgainWhenTheRadioDropsAReleasesReply)
{
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    rig.drop_releases(1);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
    settings.count = 2;
    const Outcome run = run_transmitter(settings, clock, sink, &rig, {message_of(FT8_MODE, "CQ Q1ABC FN42")});
    EXPECT_EQ(run.result, TxResult::Done);
    EXPECT_FALSE(rig.keyed());
    EXPECT_EQ(find_event(run, TxEventKind::ReleaseRefused), nullptr);
    ASSERT_NE(find_event(run, TxEventKind::PttOff, 1), nullptr);
}

// stop() wakes a write that waits on a sink which takes nothing (a stalled
// player): run() comes back, not only the key.
TEST(Transmitter, StopWakesAWriteThatWaitsOnTheSink)
{
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
    Transmitter transmitter(settings, clock, sink, &rig);
    std::thread stopper;
    std::atomic<bool> woken{false};
    sink.set_hook([&](int) {
        if (clock.now() < MINUTE + 2'500 * MS || stopper.joinable()) return true;
        stopper = std::thread([&] { transmitter.stop(); });
        // Blocks as a device that takes nothing does, until cancelled.
        woken = sink.wait_for_cancel(std::chrono::seconds(5));
        return false;
    });
    const TxResult result = transmitter.run({message_of(FT8_MODE, "CQ Q1ABC FN42")});
    // stop() has returned before the transmitter goes.
    stopper.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(result, TxResult::Stopped);
    EXPECT_FALSE(rig.keyed());
}

// A station keeps one transmitter for hours. Each run has a watchdog and a
// verdict of its own: after a stop the next run transmits, and a run after
// a finished one that stalls while keyed is caught by its watchdog, PTT
// released. A stop between runs ends the next one before it keys.
TEST(Transmitter, RunsAgainWithAWatchdogAndAVerdictOfItsOwn)
{
    enum class Step { Plain, StopMidway, StallKeyed, StopBefore };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<TxResult> results;
    } cases[] = {
        {"a stalled run after a finished one", {Step::Plain, Step::StallKeyed}, {TxResult::Done, TxResult::Stalled}},
        {"a run after a stop", {Step::StopMidway, Step::Plain}, {TxResult::Stopped, TxResult::Done}},
        {"a run after a stall", {Step::StallKeyed, Step::Plain, Step::StallKeyed},
         {TxResult::Stalled, TxResult::Done, TxResult::Stalled}},
        {"a stop between runs", {Step::Plain, Step::StopBefore, Step::Plain},
         {TxResult::Done, TxResult::Stopped, TxResult::Done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(MINUTE + 100 * MS);
        FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
        LoggedDummyRig rig(clock);
        TransmitterSettings settings;
        settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
        settings.watchdog_poll = 1'000;
        std::mutex mutex;
        std::vector<TxEvent> events;
        Transmitter transmitter(settings, clock, sink, &rig, [&](const TxEvent& event) {
            const std::lock_guard lock(mutex);
            events.push_back(event);
        });
        const TxMessage message = message_of(FT8_MODE, "CQ Q1ABC FN42");
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE("run " + std::to_string(k));
            const Step step = c.steps[k];
            // Two seconds into the transmission, keyed.
            UtcMicros strike = 0;
            bool struck = false;
            sink.set_hook([&](int) {
                bool sounding = false;
                {
                    const std::lock_guard lock(mutex);
                    sounding = std::any_of(events.begin(), events.end(),
                                           [](const TxEvent& e) { return e.kind == TxEventKind::FirstFrame; });
                }
                if (struck || !sounding) return true;
                if (strike == 0) strike = clock.now() + 2'000 * MS;
                if (clock.now() < strike) return true;
                struck = true;
                if (step == Step::StopMidway) {
                    std::thread([&] { transmitter.stop(); }).join();
                    return true;
                }
                if (step == Step::StallKeyed) {
                    clock.advance(2'000 * MS);
                    EXPECT_TRUE(sink.wait_for_cancel(std::chrono::seconds(5))) << "no watchdog";
                    return false;
                }
                return true;
            });
            {
                const std::lock_guard lock(mutex);
                events.clear();
            }
            if (step == Step::StopBefore) transmitter.stop();
            EXPECT_EQ(transmitter.run({message}), c.results[k]);
            EXPECT_FALSE(rig.keyed());
            const std::lock_guard lock(mutex);
            const bool keyed = std::any_of(events.begin(), events.end(),
                                           [](const TxEvent& e) { return e.kind == TxEventKind::PttOn; });
            EXPECT_EQ(keyed, step != Step::StopBefore);
            clock.advance(20'000 * MS);
        }
    }
}

// A station's source, asked just before each slot's key goes down (its
// answer to the period that has just ended), may leave a slot silent: no
// key, the stream fed with silence, and the next slot asked in its turn.
TEST(Transmitter, AsksItsSourceJustBeforeEachSlot)
{
    struct Station final : MessageSource {
        FakeClock* clock;
        std::vector<TxMessage> replies;
        std::vector<std::pair<UtcMicros, UtcMicros>> asked;  // slot, when
        std::optional<TxMessage> message_for(UtcMicros slot, int) override
        {
            asked.emplace_back(slot, clock->now());
            const std::size_t k = asked.size() - 1;
            if (k == 1) return std::nullopt;  // the second slot silent
            return replies[k == 0 ? 0 : 1];
        }
    };
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    LoggedDummyRig rig(clock);
    TransmitterSettings settings;
    settings.schedule = {&FT8_MODE, SlotChoice::Even, 1};
    settings.count = 2;
    settings.ask_ahead = 300 * MS;
    Station station;
    station.clock = &clock;
    station.replies = {message_of(FT8_MODE, "CQ Q1ABC FN42"), message_of(FT8_MODE, "W9XYZ Q1ABC -12")};
    Outcome run;
    std::mutex mutex;
    Transmitter transmitter(settings, clock, sink, &rig, [&](const TxEvent& event) {
        const std::lock_guard lock(mutex);
        run.events.push_back(event);
    });
    run.result = transmitter.run(station);
    ASSERT_EQ(run.result, TxResult::Done);
    // Even slots 0, 30 and 60 s: each asked 300 ms before its key (the lead
    // 50 ms before 0.5 s into the slot), to within a chunk of 10 ms.
    ASSERT_EQ(station.asked.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const UtcMicros slot = MINUTE + static_cast<UtcMicros>(k) * 30'000 * MS;
        EXPECT_EQ(station.asked[k].first, slot) << k;
        const UtcMicros ask_at = slot + 500 * MS - settings.ptt_lead - settings.ask_ahead;
        EXPECT_GE(station.asked[k].second, ask_at) << k;
        EXPECT_LE(station.asked[k].second, ask_at + 10 * MS) << k;
    }
    std::vector<std::pair<UtcMicros, std::string>> sent;
    for (const TxEvent& event : run.events) {
        if (event.kind == TxEventKind::Scheduled) sent.emplace_back(event.slot - MINUTE, event.message);
    }
    const std::vector<std::pair<UtcMicros, std::string>> expected = {{0, "CQ Q1ABC FN42"},
                                                                     {60'000 * MS, "W9XYZ Q1ABC -12"}};
    EXPECT_EQ(sent, expected);
    // Keyed twice, never in the silent slot, and let go at the end; the
    // stream never ran dry.
    const auto commands = rig.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.on; }), 2);
    for (const auto& c : commands) {
        EXPECT_FALSE(c.on && c.at > MINUTE + 15'000 * MS && c.at < MINUTE + 45'000 * MS) << c.at - MINUTE;
    }
    EXPECT_FALSE(rig.keyed());
    EXPECT_FALSE(sink.underran());
    EXPECT_NE(find_event(run, TxEventKind::Silent, 1), nullptr);
}

// Silent slots go by in their time, even asked at once: a source that has
// nothing to send is asked once a slot, not for every slot to come at once.
TEST(Transmitter, LetsSilentSlotsGoByInTheirTime)
{
    struct Quiet final : MessageSource {
        FakeClock* clock;
        TxMessage reply;
        std::vector<UtcMicros> asked;
        std::optional<TxMessage> message_for(UtcMicros, int) override
        {
            asked.push_back(clock->now());
            if (asked.size() < 4) return std::nullopt;
            return reply;
        }
    };
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    TransmitterSettings settings;
    settings.schedule = {&FT4_MODE, SlotChoice::Next, 1};
    Quiet quiet;
    quiet.clock = &clock;
    quiet.reply = message_of(FT4_MODE, "CQ Q1ABC FN42");
    Transmitter transmitter(settings, clock, sink, nullptr);
    ASSERT_EQ(transmitter.run(quiet), TxResult::Done);
    ASSERT_EQ(quiet.asked.size(), 4u);
    // The first slot is the one under way (a late start, heard 0.4 s after
    // the run begins); from there on one FT4 slot, 7.5 s, apart.
    EXPECT_GE(quiet.asked[1] - quiet.asked[0], 300 * MS);
    for (std::size_t k = 2; k < quiet.asked.size(); ++k) {
        EXPECT_GE(quiet.asked[k] - quiet.asked[k - 1], 7'000 * MS) << k;
    }
    EXPECT_FALSE(sink.underran());
}

// A message can carry a frequency of its own (an operator moved the
// station): it goes out there, and the next message without one at the
// output's frequency.
TEST(Transmitter, SendsAMessageAtItsOwnFrequency)
{
    FakeClock clock(MINUTE + 100 * MS);
    FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
    TransmitterSettings settings;
    settings.schedule = {&FT4_MODE, SlotChoice::Next, 1};
    settings.count = 2;
    settings.output.frequency = 1500.0f;
    std::vector<TxMessage> messages = {message_of(FT4_MODE, "CQ Q1ABC FN42"), message_of(FT4_MODE, "W9XYZ Q1ABC -12")};
    messages[0].frequency = 900.0f;
    Transmitter transmitter(settings, clock, sink, nullptr);
    ASSERT_EQ(transmitter.run(messages), TxResult::Done);
    const std::string lines = decoded(sink, FT4_MODE);
    EXPECT_NE(lines.find(" 900 + CQ Q1ABC FN42"), std::string::npos) << lines;
    EXPECT_NE(lines.find("1500 + W9XYZ Q1ABC -12"), std::string::npos) << lines;
}

// The rig reads its dial back, as a log records it: the dummy rig tuned
// to 40 m answers 40 m.
TEST(HamlibRig, ReadsItsDialBack)
{
    std::unique_ptr<HamlibRig> dummy;
    std::string error;
    ASSERT_EQ(HamlibRig::open(HamlibRig::DUMMY_MODEL, "", dummy, error), RigResult::Ok) << error;
    for (const double hz : {7'074'000.0, 14'080'000.0}) {
        ASSERT_EQ(dummy->set_dial(hz), RigResult::Ok) << dummy->error();
        double read = 0.0;
        ASSERT_EQ(dummy->dial(read), RigResult::Ok) << dummy->error();
        EXPECT_EQ(read, hz);
    }
    // No such model: no rig, and why.
    std::unique_ptr<HamlibRig> none;
    EXPECT_EQ(HamlibRig::open(987654, "", none, error), RigResult::CannotOpen);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(error, "Hamlib has no rig model 987654");
}

// A signal while the main thread cannot come back (a driver's write that
// ignores every cancel): stop() asks the radio to let go, which a stuck CAT
// line refuses, so the watch asks once more two seconds on and ends the
// process. Run in a child process, which the watch ends; each PTT command
// is told on standard error as it goes. (The transmitter's watchdog asks
// too; the radio refuses it as well, so that only the watch's last ask can
// let go.)
TEST(SignalWatch, ReleasesPttOnceMoreWhenTheRunDoesNotComeBack)
{
    class TellingRig final : public Rig {
    public:
        RigResult set_dial(double) override { return RigResult::Ok; }
        RigResult dial(double& hz) override { hz = 0.0; return RigResult::Ok; }
        RigResult set_data_mode() override { return RigResult::Ok; }
        RigResult set_ptt(bool on) override
        {
            if (on) {
                keyed_ = true;
                std::fputs("keyed\n", stderr);
                return RigResult::Ok;
            }
            // Four releases of a keyed radio lost: stop() asks twice, and
            // the transmitter's watchdog twice more (once: the fake clock
            // stands still at the hang, so its next try never comes).
            if (keyed_ && refusals_ < 4) {
                ++refusals_;
                std::fputs("release refused\n", stderr);
                return RigResult::Refused;
            }
            if (keyed_) std::fputs("released\n", stderr);
            keyed_ = false;
            return RigResult::Ok;
        }
        RigResult ptt(bool& on) override { on = keyed_; return RigResult::Ok; }
        std::string error() const override { return "the CAT line is stuck"; }

    private:
        std::atomic<bool> keyed_{false};
        std::atomic<int> refusals_{0};
    };
    // The child: a run whose write hangs once keyed, and SIGTERM then.
    const auto hung_run = [] {
        SignalWatch watch("skedtone-test");  // before any other thread
        FakeClock clock(MINUTE + 100 * MS);
        FakeSink sink(clock, SAMPLE_RATE, 2, SAMPLE_RATE);
        TellingRig rig;
        TransmitterSettings settings;
        settings.schedule = {&FT8_MODE, SlotChoice::Next, 1};
        sink.set_hook([&](int) {
            if (clock.now() < MINUTE + 2'500 * MS) return true;
            kill(getpid(), SIGTERM);
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // no cancel reaches it
        });
        Transmitter transmitter(settings, clock, sink, &rig);
        watch.watch(transmitter, &rig);
        transmitter.run({message_of(FT8_MODE, "CQ Q1ABC FN42")});
        std::fputs("the run came back\n", stderr);
        std::exit(3);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hung_run(),
        ::testing::ExitedWithCode(0),
        "keyed\n(release refused\n){4}released\nskedtone-test: stopped by SIGTERM; PTT released");
}

}  // namespace
