// The spot store: every station heard, in an SQLite database the user can
// query, with what the reporter needs to keep the network's rules across
// restarts (which calls went out when) and to lose nothing (which spots are
// still to go). Write-ahead logging and one transaction per period keep it
// whole through a kill at any moment.
//
// Its one table, spots:
//   id        INTEGER PRIMARY KEY
//   time      REAL     UNIX seconds (UTC) of the start of the period it was heard in
//   band      TEXT     "20m"; "" outside the amateur bands
//   mode      TEXT     "FT8" or "FT4"
//   dial      INTEGER  Hz
//   rf        INTEGER  Hz: tone 0 on the air
//   snr       INTEGER  dB in 2500 Hz
//   dt        REAL     s
//   call      TEXT     the sender, in full
//   locator   TEXT     the sender's; "" where the message carries none
//   message   TEXT     as printed
//   reported  INTEGER  1: for the network; 0: kept here only (reporting off,
//                      or the call went out within five minutes on the band
//                      and mode)
//   sent_at   REAL     UNIX seconds the datagram that carried it went out;
//                      NULL while it has not
#pragma once

#include "spot.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace skedtone {

enum class StoreResult {
    Ok,
    CannotOpen,  // the file cannot be created, opened or written, or is no spot store
    Failed,      // SQLite refused a statement (`error` says why)
};

struct StoredSpot {
    std::int64_t id = 0;
    Spot spot;
};

class SpotStore {
public:
    // Opens the store at `path`, creating it (and its schema) if it is not
    // there. Anything but Ok leaves `store` empty, and `error` says why.
    static StoreResult open(const std::string& path, std::unique_ptr<SpotStore>& store, std::string& error);
    ~SpotStore();
    SpotStore(const SpotStore&) = delete;
    SpotStore& operator=(const SpotStore&) = delete;

    // One period's spots, in one transaction. With `reporting`, a spot is
    // marked for the network unless its call was, on its band and mode,
    // within REPEAT_SECONDS before it (spots earlier in the same call
    // count); `reported` gets each spot's mark.
    static constexpr double REPEAT_SECONDS = 300.0;
    StoreResult add(std::span<const Spot> spots, bool reporting, std::vector<bool>& reported, std::string& error);

    // The first `limit` spots marked for the network and not yet sent,
    // oldest first.
    StoreResult unsent(std::vector<StoredSpot>& spots, std::size_t limit, std::string& error);
    // The spots `ids` went out at `when`, in one transaction.
    StoreResult mark_sent(std::span<const std::int64_t> ids, UtcMicros when, std::string& error);
    // The spots `ids` did not reach the collector after all (it refused
    // their datagram): unsent again, in one transaction.
    StoreResult mark_unsent(std::span<const std::int64_t> ids, std::string& error);

private:
    explicit SpotStore(sqlite3* db);
    sqlite3* db_;
};

// Where the store is kept when the user names none: the user's data
// directory ($XDG_DATA_HOME, else ~/.local/share), skedtone/spots.sqlite.
// Empty when neither is known.
std::string default_spot_store_path();
// Makes the folders the store at `path` is to be in; false, with `error`,
// where they cannot be made.
bool make_store_directory(const std::string& path, std::string& error);

}  // namespace skedtone
