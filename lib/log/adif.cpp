/*
 * Formats contacts as ADIF text, parses such text back, and keeps an append-only log file beside
 * an in-memory set of the contacts in it. Opening reads the whole file through read_adif, turns
 * its records into keys and writes a header if the file was empty. Appending formats, writes and
 * syncs a record, and then adds its key, so worked_before answers from memory without touching the
 * file. The log object owns the descriptor and closes it when destroyed.
 */
#include "log/adif.hpp"

#include "display/display.hpp"

#include "cli/data_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skedtone {

namespace {

constexpr char ADIF_VERSION[] = "3.1.4";

// Bytes of 0x80 and up fail whether char is signed or not, so UTF-8 letters are refused, as are
// tabs and newlines. Empty text passes.
bool printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// <NAME:LENGTH>value and a space: the length is the value's, in bytes.
void field(std::string& out, std::string_view name, std::string_view value)
{
    // CALL with K1ABC becomes "<CALL:5>K1ABC ". The value is not escaped: a reader that goes by
    // the length can step over a '<' inside it.
    out += '<';
    out += name;
    out += ':';
    out += std::to_string(value.size());
    out += '>';
    out += value;
    out += ' ';
}

// YYYYMMDD, from the UTC grid's own ISO form.
std::string date_of(UtcMicros time)
{
    const std::string iso = iso_time(time);  // 2026-12-19T14:30:00Z
    // Relies on the fixed positions of the ISO form: year at 0, month at 5, day at 8, giving
    // 20261219 for the time above.
    return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

// HHMMSS, as receivers log a time.
std::string clock_of(UtcMicros time)
{
    return log_time(time).data();
}

std::string report_of(int db)
{
    char text[8];
    // The width of three includes the sign: -5 gives -05, 0 gives +00 and 12 gives +12.
    std::snprintf(text, sizeof text, "%+03d", db);
    return text;
}

// Hz as ADIF's MHz, exactly: 14075512 is 14.075512.
std::string megahertz_of(std::int64_t hz)
{
    char text[32];
    // The fraction is padded to six digits, or 7074000 Hz would come out as 7.74000 and not
    // 7.074000. Integer arithmetic avoids any rounding.
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(hz / 1'000'000),
                  static_cast<long long>(hz % 1'000'000));
    return text;
}

}  // namespace

std::string adif_header(std::string_view program, std::string_view version, UtcMicros created)
{
    // The header opens with plain text because an ADIF file whose first character is '<' is taken
    // to have no header.
    std::string out = "ADIF log of ";
    out += program;
    out += "\n";
    field(out, "ADIF_VER", ADIF_VERSION);
    field(out, "PROGRAMID", program);
    field(out, "PROGRAMVERSION", version);
    field(out, "CREATED_TIMESTAMP", date_of(created) + " " + clock_of(created));
    out += "<EOH>\n";
    return out;
}

std::optional<std::string> adif_record(const LogRecord& r)
{
    // All the text fields are checked before any output is built, so a refused record yields
    // nothing at all.
    for (const std::string* text : {&r.call, &r.grid, &r.mode, &r.band, &r.station_callsign, &r.my_gridsquare}) {
        if (!printable_ascii(*text)) return std::nullopt;
    }
    // The mode is compared exactly: "ft8" in lower case is refused, though the worked-before keys
    // ignore case.
    if (r.call.empty() || (r.mode != "FT8" && r.mode != "FT4")) return std::nullopt;
    std::string out;
    field(out, "CALL", r.call);
    if (!r.grid.empty()) field(out, "GRIDSQUARE", r.grid);
    // FT4 is logged as a submode of MFSK; worked_key folds the pair back to FT4 when the log is
    // read again.
    if (r.mode == "FT4") {
        field(out, "MODE", "MFSK");
        field(out, "SUBMODE", "FT4");
    } else {
        field(out, "MODE", r.mode);
    }
    field(out, "RST_SENT", report_of(r.rst_sent));
    field(out, "RST_RCVD", report_of(r.rst_received));
    field(out, "QSO_DATE", date_of(r.time_on));
    field(out, "TIME_ON", clock_of(r.time_on));
    field(out, "QSO_DATE_OFF", date_of(r.time_off));
    field(out, "TIME_OFF", clock_of(r.time_off));
    if (!r.band.empty()) field(out, "BAND", ascii_lower(r.band));
    if (r.frequency > 0) field(out, "FREQ", megahertz_of(r.frequency));
    if (!r.station_callsign.empty()) field(out, "STATION_CALLSIGN", r.station_callsign);
    if (!r.my_gridsquare.empty()) field(out, "MY_GRIDSQUARE", r.my_gridsquare);
    out += "<EOR>\n";
    return out;
}

