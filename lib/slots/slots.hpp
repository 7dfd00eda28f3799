// Transmitting on the UTC grid: which slot a transmission goes out in, and
// where in its frame it begins when it starts late.
//
// Stations take turns in slots of the receive period (FT8 every 15 s from the
// minute, FT4 every 7.5 s); slots are even or odd by their count since the
// epoch, which is their count within the minute too. A transmission is
// played from NOMINAL_START into its slot. One that cannot begin there
// begins at a later symbol boundary, with its first symbols left out, so that
// every symbol it does send lies where receivers look for it; only up to
// late_start_limit: past that it waits for its next slot.
#pragma once

#include "mode/mode.hpp"
#include "periods/periods.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace skedtone {

enum class SlotChoice { Even, Odd, Next };

// "even", "odd" or "next".
std::optional<SlotChoice> parse_slot_choice(std::string_view text);

// One symbol period in microseconds: 160000 (FT8), 48000 (FT4).
std::int64_t symbol_micros(const Mode& mode);

// The slot's count since 1970; its parity makes it even or odd.
std::int64_t slot_index(const Mode& mode, UtcMicros time);

// The most a transmission may start late, counted from its nominal start:
// FT8 3.2 s (20 symbols), FT4 1.68 s (35 symbols). Up to there a signal well
// above the threshold still decodes from what is left.
std::int64_t late_start_limit(const Mode& mode);

// Where one transmission goes out.
struct SlotStart {
    UtcMicros slot = 0;    // the slot's start on the grid
    int first_symbol = 0;  // the first symbol sent: 0 unless it started late

    // When the first symbol sent is played.
    UtcMicros play_time(const Mode& mode) const;
};

// The transmission of the slot that starts at `slot`, when its first sample
// can be played at `earliest` at the soonest: from its nominal start when
// that is still ahead, otherwise from the first symbol boundary not before
// `earliest`. Nothing when that lies past late_start_limit.
std::optional<SlotStart> place_in_slot(const Mode& mode, UtcMicros slot, UtcMicros earliest);

// A schedule of transmissions: in even, odd or every slot, one every
// `every` of them (--slot even --every 2: every other even slot).
struct SlotSchedule {
    const Mode* mode = &FT8_MODE;
    SlotChoice choice = SlotChoice::Next;
    int every = 1;

    // The slots from one transmission to the next.
    std::int64_t step() const;

    // The first transmission that can still be played when nothing can be
    // played before `earliest`: in the slot under way when it is one of the
    // schedule's and not too far gone, otherwise in the schedule's next one.
    SlotStart first(UtcMicros earliest) const;

    // The transmission after the one in `previous`: `step` slots on, or the
    // first of the schedule's slots after that which can still be played
    // from `earliest` (a transmission that ran late costs the slots it
    // overran, never a frame sent out of its place).
    SlotStart next(UtcMicros previous, UtcMicros earliest) const;
};

}  // namespace skedtone
