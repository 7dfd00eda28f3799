// Reporting as the receiving programs offer it (--report CALL GRID,
// --report-to, --antenna, --spots): the options, their checks in the
// options' words, the store opened (at its default place where none is
// named), and the reporter started on the wall clock with a random seed.
#pragma once

#include "spots/reporter.hpp"
#include "spots/store.hpp"

#include <CLI/CLI.hpp>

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

    void add_to(CLI::App& parser);
    // Empty when the options given fit a program that has, or has not, a
    // dial: each spot's frequency is the dial's plus the audio's.
    std::string dial_problem(const CLI::App& parser, bool has_dial) const;
};

struct Reporting {
    std::unique_ptr<SpotStore> store;
    std::unique_ptr<SpotReporter> reporter;  // null when neither --report nor --spots
    explicit operator bool() const { return reporter != nullptr; }
};

// Empty when a recording of `input` (as messages name it) whose first
// sample is at `start` (nothing: it tells no time) can be reported at `now`
// (heard_time); else why not, as a message for --report.
std::string report_time_problem(const std::string& input, std::optional<UtcMicros> start, UtcMicros now);

// Starts what `options` ask for, its problems said on standard error as
// "PROGRAM: ...". Nothing when reporting has started (or was not asked
// for); else the exit status: a usage error, or EXIT_IO_FAILED for a store
// that cannot be opened.
std::optional<int> start_reporting(const char* program, const ReportingOptions& options, Reporting& reporting);

}  // namespace skedtone