// Hops from tag to tag, stepping over values by their stated length, so a '<' inside a value does
// not start a tag. In "<CALL:5>K1ABC <EOR>" the value starts at 8, the search resumes at 13 and
// finds the end tag at 14. Fields gather in `current` until <EOR>; a name repeated within a record
// keeps its last value.
std::vector<AdifFields> read_adif(std::string_view text)
{
    std::vector<AdifFields> records;
    AdifFields current;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(at + 1, close - at - 1);
        const std::size_t colon = tag.find(':');
        // Without a colon the position is npos and substr takes the whole tag, so this also serves
        // the end tags.
        const std::string name = ascii_upper(tag.substr(0, colon));
        at = close + 1;
        if (colon == std::string_view::npos) {
            // Header fields end at <EOH>; a record at <EOR>.
            if (name == "EOH") current.clear();
            if (name == "EOR") {
                if (!current.empty()) records.push_back(std::move(current));
                // A moved-from map has no specified content, so it is cleared before the next
                // record fills it.
                current.clear();
            }
            continue;
        }
        const std::string_view size_and_type = tag.substr(colon + 1);
        const std::string_view size_text = size_and_type.substr(0, size_and_type.find(':'));
        // A tag without a plain decimal length is skipped alone; the search goes on right behind
        // its '>'.
        if (size_text.empty() || !std::all_of(size_text.begin(), size_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(std::strtoull(std::string(size_text).c_str(), nullptr, 10));
        // A value cut short (a crash of its writer) ends the text, and its
        // record, unended, is none.
        current[name] = std::string(text.substr(at, size));
        at = std::min(text.size(), at + size);
    }
    return records;
}

// Builds the key by which contacts are compared: k1abc, 20M, MFSK with submode FT4 gives (K1ABC,
// 20m, FT4). The band is in lower case. A missing field counts as an empty string, so a record
// without a band matches only a question asked with an empty band.
WorkedKey worked_key(const AdifFields& record)
{
    const auto get = [&](const char* name) {
        const auto found = record.find(name);
        return found == record.end() ? std::string() : found->second;
    };
    std::string mode = ascii_upper(get("MODE"));
    if (mode == "MFSK" && !get("SUBMODE").empty()) mode = ascii_upper(get("SUBMODE"));
    return {ascii_upper(get("CALL")), ascii_lower(get("BAND")), mode};
}

// Takes over `fd`: from here on the destructor closes it.
AdifLog::AdifLog(int fd, std::set<WorkedKey> worked, std::size_t records)
    : fd_(fd), worked_(std::move(worked)), records_(records)
{
}

AdifLog::~AdifLog()
{
    ::close(fd_);
}

LogResult AdifLog::open(const std::string& path, std::string_view program, std::string_view version, UtcMicros now,
                        std::unique_ptr<AdifLog>& log, std::string& error)
{
    // Drops any log the caller still held, so a failure leaves the pointer null.
    log.reset();
    // With O_APPEND the system puts each write at the current end of the file, wherever the
    // descriptor's offset stands.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the log " + path + ": " + std::strerror(errno);
        return LogResult::CannotOpen;
    }
    struct stat status {};
    // The size from fstat sets how much is read below, and it is meaningful as a content length
    // for a regular file, not for a pipe or device.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the log " + path + " is no regular file";
        ::close(fd);
        return LogResult::CannotOpen;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    for (std::size_t got = 0; got < text.size();) {
        // pread may return less than asked for, so the loop goes on from `got`. A return of 0
        // means the file became shorter after fstat; errno is not set then, hence EIO in the
        // message.
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n <= 0) {
            error = "cannot read the log " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            return LogResult::CannotOpen;
        }
        got += static_cast<std::size_t>(n);
    }
    std::set<WorkedKey> worked;
    const std::vector<AdifFields> records = read_adif(text);
    for (const AdifFields& record : records) worked.insert(worked_key(record));
    // The log owns the descriptor from this point, so the failure path below resets the pointer
    // and does not close `fd` itself. The constructor is private, which rules out
    // std::make_unique.
    log.reset(new AdifLog(fd, std::move(worked), records.size()));
    if (text.empty()) {
        const std::string header = adif_header(program, version, now);
        if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size()) || ::fsync(fd) != 0) {
            error = "cannot write the log " + path + ": " + std::strerror(errno);
            log.reset();
            return LogResult::CannotOpen;
        }
    }
    return LogResult::Ok;
}

LogResult AdifLog::append(const LogRecord& record, std::string& error)
{
    const std::optional<std::string> text = adif_record(record);
    if (!text) {
        error = "a contact with " + record.call + " holds text a log cannot take (printable ASCII only)";
        return LogResult::BadRecord;
    }
    // One write, so that the record is in the file whole or not at all,
    // and on the disk before it is said to be logged.
    const ssize_t written = ::write(fd_, text->data(), text->size());
    // On failure the set and the count stay as they were, so the contact does not count as worked.
    if (written != static_cast<ssize_t>(text->size()) || ::fsync(fd_) != 0) {
        error = std::string("cannot write the log: ") + std::strerror(errno);
        return LogResult::CannotWrite;
    }
    std::string mode = ascii_upper(record.mode);
    // Must fold case exactly as worked_key and worked_before do, or a contact logged now would not
    // be found until the log is reopened. The set ignores a repeated key, while the record count
    // still rises.
    worked_.insert({ascii_upper(record.call), ascii_lower(record.band), mode});
    ++records_;
    return LogResult::Ok;
}

bool AdifLog::worked_before(std::string_view call, std::string_view band, std::string_view mode) const
{
    return worked_.count({ascii_upper(call), ascii_lower(band), ascii_upper(mode)}) != 0;
}

std::string default_log_path()
{
    return cli::user_data_file("log.adi");
}

}  // namespace skedtone
