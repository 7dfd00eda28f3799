/*
 * Keeps spots in one SQLite table and hands back those still to be sent. Opening prepares the
 * table, and add() then decides for each spot whether it is for the network and stores that
 * decision as reported. unsent() lists the rows so marked whose sent_at is NULL, mark_sent() takes
 * them off that list and mark_unsent() puts them back. Writes run inside a transaction that is
 * rolled back on failure, so a batch is kept whole or not at all. The object's methods share one
 * connection.
 */
#include "spots/store.hpp"

#include "cli/data_home.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace skedtone {

namespace {

// Run at each opening, so every statement must tolerate finding its object there; a column added
// here would not reach a table that already exists. SQLite uses the partial indexes only for
// queries whose WHERE repeats their condition, as those in add() and unsent() do.
constexpr char SCHEMA[] = R"(
CREATE TABLE IF NOT EXISTS spots (
    id       INTEGER PRIMARY KEY,
    time     REAL    NOT NULL,
    band     TEXT    NOT NULL,
    mode     TEXT    NOT NULL,
    dial     INTEGER NOT NULL,
    rf       INTEGER NOT NULL,
    snr      INTEGER NOT NULL,
    dt       REAL    NOT NULL,
    call     TEXT    NOT NULL,
    locator  TEXT    NOT NULL,
    message  TEXT    NOT NULL,
    reported INTEGER NOT NULL,
    sent_at  REAL
);
CREATE INDEX IF NOT EXISTS spots_by_call ON spots (call, band, mode, time) WHERE reported;
CREATE INDEX IF NOT EXISTS spots_unsent ON spots (id) WHERE reported AND sent_at IS NULL;
)";

// The cast keeps the fraction: a period starting 7.5 s into a minute must not be stored as 7.
double seconds_of(UtcMicros time)
{
    return static_cast<double>(time) / MICROS_PER_SECOND;
}

// A prepared statement, finalized with its owner.
class Statement {
public:
    // A statement SQLite cannot prepare leaves the pointer null, which the bool conversion shows
    // and sqlite3_finalize accepts.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The message belongs to the connection's latest call, so this must run before any other call on
// it.
StoreResult failed(sqlite3* db, std::string& error)
{
    error = sqlite3_errmsg(db);
    return StoreResult::Failed;
}

// Runs `sql` with no result rows.
bool run(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A transaction given up: nothing of it is kept.
StoreResult rolled_back(sqlite3* db, std::string& error)
{
    // Taken before the ROLLBACK, which would replace the message of the failure that matters.
    const StoreResult result = failed(db, error);
    run(db, "ROLLBACK");
    return result;
}

void bind_text(sqlite3_stmt* s, int at, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string need not outlive the
    // call. Parameters count from 1, whereas result columns count from 0.
    sqlite3_bind_text(s, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int at)
{
    const unsigned char* text = sqlite3_column_text(s, at);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

// Takes over the connection, which the destructor closes.
SpotStore::SpotStore(sqlite3* db) : db_(db) {}

SpotStore::~SpotStore()
{
    sqlite3_close(db_);
}

StoreResult SpotStore::open(const std::string& path, std::unique_ptr<SpotStore>& store, std::string& error)
{
    store.reset();
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so callers must not use one store
    // from two threads at the same time.
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // SQLite usually gives a handle even when opening fails, and it must be closed; without one,
    // the message comes from the result code.
    if (opened != SQLITE_OK) {
        error = "cannot open the spot store " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
        sqlite3_close(db);
        return StoreResult::CannotOpen;
    }
    // Another process on the same store waits for it a while.
    sqlite3_busy_timeout(db, 5000);
    // WAL survives a kill at any moment; NORMAL syncs at checkpoints, which
    // a killed process cannot lose (only the machine's power can).
    if (!run(db, "PRAGMA journal_mode = WAL") || !run(db, "PRAGMA synchronous = NORMAL") || !run(db, SCHEMA)) {
        // SQLite reads the file lazily, so one that is no database passes the opening above and is
        // found out here. The message is copied before the close frees it.
        error = "cannot use the spot store " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return StoreResult::CannotOpen;
    }
    store.reset(new SpotStore(db));
    return StoreResult::Ok;
}

// The marks in `reported` count only when the result is Ok: a rollback discards the rows but
// leaves the marks already set.
StoreResult SpotStore::add(std::span<const Spot> spots, bool reporting, std::vector<bool>& reported, std::string& error)
{
    reported.assign(spots.size(), false);
    if (spots.empty()) return StoreResult::Ok;
    // IMMEDIATE takes the write lock before the first lookup, so no other process can add a spot
    // between the lookup and the insert that relies on it.
    if (!run(db_, "BEGIN IMMEDIATE")) return failed(db_, error);
    // Rows not reported are passed over, so a station heard without pause is still told again:
    // reported at 0 s, it is held back at 15 to 285 s and reported at 300 s, since 0 > 300 - 300
    // is false.
    Statement repeat(db_, "SELECT 1 FROM spots WHERE reported AND call = ?1 AND band = ?2 AND mode = ?3 "
                          "AND time > ?4 - ?5 AND time <= ?4 LIMIT 1");
    Statement insert(db_, "INSERT INTO spots (time, band, mode, dial, rf, snr, dt, call, locator, message, reported) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!repeat || !insert) {
        return rolled_back(db_, error);
    }
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const Spot& spot = spots[i];
        bool report = reporting;
        if (report) {
            // A statement that has returned a row must be reset before it can be bound again.
            sqlite3_reset(repeat.get());
            bind_text(repeat.get(), 1, spot.call);
            bind_text(repeat.get(), 2, spot.band);
            bind_text(repeat.get(), 3, spot.mode);
            sqlite3_bind_double(repeat.get(), 4, seconds_of(spot.time));
            sqlite3_bind_double(repeat.get(), 5, REPEAT_SECONDS);
            const int step = sqlite3_step(repeat.get());
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                return rolled_back(db_, error);
            }
            // No row means no recent report of this call. Earlier spots of this batch are found
            // too, being inserted already on the same connection.
            report = step == SQLITE_DONE;
        }
        sqlite3_stmt* s = insert.get();
        sqlite3_reset(s);
        sqlite3_bind_double(s, 1, seconds_of(spot.time));
        bind_text(s, 2, spot.band);
        bind_text(s, 3, spot.mode);
        sqlite3_bind_int64(s, 4, spot.dial);
        sqlite3_bind_int64(s, 5, spot.rf);
        sqlite3_bind_int(s, 6, spot.snr);
        sqlite3_bind_double(s, 7, spot.dt);
        bind_text(s, 8, spot.call);
        bind_text(s, 9, spot.locator);
        bind_text(s, 10, spot.message);
        sqlite3_bind_int(s, 11, report ? 1 : 0);
        if (sqlite3_step(s) != SQLITE_DONE) {
            return rolled_back(db_, error);
        }
        reported[i] = report;
    }
    if (!run(db_, "COMMIT")) {
        return rolled_back(db_, error);
    }
    return StoreResult::Ok;
}

// Reading marks nothing: until mark_sent() is called, the same spots come back at each call.
StoreResult SpotStore::unsent(std::vector<StoredSpot>& out, std::size_t limit, std::string& error)
{
    out.clear();
    Statement select(db_, "SELECT id, time, band, mode, dial, rf, snr, dt, call, locator, message FROM spots "
                          "WHERE reported AND sent_at IS NULL ORDER BY id LIMIT ?1");
    if (!select) return failed(db_, error);
    sqlite3_stmt* s = select.get();
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(limit));
    int step = 0;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        StoredSpot stored;
        stored.id = sqlite3_column_int64(s, 0);
        Spot& spot = stored.spot;
        // Rounding undoes the small error of the stored double, where truncation could lose a
        // microsecond.
        spot.time = static_cast<UtcMicros>(std::llround(sqlite3_column_double(s, 1) * MICROS_PER_SECOND));
        spot.band = column_text(s, 2);
        spot.mode = column_text(s, 3);
        spot.dial = sqlite3_column_int64(s, 4);
        spot.rf = sqlite3_column_int64(s, 5);
        spot.snr = sqlite3_column_int(s, 6);
        spot.dt = sqlite3_column_double(s, 7);
        spot.call = column_text(s, 8);
        spot.locator = column_text(s, 9);
        spot.message = column_text(s, 10);
        out.push_back(std::move(stored));
    }
    // The loop also ends on an error, and `out` may then hold the rows read before it.
    if (step != SQLITE_DONE) return failed(db_, error);
    return StoreResult::Ok;
}

