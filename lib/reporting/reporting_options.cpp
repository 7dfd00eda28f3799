/*
 * Carries the reporting options from the command line to a running reporter. The parser fills the
 * fields bound by add_to, dial_problem and report_time_problem return a message when the options
 * or the recording's time do not fit, and start_reporting then opens the store and the reporter on
 * it. The inner start() returns the kind of failure and its text, which start_reporting turns into
 * an exit status.
 */
#include "reporting/reporting_options.hpp"

#include "cli/cli.hpp"
#include "display/display.hpp"
#include "periods/clock.hpp"

#include <cstdio>
#include <random>

namespace skedtone {

// The parser keeps references to these fields, so this object must stay in place until parsing is
// over. --report takes exactly two words, as Q1ABC FN42, and leaves what follows to the other
// options.
void ReportingOptions::add_to(CLI::App& parser)
{
    parser.add_option("--report", report)->expected(2)->allow_extra_args(false)->type_name("CALL GRID");
    parser.add_option("--report-to", report_to)->type_name("HOST:PORT");
    parser.add_option("--antenna", antenna)->type_name("TEXT");
    parser.add_option("--spots", spots)->type_name("FILE");
}

// Asks the parser which options were given, so add_to must have run on the same parser. With both
// options given, the message names --report, the first in the list.
std::string ReportingOptions::dial_problem(const CLI::App& parser, bool has_dial) const
{
    if (has_dial) return {};
    for (const char* option : {"--report", "--spots"}) {
        if (parser.count(option) != 0) {
            return std::string(option) + " needs --dial HZ: the radio's dial frequency, for each spot's frequency";
        }
    }
    return {};
}

std::string report_time_problem(const std::string& input, std::optional<UtcMicros> start, UtcMicros now)
{
    const std::string rule = "--report sends only what was heard on a true clock (--live, or a recording of the last day): ";
    // The Future and Old cases dereference `start`, which relies on heard_time answering Untimed
    // when it is empty.
    switch (heard_time(start, now)) {
    case HeardTime::True: return {};
    case HeardTime::Untimed: return rule + input + " tells no time; give its start with --start, or keep its spots with --spots alone";
    case HeardTime::Future: return rule + input + " begins at " + iso_time(*start) + ", in the future";
    case HeardTime::Old:
        return rule + input + " began at " + iso_time(*start) + ", more than a day ago; keep its spots with --spots alone";
    }
    return {};
}

namespace {

enum class ReportingProblem {
    None,
    Usage,  // an option is wrong (`error` says which)
    Store,  // the store cannot be opened or made
};

// The order matters: options that need --report are refused before the early return for nothing
// asked, so a lone --antenna is an error and not silently ignored. The store is opened last but
// one, since the reporter works on it.
ReportingProblem start(const ReportingOptions& options, std::function<void(const std::string&)> say,
                       Reporting& reporting, std::string& error)
{
    reporting = {};
    ReporterSettings settings;
    settings.network = !options.report.empty();
    if (!settings.network && !options.report_to.empty()) {
        error = "--report-to needs --report CALL GRID";
        return ReportingProblem::Usage;
    }
    if (!settings.network && !options.antenna.empty()) {
        error = "--antenna needs --report CALL GRID";
        return ReportingProblem::Usage;
    }
    if (!settings.network && options.spots.empty()) return ReportingProblem::None;
    if (settings.network) {
        if (options.report.size() != 2) {
            error = "--report takes your call and your locator: --report Q1ABC FN42";
            return ReportingProblem::Usage;
        }
        settings.receiver = {ascii_upper(options.report[0]), ascii_upper(options.report[1]), options.software, options.antenna};
        // Call and locator are already in upper case here: q1abc fn42 is checked as Q1ABC FN42. An
        // empty answer means both are acceptable.
        error = receiver_problem(settings.receiver);
        if (!error.empty()) {
            error = "--report: " + error;
            return ReportingProblem::Usage;
        }
        if (!options.report_to.empty()) {
            const std::optional<Destination> to = destination_of(options.report_to);
            if (!to) {
                error = "--report-to must be HOST:PORT, as 127.0.0.1:4739: " + options.report_to;
                return ReportingProblem::Usage;
            }
            settings.collector = *to;
        }
    }
    std::string path = options.spots;
    // The directory is made for the default path only; a path given with --spots must already have
    // its directory.
    if (path.empty()) {
        path = default_spot_store_path();
        if (path.empty()) {
            error = "no place for the spot store: neither XDG_DATA_HOME nor HOME is set; give --spots FILE";
            return ReportingProblem::Usage;
        }
        if (!make_store_directory(path, error)) return ReportingProblem::Store;
    }
    if (SpotStore::open(path, reporting.store, error) != StoreResult::Ok) return ReportingProblem::Store;
    settings.clock = &wall_clock();
    settings.seed = std::random_device()();
    settings.say = std::move(say);
    if (SpotReporter::open(settings, *reporting.store, reporting.reporter, error) != ReporterResult::Ok) {
        return ReportingProblem::Usage;
    }
    return ReportingProblem::None;
}

}  // namespace

std::optional<int> start_reporting(const char* program, const ReportingOptions& options, Reporting& reporting)
{
    // Holds the pointer and not a copy of the name, so `program` must stay valid as long as the
    // reporter may speak.
    const auto say = [program](const std::string& what) { std::fprintf(stderr, "%s: %s\n", program, what.c_str()); };
    std::string error;
    switch (start(options, say, reporting, error)) {
    case ReportingProblem::None: return std::nullopt;
    case ReportingProblem::Usage: return cli::usage_error(program, error);
    case ReportingProblem::Store: say(error); return cli::EXIT_IO_FAILED;
    }
    return cli::EXIT_USAGE;
}

}  // namespace skedtone
