// Counting refused passwords, locking user IDs, and keeping the locks in the locks file.
#include "standin/txserver/lockout.h"

#include <sys/stat.h>

#include <charconv>

#include "standin/txserver/credentials.h"
#include "standin/txserver/registry.h"
#include "standin/txserver/server_log.h"

namespace txserver {

namespace {

// Passed to beside_registry by locks_path; the locks file is named from the registry path and this
// suffix.
constexpr std::string_view kLocksSuffix = ".locks";
// Written at the top of every locks file by write_locks; read_locks skips it because it ignores
// every line that starts with '#'.
constexpr const char* kLocksHeading =
    "# txserver locks: USERID, locks since its last logon, end of the last lock (seconds since\n"
    "# 1970, UTC). Lift a lock with 'txserver user unlock USERID', not by hand.\n";
// Names the file in read_locks' damage message and in the read and replace calls, so errors say
// which file failed.
constexpr const char* kLocksWhat = "the locks file";
// Passed to sync_locked through data() as its const char*; the view covers a whole string literal,
// so the text ends in its terminator.
constexpr std::string_view kUnlockCommand = "lifted by 'txserver user unlock'";

// Returns the next blank-separated word of line, removing it; "" when there is none.
std::string_view take_word(std::string_view& line) {
    std::size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    // With no blank left, the whole rest is the word and line becomes empty, so further calls
    // return "". Example: "ALICE 1 2" gives "ALICE", "1", "2" and leaves "". Two blanks in a row
    // give an empty word, which read_locks then rejects.
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
    return word;
}

template <typename Number>
bool parse_number(std::string_view text, Number& n) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Accepts only a whole number spanning all of text with no sign: "12" passes, while "", "1x"
    // and "-1" fail. For the signed until field the n >= 0 test is what refuses negatives.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= 0;
}

// Returns the file's inode and modification time as one number that changes whenever the file
// is replaced; -1 when it does not exist.
long long file_stamp(const std::string& path) {
    struct stat st;
    // A missing file, or any stat failure, gives -1, which is also stamp_'s starting value, so a
    // Lockout that has never seen a file finds nothing to sync while none exists.
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Inode and nanosecond modification time are folded into one number that Lockout only compares
    // for equality with stamp_; it is never read as a time.
    return static_cast<long long>(st.st_ino) * 1000000007LL +
           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

std::string locks_path(const std::string& registry) {
    return beside_registry(registry, kLocksSuffix);
}

LockTable read_locks(const std::string& path) {
    bool missing = false;
    std::string bytes = read_private_file(path, kLocksWhat, missing);
    LockTable locks;
    std::size_t number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        // A last line without '\n' is still read; start then passes the end and the loop stops.
        // With no bytes the loop never runs and the table is empty.
        if (end == std::string::npos) end = bytes.size();
        std::string_view line = std::string_view(bytes).substr(start, end - start);
        start = end + 1;
        ++number;
        // Lets the file have CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::string_view id = take_word(line);
        std::string_view count = take_word(line);
        std::string_view until = take_word(line);
        std::optional<std::string> stored = normalize_user_id(id);
        LockRecord record;
        // A line is damaged when its ID is not already in stored form (as with "alice" in the
        // tests), when either number fails parse_number, when anything follows the third word, or
        // when the ID was on an earlier line. Any damage throws for the whole file; no partial
        // table is returned. The message gives the line number but never the line's text, so bytes
        // from the file do not reach the log.
        if (!stored || *stored != id || !parse_number(count, record.locks) ||
            !parse_number(until, record.until) || !line.empty() ||
            !locks.emplace(*stored, record).second)
            throw RegistryError(std::string(kLocksWhat) + " " + path + " is damaged at line " +
                                std::to_string(number) +
                                ": expected a user ID, a count and a time, once per user; remove "
                                "the line (or the file, which lifts every lock)");
    }
    return locks;
}

void write_locks(const std::string& path, const LockTable& locks) {
    // Entries come out in the map's order, sorted by user ID; an empty table gives a file of only
    // the heading, which reads back as empty.
    std::string bytes = kLocksHeading;
    for (const auto& [id, record] : locks)
        bytes +=
            id + " " + std::to_string(record.locks) + " " + std::to_string(record.until) + "\n";
    replace_private_file(path, bytes, kLocksWhat);
}

std::chrono::seconds lock_length(const LockoutSettings& settings, std::uint32_t n) {
    std::chrono::seconds length = settings.first_lock;
    // Doubling stops once length reaches kMaxLock, so a huge n costs few steps and cannot
    // overflow. With 900 s: n = 1 gives 900, n = 7 gives 57600, n = 8 would be 115200 and is
    // capped at 86400. n = 0 gives first_lock.
    for (std::uint32_t i = 1; i < n && length < kMaxLock; ++i) length *= 2;
    return std::min(length, kMaxLock);
}

Lockout::Lockout(const std::string& registry, LockoutSettings settings)
    : registry_(registry), path_(locks_path(registry)), settings_(settings) {}

std::int64_t Lockout::now_seconds() const {
    // Truncates to whole seconds, so a lock ending at until is in force while now is below it.
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch())
        .count();
}

void Lockout::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_locks(path_);  // a damaged file stops the start
    // With stamp_ still -1, an existing file always differs and is taken in, logging each lock in
    // force; with no file, states_ stays empty.
    sync_locked(kUnlockCommand.data());
}

