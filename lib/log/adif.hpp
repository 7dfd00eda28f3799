// The station's log as ADIF 3.1 (.adi): a header of ADIF_VER, PROGRAMID,
// PROGRAMVERSION and CREATED_TIMESTAMP ended by <EOH>, then one record a
// contact ended by <EOR>, each field <NAME:LENGTH>value with the length
// exact, ASCII only. A log is appended to and never rewritten: a record is
// written whole in one write and flushed to the disk before it counts as
// logged, so a crash leaves no half record and loses none that was said to
// be logged. Worked-before is read from the log, records of other programs
// too.
#pragma once

#include "periods/periods.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace skedtone {

// One contact as the log keeps it.
struct LogRecord {
    std::string call;
    std::string grid;            // the partner's, where heard; empty: left out
    std::string mode;            // "FT8" or "FT4" (ADIF: MODE MFSK, SUBMODE FT4)
    int rst_sent = 0;            // dB, as sent
    int rst_received = 0;        // dB, as received
    UtcMicros time_on = 0;
    UtcMicros time_off = 0;
    std::string band;            // "20m"; empty: left out
    std::int64_t frequency = 0;  // Hz: the dial plus our audio frequency; 0: left out
    std::string station_callsign;
    std::string my_gridsquare;
};

// The file's header, as this program writes it.
std::string adif_header(std::string_view program, std::string_view version, UtcMicros created);
// One record, <EOR> and a newline at its end. Refuses (nothing) a record
// with text outside printable ASCII, or without a call.
std::optional<std::string> adif_record(const LogRecord& record);

// A record read back: its fields by upper-case name.
using AdifFields = std::map<std::string, std::string>;
// Every record of an ADIF text (.adi) of any program: the header skipped
// where there is one, field names in any case, type indicators
// (<FREQ:6:N>) allowed, text between fields ignored. A field that runs past
// the end of the text (a record cut short) ends the reading there.
std::vector<AdifFields> read_adif(std::string_view text);

// Who was worked, as (call, band, mode) in upper case, FT4 under its
// submode: what "worked before" is asked of.
using WorkedKey = std::tuple<std::string, std::string, std::string>;
WorkedKey worked_key(const AdifFields& record);

enum class LogResult {
    Ok,
    CannotOpen,   // the file cannot be created, read or written (`error` says why)
    CannotWrite,  // a record was not written whole, or not flushed
    BadRecord,    // a record adif_record refuses
};

class AdifLog {
public:
    // Opens `path` for appending, creating it with its header when it is
    // missing or empty, and reads what it holds for worked-before.
    static LogResult open(const std::string& path, std::string_view program, std::string_view version,
                          UtcMicros now, std::unique_ptr<AdifLog>& log, std::string& error);
    ~AdifLog();
    AdifLog(const AdifLog&) = delete;
    AdifLog& operator=(const AdifLog&) = delete;

    // Appends `record` whole and flushes it to the disk; Ok only then.
    LogResult append(const LogRecord& record, std::string& error);
    // Whether `call` was worked on `band` in `mode` ("FT8", "FT4"), by this
    // log's records or any program's before it.
    bool worked_before(std::string_view call, std::string_view band, std::string_view mode) const;
    std::size_t records() const { return records_; }

private:
    AdifLog(int fd, std::set<WorkedKey> worked, std::size_t records);
    int fd_;
    std::set<WorkedKey> worked_;
    std::size_t records_;
};

// Where the log is kept when the user names none: $XDG_DATA_HOME, else
// ~/.local/share, then skedtone/log.adi. Empty when neither is known.
std::string default_log_path();

}  // namespace skedtone
