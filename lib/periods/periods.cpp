/*
 * Converts between UTC microseconds, calendar dates and text, and cuts audio into receive periods
 * numbered from 1970. PeriodCutter counts in samples at RECEIVE_RATE: the position of the next
 * sample decides which period it joins, and a period is completed at its cut, by moving past it,
 * or at finish. LiveCutter sits in front of a PeriodCutter, compares each block's arrival with the
 * place its samples would take, and holds late blocks back until it knows whether to insert
 * silence. Completed periods are appended to the caller's vector, which neither class clears, and
 * a stream needs a closing finish to release its last one.
 */
#include "periods/periods.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace skedtone {

namespace {

constexpr std::int64_t MICROS_PER_DAY = 86'400 * MICROS_PER_SECOND;

// Division rounding towards minus infinity, for times before 1970 too.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // C++ division truncates towards zero, so a remainder with operands of unlike sign means the
    // quotient is one too high: -1 / 250 gives 0 and becomes -1.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // (153 * n + 2) / 5 is the number of days before month n counted from March: 0, 31, 61, up to
    // 337 for February.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01: that date gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month, day;
};

Civil civil_from_days(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The quotients take out the leap days first, so that dividing by 365 gives the year; the last
    // term keeps day 146096, the leap day that ends the era, in year 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

int days_in_month(std::int64_t year, int month)
{
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1 to 12, since it indexes the table; utc_of checks that before it calls.
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Exactly `digits` decimal digits at `at`, advanced past them.
std::optional<int> take_digits(std::string_view text, std::size_t& at, std::size_t digits)
{
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

// Seconds as two digits with an optional fraction ("07", "07.5"), to the end
// of the text or up to a final Z.
std::optional<double> take_seconds(std::string_view text, std::size_t& at)
{
    const auto whole = take_digits(text, at, 2);
    if (!whole) return std::nullopt;
    double seconds = *whole;
    if (at < text.size() && text[at] == '.') {
        ++at;
        double scale = 0.1;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            seconds += scale * (text[at] - '0');
            scale /= 10.0;
            ++at;
        }
        // A point needs a digit after it: "07." is refused.
        if (at == first) return std::nullopt;
    }
    return seconds;
}

}  // namespace

std::int64_t period_length_micros(const Mode& mode)
{
    return std::llround(mode.receive_period * MICROS_PER_SECOND);
}

UtcMicros utc_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<UtcMicros>(now.tv_sec) * MICROS_PER_SECOND + now.tv_nsec / 1000;
}

UtcMicros period_start_of(const Mode& mode, UtcMicros time)
{
    const std::int64_t length = period_length_micros(mode);
    // A day holds a whole number of periods, 5760 of FT8 or 11520 of FT4, so counting from 1970
    // also starts one at each midnight.
    return floor_div(time, length) * length;
}

std::array<char, 7> log_time(UtcMicros time)
{
    // floor_div gives a non-negative time of day even before 1970: -1 µs is 235959 of the day
    // before.
    const std::int64_t of_day = time - floor_div(time, MICROS_PER_DAY) * MICROS_PER_DAY;
    const auto seconds = static_cast<unsigned>(of_day / MICROS_PER_SECOND) % 86400u;
    std::array<char, 7> text{};
    std::snprintf(text.data(), text.size(), "%02u%02u%02u", seconds / 3600u, seconds / 60u % 60u, seconds % 60u);
    return text;
}

std::string iso_time(UtcMicros time)
{
    const std::int64_t days = floor_div(time, MICROS_PER_DAY);
    const Civil date = civil_from_days(days);
    const std::int64_t tenths = (time - days * MICROS_PER_DAY) / (MICROS_PER_SECOND / 10);
    const auto seconds = static_cast<int>(tenths / 10);
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(date.year),
                               date.month, date.day, seconds / 3600, seconds / 60 % 60, seconds % 60);
    if (tenths % 10 != 0) length += std::snprintf(text + length, sizeof text - length, ".%d", static_cast<int>(tenths % 10));
    std::snprintf(text + length, sizeof text - length, "Z");
    return text;
}

