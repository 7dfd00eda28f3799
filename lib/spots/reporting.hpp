// Reporting as the receiving programs offer it (--report CALL GRID,
// --report-to, --antenna, --spots): the options checked, the store opened
// (at its default place where none is named), and the reporter started on
// the wall clock with a random seed. Support for the programs.
#pragma once

#include "reporter.hpp"
#include "store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skedtone {

struct ReportingOptions {
    std::vector<std::string> report;  // CALL GRID, or empty: nothing goes to the network
    std::string report_to;            // HOST:PORT, or empty for the network's collector
    std::string antenna;
    std::string spots;                // the store's path, or empty: its default with --report, else none
    std::string software;             // "skedtone-skim 0.1.0"
};

enum class ReportingProblem {
    None,
    Usage,  // an option is wrong (`error` says which)
    Store,  // the store cannot be opened or made
};

struct Reporting {
    std::unique_ptr<SpotStore> store;
    std::unique_ptr<SpotReporter> reporter;  // null when neither --report nor --spots
    explicit operator bool() const { return reporter != nullptr; }
};

// Spots go to the network only as heard on a true clock: a live stream, or
// a recording whose first sample's time is known (given, or from its
// broadcast extension) and recent. The network shows who hears whom now: a
// file of no time would be reported from 1970, an old one as heard today.
inline constexpr std::int64_t REPORTABLE_AGE_MICROS = 24LL * 3600 * MICROS_PER_SECOND;
// Empty when a recording of `input` (as messages name it) whose first
// sample is at `start` (nothing: it tells no time) can be reported at
// `now`; else why not, as a message for --report.
std::string report_time_problem(const std::string& input, std::optional<UtcMicros> start, UtcMicros now);

// `say` tells the user of a problem with the collector or the store.
ReportingProblem start_reporting(const ReportingOptions& options, std::function<void(const std::string&)> say,
                                 Reporting& reporting, std::string& error);

// The same for a program: its problems said on standard error as
// "PROGRAM: ...". Nothing when reporting has started (or was not asked
// for); else the exit status: a usage error, or EXIT_IO_FAILED for a store
// that cannot be opened.
std::optional<int> start_reporting(const char* program, const ReportingOptions& options, Reporting& reporting);

}  // namespace skedtone
