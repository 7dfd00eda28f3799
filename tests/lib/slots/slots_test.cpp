#include "slots/slots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace skedtone;

// 2026-12-19 14:30:00 UTC, a whole minute: FT8 slot 0 of it is even.
constexpr UtcMicros MINUTE = 1'797'690'600LL * MICROS_PER_SECOND;
constexpr std::int64_t MS = 1000;

TEST(Slots, EvenAndOddCountFromTheMinute)
{
    struct Case {
        const Mode* mode;
        std::int64_t into_minute;
        bool even;
    } cases[] = {
        {&FT8_MODE, 0, true},           {&FT8_MODE, 15'000 * MS, false}, {&FT8_MODE, 30'000 * MS, true},
        {&FT8_MODE, 59'999 * MS, false}, {&FT4_MODE, 0, true},            {&FT4_MODE, 7'500 * MS, false},
        {&FT4_MODE, 15'000 * MS, true},  {&FT4_MODE, 52'499 * MS, true},  {&FT4_MODE, 52'500 * MS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode->name) + " +" + std::to_string(c.into_minute / MS) + " ms");
        EXPECT_EQ(slot_index(*c.mode, MINUTE + c.into_minute) % 2 == 0, c.even);
    }
}

// A transmission is placed at its nominal start while that is still ahead,
// at the first symbol boundary not before the soonest it can be heard when
// it is not, and not at all past the late-start limit.
TEST(Slots, LateStartsBeginAtTheNextSymbolUpToTheLimit)
{
    struct Case {
        const Mode* mode;
        std::int64_t earliest;  // µs after the slot's start
        std::optional<int> first_symbol;
    } cases[] = {
        {&FT8_MODE, 0, 0},
        {&FT8_MODE, 500 * MS, 0},
        {&FT8_MODE, 500 * MS + 1, 1},
        {&FT8_MODE, 660 * MS, 1},
        {&FT8_MODE, 660 * MS + 1, 2},
        {&FT8_MODE, 500 * MS + 20 * 160 * MS, 20},
        {&FT8_MODE, 500 * MS + 20 * 160 * MS + 1, std::nullopt},
        {&FT4_MODE, 500 * MS, 0},
        {&FT4_MODE, 548 * MS, 1},
        {&FT4_MODE, 548 * MS + 1, 2},
        {&FT4_MODE, 500 * MS + 35 * 48 * MS, 35},
        {&FT4_MODE, 500 * MS + 35 * 48 * MS + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode->name) + " +" + std::to_string(c.earliest) + " us");
        const auto start = place_in_slot(*c.mode, MINUTE, MINUTE + c.earliest);
        ASSERT_EQ(start.has_value(), c.first_symbol.has_value());
        if (!start) continue;
        EXPECT_EQ(start->first_symbol, *c.first_symbol);
        EXPECT_EQ(start->play_time(*c.mode), MINUTE + 500 * MS + *c.first_symbol * symbol_micros(*c.mode));
        EXPECT_GE(start->play_time(*c.mode), MINUTE + c.earliest);
    }
}

TEST(Slots, SchedulesFollowTheChosenSlots)
{
    struct Case {
        const Mode* mode;
        SlotChoice choice;
        int every;
        std::int64_t now;             // µs after MINUTE
        std::int64_t first;           // the first slot, µs after MINUTE
        int first_symbol;
        std::int64_t second;          // the next slot
    } cases[] = {
        // On time in the slot under way, whatever its parity with "next".
        {&FT8_MODE, SlotChoice::Next, 1, 100 * MS, 0, 0, 15'000 * MS},
        {&FT8_MODE, SlotChoice::Next, 1, 15'100 * MS, 15'000 * MS, 0, 30'000 * MS},
        // Late in it: the rest of this one rather than the next.
        {&FT8_MODE, SlotChoice::Next, 1, 1'000 * MS, 0, 4, 15'000 * MS},
        // Too late: the next slot.
        {&FT8_MODE, SlotChoice::Next, 1, 4'000 * MS, 15'000 * MS, 0, 30'000 * MS},
        // An odd slot under way is no even one.
        {&FT8_MODE, SlotChoice::Even, 1, 15'100 * MS, 30'000 * MS, 0, 60'000 * MS},
        {&FT8_MODE, SlotChoice::Odd, 1, 100 * MS, 15'000 * MS, 0, 45'000 * MS},
        // A beacon: every other even slot, a minute apart.
        {&FT8_MODE, SlotChoice::Even, 2, 100 * MS, 0, 0, 60'000 * MS},
        {&FT8_MODE, SlotChoice::Next, 3, 100 * MS, 0, 0, 45'000 * MS},
        {&FT4_MODE, SlotChoice::Odd, 1, 100 * MS, 7'500 * MS, 0, 22'500 * MS},
        {&FT4_MODE, SlotChoice::Even, 1, 7'600 * MS, 15'000 * MS, 0, 30'000 * MS},
        {&FT4_MODE, SlotChoice::Next, 1, 8'100 * MS, 7'500 * MS, 3, 15'000 * MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode->name) + " every " + std::to_string(c.every) + " at +" +
                     std::to_string(c.now / MS) + " ms");
        const SlotSchedule schedule{c.mode, c.choice, c.every};
        const SlotStart first = schedule.first(MINUTE + c.now);
        EXPECT_EQ(first.slot, MINUTE + c.first);
        EXPECT_EQ(first.first_symbol, c.first_symbol);
        const SlotStart second = schedule.next(first.slot, first.play_time(*c.mode) + 13'000 * MS / (c.mode == &FT4_MODE ? 3 : 1));
        EXPECT_EQ(second.slot, MINUTE + c.second);
        EXPECT_EQ(second.first_symbol, 0);
    }
}

// A transmission that overran its successor's start never sends that one
// out of place: the schedule moves on by whole steps.
TEST(Slots, AnOverrunCostsWholeStepsOfTheSchedule)
{
    const SlotSchedule beacon{&FT8_MODE, SlotChoice::Even, 2};
    const SlotStart next = beacon.next(MINUTE, MINUTE + 65'000 * MS);
    EXPECT_EQ(next.slot, MINUTE + 120'000 * MS);
    EXPECT_EQ(next.first_symbol, 0);
    // Within the late-start limit of the next step, the rest of it.
    const SlotStart late = beacon.next(MINUTE, MINUTE + 61'000 * MS);
    EXPECT_EQ(late.slot, MINUTE + 60'000 * MS);
    EXPECT_EQ(late.first_symbol, 4);
}

TEST(Slots, ParsesTheSlotChoices)
{
    EXPECT_EQ(parse_slot_choice("even"), SlotChoice::Even);
    EXPECT_EQ(parse_slot_choice("odd"), SlotChoice::Odd);
    EXPECT_EQ(parse_slot_choice("next"), SlotChoice::Next);
    EXPECT_FALSE(parse_slot_choice("Even"));
    EXPECT_FALSE(parse_slot_choice(""));
}

}  // namespace