namespace {

// sent_at of the spots `ids` set to `when` (NULL: unsent), in one transaction.
StoreResult set_sent_at(sqlite3* db, std::span<const std::int64_t> ids, std::optional<UtcMicros> when, std::string& error)
{
    // Nothing to change, so no write lock is taken.
    if (ids.empty()) return StoreResult::Ok;
    if (!run(db, "BEGIN IMMEDIATE")) return failed(db, error);
    Statement update(db, "UPDATE spots SET sent_at = ?1 WHERE id = ?2");
    if (!update) {
        return rolled_back(db, error);
    }
    for (const std::int64_t id : ids) {
        sqlite3_reset(update.get());
        if (when) {
            sqlite3_bind_double(update.get(), 1, seconds_of(*when));
        } else {
            // NULL makes the row match unsent() again, at its old place since the order is by id.
            sqlite3_bind_null(update.get(), 1);
        }
        sqlite3_bind_int64(update.get(), 2, id);
        // An id that no row has changes nothing and still ends in SQLITE_DONE, so it is no
        // failure.
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            return rolled_back(db, error);
        }
    }
    if (!run(db, "COMMIT")) {
        return rolled_back(db, error);
    }
    return StoreResult::Ok;
}

}  // namespace

StoreResult SpotStore::mark_sent(std::span<const std::int64_t> ids, UtcMicros when, std::string& error)
{
    return set_sent_at(db_, ids, when, error);
}

// The reported mark stays, so add() goes on holding back repeats of these calls while they wait to
// be sent again.
StoreResult SpotStore::mark_unsent(std::span<const std::int64_t> ids, std::string& error)
{
    return set_sent_at(db_, ids, std::nullopt, error);
}

// Needed before open() on a new path, because SQLite creates the file but not its folders. Folders
// that are already there are no error.
bool make_store_directory(const std::string& path, std::string& error)
{
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failed);
    if (failed) error = "cannot make the folder of the spot store " + path + ": " + failed.message();
    return !failed;
}

std::string default_spot_store_path()
{
    return cli::user_data_file("spots.sqlite");
}

}  // namespace skedtone