void Lockout::sync_locked(const char* why_unlocked) {
    long long stamp = file_stamp(path_);
    // The stamp alone decides whether the file is read, which keeps tick's call each second cheap.
    if (stamp == stamp_) return;
    // Set before reading, so a damaged file is logged once, not on every tick, until it changes
    // again.
    stamp_ = stamp;
    LockTable locks;
    try {
        locks = read_locks(path_);
    } catch (const RegistryError& e) {
        log_line(std::string("locks refused: ") + e.what() + "; the locks in memory hold");
        return;
    }
    std::int64_t now = now_seconds();
    // What left the file since it was last read or written was lifted by a command; what
    // changed in it is taken as it stands.
    for (const auto& [id, record] : known_) {
        if (locks.count(id)) continue;
        auto it = states_.find(id);
        if (it == states_.end()) continue;
        // The state is erased even when its lock has already ended, so a lift also resets the
        // locks count and the ID's refusals; its next lock is first_lock long again.
        if (it->second.in_force && it->second.record.until > now)
            log_line("unlocked user=" + id + ": " + why_unlocked);
        states_.erase(it);
    }
    for (const auto& [id, record] : locks) {
        auto before = known_.find(id);
        // Entries unchanged since known_ keep their state in memory. Changed or new ones take the
        // record as written but keep their refusal count, and a lock is logged only when it newly
        // comes into force.
        if (before != known_.end() && before->second == record) continue;
        State& state = states_[id];
        state.record = record;
        bool in_force = record.until > now;
        if (in_force && !state.in_force)
            log_line("locked user=" + id + " for " + std::to_string(record.until - now) +
                     " s more, as " + path_ + " records");
        state.in_force = in_force;
    }
    // known_ becomes the base against which the next change of the file is measured.
    known_ = std::move(locks);
}

void Lockout::save_locked() {
    try {
        // The registry lock spans the sync, the write and the new stamp, so an unlock command that
        // takes the same lock cannot change the file in between. Without the sync first, the write
        // would put back a lock just lifted.
        RegistryLock lock(registry_);
        // Take in what 'txserver user unlock' changed before writing over it.
        sync_locked(kUnlockCommand.data());
        LockTable kept;
        for (const auto& [id, state] : states_)
            if (state.record.locks > 0) kept[id] = state.record;
        write_locks(path_, kept);
        known_ = std::move(kept);
        // known_ and stamp_ are set to what was just written so the next sync does not treat this
        // server's own write as an outside change.
        stamp_ = file_stamp(path_);
    } catch (const RegistryError& e) {
        log_line(std::string("locks not saved: ") + e.what() +
                 "; the locks hold in memory until the server stops");
    }
}

bool Lockout::locked(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(user_id);
    // Checks the clock as well as in_force, so a lock ends on time even between ticks.
    return it != states_.end() && it->second.in_force && it->second.record.until > now_seconds();
}

void Lockout::refused(const std::string& user_id, const std::string& peer) {
    // Returns before taking the mutex: no state is created and nothing is written, so turned-off
    // locking never creates the file.
    if (settings_.refusals <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    State& state = states_[user_id];
    std::int64_t now = now_seconds();
    // Refusals during a lock are neither counted nor make it longer.
    if (state.in_force && state.record.until > now) return;
    ++state.refusals;
    // With refusals 3, the third call in a row reaches 3 and locks; the count is set back to 0
    // below, so the next lock needs 3 more.
    if (state.refusals < settings_.refusals) return;
    // record.locks is not reset when a lock ends by time (tick clears only in_force), so each
    // further lock before a logon is twice as long.
    ++state.record.locks;
    std::chrono::seconds length = lock_length(settings_, state.record.locks);
    // The end is kept in whole seconds: rounded up, so that no lock is shorter than its length.
    std::int64_t start =
        std::chrono::ceil<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    state.record.until = start + length.count();
    state.in_force = true;
    state.refusals = 0;
    log_line("locked peer=" + peer + " result=fail user=" + user_id + " for " +
             std::to_string(length.count()) + " s after " + std::to_string(settings_.refusals) +
             " refused passwords in a row (lock " + std::to_string(state.record.locks) +
             " since its last logon)");
    save_locked();
}

bool Lockout::accepted(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(user_id);
    // An ID never refused has no state and is accepted without touching the file.
    if (it == states_.end()) return true;
    State& state = it->second;
    // A right password during a lock leaves the lock and the refusal count as they are.
    if (state.in_force && state.record.until > now_seconds()) return false;
    // The file holds this ID only when it has locks, so only then is a write needed; an ID with
    // only refusals is erased from memory alone.
    bool had_locks = state.record.locks > 0;
    // Logs only when tick has not already ended the lock; the length is recomputed from the
    // current settings and the locks count.
    if (state.in_force)
        log_line("unlocked user=" + user_id + ": its lock of " +
                 std::to_string(lock_length(settings_, state.record.locks).count()) +
                 " s has ended");
    // Erasing resets both refusals and the locks count, so the next lock is first_lock long again.
    states_.erase(it);
    if (had_locks) save_locked();
    return true;
}

void Lockout::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Syncing first makes a lock lifted in the file end at this tick. The loop then ends expired
    // locks but keeps their records, so the locks count survives; clearing in_force keeps each
    // unlock from being logged twice.
    sync_locked(kUnlockCommand.data());
    std::int64_t now = now_seconds();
    for (auto& [id, state] : states_) {
        if (!state.in_force || state.record.until > now) continue;
        state.in_force = false;
        log_line("unlocked user=" + id + ": its lock of " +
                 std::to_string(lock_length(settings_, state.record.locks).count()) +
                 " s has ended");
    }
}

}  // namespace txserver
