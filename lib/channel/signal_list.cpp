/*
 * Splits SIGNAL texts into stations. parse_signal takes three words off the front of a view, reads
 * each as a number and keeps the remainder as the message; parse_signal_list cuts a text into
 * lines, passes on those that hold a signal and puts the line's origin before any error. An empty
 * string means success.
 */
#include "channel/signal_list.hpp"

#include <charconv>
#include <cmath>

namespace skedtone::sim {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view next_word(std::string_view& rest)
{
    std::size_t begin = 0;
    while (begin < rest.size() && is_blank(rest[begin])) ++begin;
    std::size_t end = begin;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view word = rest.substr(begin, end - begin);
    // `rest` now starts at the blank after the word; with only blanks left, the word is empty,
    // which parse_signal reports as a missing field.
    rest.remove_prefix(end);
    return word;
}

// A finite decimal number and nothing else, whatever the locale.
bool read_number(std::string_view word, double& value)
{
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() == '+') return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // "12x" stops short of the end and "inf" is not finite, so both are refused, though `value`
    // may already have been written.
    return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

}  // namespace

std::string parse_signal(std::string_view text, Station& station)
{
    const char* const names[] = {"FREQ", "DT", "SNR"};
    double* const values[] = {&station.frequency, &station.dt, &station.snr};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        const std::string_view word = next_word(rest);
        if (word.empty()) {
            return std::string("no ") + names[i] + ": a SIGNAL is \"FREQ DT SNR MESSAGE\"";
        }
        if (!read_number(word, *values[i])) {
            return std::string(names[i]) + " \"" + std::string(word) + "\" is no number";
        }
    }
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return "no MESSAGE after FREQ DT SNR";
    station.message = std::string(rest);
    return {};
}

std::string parse_signal_list(std::string_view text, std::string_view name, std::vector<Station>& stations)
{
    int number = 0;
    while (!text.empty()) {
        // Without a newline, find returns npos, the largest size, and the line runs to the end of
        // the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == text.size() ? end : end + 1);
        // Skipped lines count as well, so the number matches the line in the file.
        ++number;
        while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
        std::size_t first = 0;
        while (first < line.size() && is_blank(line[first])) ++first;
        if (first == line.size() || line[first] == '#') continue;
        Station station;
        station.origin = std::string(name) + " line " + std::to_string(number);
        const std::string error = parse_signal(line, station);
        if (!error.empty()) return station.origin + " (\"" + std::string(line) + "\"): " + error;
        // Stations read before a faulty line stay in `stations` when the error is returned.
        stations.push_back(std::move(station));
    }
    return {};
}

}  // namespace skedtone::sim