std::optional<UtcMicros> utc_of(int year, int month, int day, int hour, int minute, double second)
{
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    // Negating the range test refuses NaN too, as NaN fails both comparisons.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || !(second >= 0.0 && second < 60.0)) return std::nullopt;
    const std::int64_t whole = (days_from_civil(year, month, day) * 24 + hour) * 3600 + minute * 60;
    return whole * MICROS_PER_SECOND + std::llround(second * MICROS_PER_SECOND);
}

std::optional<UtcMicros> parse_utc_time(std::string_view text, UtcMicros today)
{
    std::size_t at = 0;
    // A hyphen at index 4 selects the date form; the length test comes first, so text[4] can be
    // read here and again after the year.
    if (text.size() >= 10 && text[4] == '-') {
        const auto year = take_digits(text, at, 4);
        if (!year || text[at++] != '-') return std::nullopt;
        const auto month = take_digits(text, at, 2);
        if (!month || at >= text.size() || text[at++] != '-') return std::nullopt;
        const auto day = take_digits(text, at, 2);
        if (!day || at >= text.size() || (text[at] != 'T' && text[at] != ' ')) return std::nullopt;
        ++at;
        const auto hour = take_digits(text, at, 2);
        if (!hour || at >= text.size() || text[at++] != ':') return std::nullopt;
        const auto minute = take_digits(text, at, 2);
        if (!minute || at >= text.size() || text[at++] != ':') return std::nullopt;
        const auto second = take_seconds(text, at);
        if (!second) return std::nullopt;
        if (at < text.size() && text[at] == 'Z') ++at;
        if (at != text.size()) return std::nullopt;
        return utc_of(*year, *month, *day, *hour, *minute, *second);
    }
    const auto hour = take_digits(text, at, 2);
    const auto minute = hour ? take_digits(text, at, 2) : std::nullopt;
    const auto second = minute ? take_seconds(text, at) : std::nullopt;
    // The short form takes no Z: "173007Z" leaves a character over and is refused.
    if (!second || at != text.size()) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second >= 60.0) return std::nullopt;
    const UtcMicros midnight = floor_div(today, MICROS_PER_DAY) * MICROS_PER_DAY;
    return midnight + (*hour * 3600 + *minute * 60) * MICROS_PER_SECOND + std::llround(*second * MICROS_PER_SECOND);
}

namespace {

// A time in samples at RECEIVE_RATE since 1970, to the nearest sample.
std::int64_t ticks_of(UtcMicros time)
{
    // RECEIVE_RATE / MICROS_PER_SECOND = 3 / 250.
    return floor_div(time * 3 + 125, 250);
}

}  // namespace

// A cut longer than the period is limited to the period: in FT8, 13 s keeps 156000 of 180000
// samples, and 20 s keeps them all. cut_ticks_ is computed from period_ticks_, so period_ticks_
// must stay declared before it.
PeriodCutter::PeriodCutter(const Mode& mode, UtcMicros first_sample, std::int64_t hand_out_after)
    : mode_(&mode),
      period_ticks_(static_cast<std::int64_t>(period_sample_count(mode, RECEIVE_RATE))),
      cut_ticks_(hand_out_after > 0 ? std::min(period_ticks_, ticks_of(hand_out_after)) : period_ticks_),
      next_tick_(ticks_of(first_sample))
{
}

UtcMicros PeriodCutter::next_time() const
{
    // Rounded down by less than 1 µs, which ticks_of undoes: tick 1 gives 83 µs, and 83 µs gives
    // tick 1 again.
    return floor_div(next_tick_ * 250, 3);
}

void PeriodCutter::start_period(std::int64_t index)
{
    current_ = index;
    filling_ = true;
    period_.start = index * period_length_micros(*mode_);
    // Filled with zeros for the full period, so that samples skipped or beyond the cut read as
    // silence.
    period_.samples.assign(static_cast<std::size_t>(period_ticks_), 0.0f);
    period_.covered = 0;
    period_.kept = static_cast<std::size_t>(cut_ticks_);
}

void PeriodCutter::hand_out(std::vector<CutPeriod>& done)
{
    if (filling_ && period_.covered > 0) done.push_back(std::move(period_));
    filling_ = false;
    period_ = CutPeriod{};
}

