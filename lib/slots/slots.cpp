#include "slots/slots.hpp"

#include <cmath>

namespace skedtone {

namespace {

constexpr std::int64_t NOMINAL_START_MICROS = static_cast<std::int64_t>(NOMINAL_START * MICROS_PER_SECOND);

// Floor division: slots before 1970 count down from -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool in_schedule(SlotChoice choice, std::int64_t index)
{
    switch (choice) {
    case SlotChoice::Even: return index % 2 == 0;
    case SlotChoice::Odd: return index % 2 != 0;
    case SlotChoice::Next: return true;
    }
    return true;
}

}  // namespace

std::optional<SlotChoice> parse_slot_choice(std::string_view text)
{
    if (text == "even") return SlotChoice::Even;
    if (text == "odd") return SlotChoice::Odd;
    if (text == "next") return SlotChoice::Next;
    return std::nullopt;
}

std::int64_t symbol_micros(const Mode& mode)
{
    return std::llround(static_cast<double>(mode.symbol_period) * MICROS_PER_SECOND);
}

std::int64_t slot_index(const Mode& mode, UtcMicros time)
{
    return floor_div(time, period_length_micros(mode));
}

std::int64_t late_start_limit(const Mode& mode)
{
    // FT8 then loses its first Costas array and 13 data symbols (39 of the
    // codeword's 174 bits), FT4 its first tone-0 end, sync block and 29
    // data symbols (58 bits), and a symbol of its second sync block.
    // Measured on the decoder, 8 periods each: a signal 7 dB (FT8, -15 dB)
    // or 6 dB (FT4, -12 dB) above the threshold still decodes 8 of 8 with
    // 22 (FT8) or 35 (FT4) symbols left out, 7 and 3 of 8 with 30 and 45.
    return (mode.id == ModeId::FT4 ? 35 : 20) * symbol_micros(mode);
}

UtcMicros SlotStart::play_time(const Mode& mode) const
{
    return slot + NOMINAL_START_MICROS + first_symbol * symbol_micros(mode);
}

std::optional<SlotStart> place_in_slot(const Mode& mode, UtcMicros slot, UtcMicros earliest)
{
    const UtcMicros nominal = slot + NOMINAL_START_MICROS;
    if (earliest <= nominal) return SlotStart{slot, 0};
    const std::int64_t late = earliest - nominal;
    const std::int64_t symbol = symbol_micros(mode);
    const std::int64_t first_symbol = (late + symbol - 1) / symbol;
    if (first_symbol * symbol > late_start_limit(mode)) return std::nullopt;
    return SlotStart{slot, static_cast<int>(first_symbol)};
}

std::int64_t SlotSchedule::step() const
{
    const std::int64_t every_slot = every < 1 ? 1 : every;
    return choice == SlotChoice::Next ? every_slot : 2 * every_slot;
}

SlotStart SlotSchedule::first(UtcMicros earliest) const
{
    const std::int64_t period = period_length_micros(*mode);
    std::int64_t index = slot_index(*mode, earliest);
    // The slot under way first: a late start in it beats a wait for the next.
    for (;; ++index) {
        if (!in_schedule(choice, index)) continue;
        if (const auto start = place_in_slot(*mode, index * period, earliest)) return *start;
    }
}

SlotStart SlotSchedule::next(UtcMicros previous, UtcMicros earliest) const
{
    const std::int64_t period = period_length_micros(*mode);
    for (std::int64_t index = slot_index(*mode, previous) + step();; index += step()) {
        if (const auto start = place_in_slot(*mode, index * period, earliest)) return *start;
    }
}

}  // namespace skedtone