void PeriodCutter::push(std::span<const float> samples, std::vector<CutPeriod>& done)
{
    // Each turn takes the samples up to the nearest boundary, the cut or the period's end, so one
    // block may complete several periods.
    while (!samples.empty()) {
        const std::int64_t index = floor_div(next_tick_, period_ticks_);
        const std::int64_t offset = next_tick_ - index * period_ticks_;
        // Needed after a skip that landed past the cut of the period being filled: that period
        // stays open until the stream reaches the next one.
        if (filling_ && index != current_) hand_out(done);
        if (offset >= cut_ticks_) {
            // Past the cut: the period is out, and the rest of it is not kept.
            const auto count = static_cast<std::size_t>(
                std::min<std::int64_t>(period_ticks_ - offset, static_cast<std::int64_t>(samples.size())));
            next_tick_ += static_cast<std::int64_t>(count);
            samples = samples.subspan(count);
            continue;
        }
        if (!filling_) start_period(index);
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(cut_ticks_ - offset, static_cast<std::int64_t>(samples.size())));
        std::copy_n(samples.begin(), count, period_.samples.begin() + offset);
        period_.covered += count;
        next_tick_ += static_cast<std::int64_t>(count);
        samples = samples.subspan(count);
        if (offset + static_cast<std::int64_t>(count) == cut_ticks_) hand_out(done);
    }
}

void PeriodCutter::skip_to(UtcMicros time, std::vector<CutPeriod>& done)
{
    const std::int64_t tick = ticks_of(time);
    if (tick <= next_tick_) return;
    next_tick_ = tick;
    // A skip within the same period leaves zeros between, which `covered` does not count.
    if (filling_ && floor_div(next_tick_, period_ticks_) != current_) hand_out(done);
}

void PeriodCutter::finish(std::vector<CutPeriod>& done)
{
    hand_out(done);
}

LiveCutter::LiveCutter(const Mode& mode, std::int64_t tolerance, std::int64_t settle, std::int64_t hand_out_after)
    : mode_(&mode), tolerance_(tolerance), settle_(settle), hand_out_after_(hand_out_after)
{
}

void LiveCutter::place_held(std::int64_t gap, std::vector<CutPeriod>& done)
{
    if (gap > 0) cutter_->skip_to(cutter_->next_time() + gap, done);
    cutter_->push(held_, done);
    held_.clear();
    late_since_.reset();
}

void LiveCutter::push(std::span<const float> samples, UtcMicros now, std::vector<CutPeriod>& done)
{
    if (samples.empty()) return;
    const UtcMicros first = now - micros_of_samples(samples.size());
    if (!cutter_) {
        cutter_.emplace(*mode_, first, hand_out_after_);
        cutter_->push(samples, done);
        return;
    }
    // How much later than it would follow (after what is held back) the
    // block came.
    const std::int64_t late = first - (cutter_->next_time() + micros_of_samples(held_.size()));
    if (!late_since_) {
        if (late <= tolerance_) {
            cutter_->push(samples, done);
            return;
        }
        late_since_ = now;
        started_late_ = late;
        least_late_ = late;
        held_.assign(samples.begin(), samples.end());
        return;
    }
    // `late` was worked out before this, so it is measured from the end of the blocks held
    // earlier, not of this one.
    held_.insert(held_.end(), samples.begin(), samples.end());
    if (late <= tolerance_) {
        // Caught up: held back, nothing lost.
        place_held(0, done);
    } else if (late < started_late_ - CATCHING_UP) {
        // Catching up: what came follows on; the rest is watched afresh.
        place_held(0, done);
        // place_held cleared late_since_, so the watch is set again. `late` still holds, as
        // placing the held blocks moved the position by just their length.
        late_since_ = now;
        started_late_ = late;
        least_late_ = late;
    } else if (now - *late_since_ >= settle_) {
        // As late as ever: the audio between was lost.
        place_held(std::min(least_late_, late), done);
    } else {
        // The smallest lateness measures the gap, as delivery delay only adds to it. With a settle
        // of 1 s, blocks that run 3.02, 3 and 3.04 s late for that long leave 3 s of silence.
        least_late_ = std::min(least_late_, late);
    }
}

void LiveCutter::finish(std::vector<CutPeriod>& done)
{
    if (!cutter_) return;
    // Blocks still undecided go in after the gap, before the period in progress is closed.
    if (late_since_) place_held(least_late_, done);
    cutter_->finish(done);
}

}  // namespace skedtone
