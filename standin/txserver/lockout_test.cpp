// The lock rules, in process: counting refusals per user ID, the lengths of locks, the locks
// file and its damage, and a lock lifted from outside through the file.
#include "standin/txserver/lockout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "standin/txserver/registry.h"
#include "tests/support/process.h"

namespace txserver {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Each test gets its own temporary directory with the registry path inside it, and TearDown
// removes it, so no locks file carries into the next test.
class LockoutTest : public ::testing::Test {
  protected:
    std::string dir = testsupport::make_temp_dir("lockout");
    std::string registry = dir + "/users";
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Refuses user n times.
    static void refuse(Lockout& lockout, const std::string& user, int n) {
        // Every call gives the same peer; only the user ID matters to the counting.
        for (int i = 0; i < n; ++i) lockout.refused(user, "127.0.0.1:1");
    }
};

TEST_F(LockoutTest, LocksDoubleFromTheFirstUpToADay) {
    const LockoutSettings settings{5, seconds(900)};
    // With a first lock of 900 s, lock 7 is 900 doubled six times, 57600; lock 8 would be 115200
    // and is capped at a day; 4000000000 checks that the doubling stops at the cap.
    const std::pair<std::uint32_t, seconds> cases[] = {
        {1, seconds(900)},   {2, seconds(1800)}, {3, seconds(3600)},
        {7, seconds(57600)}, {8, kMaxLock},      {4000000000u, kMaxLock},
    };
    for (const auto& [n, length] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(lock_length(settings, n), length);
    }
    // A first lock already at the cap stays at it.
    EXPECT_EQ(lock_length({5, kMaxLock}, 1), kMaxLock);
}

TEST_F(LockoutTest, ConsecutiveRefusalsLockOnlyTheirUserAndALogonResetsTheCount) {
    Lockout lockout(registry, {3, hours(1)});
    lockout.load();
    refuse(lockout, "ALICE", 2);
    EXPECT_FALSE(lockout.locked("ALICE"));
    // The accepted logon erases ALICE's two refusals, so the next two do not lock; BOB's are
    // counted on their own.
    EXPECT_TRUE(lockout.accepted("ALICE"));  // resets the count
    refuse(lockout, "ALICE", 2);
    refuse(lockout, "BOB", 2);
    EXPECT_FALSE(lockout.locked("ALICE"));
    EXPECT_FALSE(lockout.locked("BOB"));

    // ALICE's third refusal in a row since her logon.
    refuse(lockout, "ALICE", 1);
    EXPECT_TRUE(lockout.locked("ALICE"));
    EXPECT_FALSE(lockout.locked("BOB"));
    EXPECT_FALSE(lockout.accepted("ALICE")) << "a right password during a lock";
    EXPECT_TRUE(lockout.locked("ALICE"));
    // BOB was never locked; accepting him only drops his refusals from memory.
    EXPECT_TRUE(lockout.accepted("BOB"));

    LockTable locks = read_locks(locks_path(registry));
    ASSERT_EQ(locks.count("ALICE"), 1u);
    EXPECT_EQ(locks["ALICE"].locks, 1u);
    // Refusals without a lock are never written to the file.
    EXPECT_EQ(locks.count("BOB"), 0u);
}

TEST_F(LockoutTest, NoLocksWhenTurnedOff) {
    Lockout lockout(registry, {0, hours(1)});
    lockout.load();
    refuse(lockout, "ALICE", 100);
    EXPECT_FALSE(lockout.locked("ALICE"));
    // With refusals set to 0, refused returns at once and no file is ever written.
    EXPECT_FALSE(std::filesystem::exists(locks_path(registry)));
}

TEST_F(LockoutTest, LocksOutlastARestartAndALiftedOneEndsAtTheNextTick) {
    {
        Lockout first(registry, {2, hours(1)});
        first.load();
        refuse(first, "ALICE", 2);
        refuse(first, "BOB", 2);
    }
    Lockout again(registry, {2, hours(1)});
    again.load();
    EXPECT_TRUE(again.locked("ALICE"));
    EXPECT_TRUE(again.locked("BOB"));

    // What 'txserver user unlock ALICE' does.
    {
        // Taking the registry lock and replacing the file, as the command does, gives the file a
        // new stamp that the next tick notices.
        RegistryLock lock(registry);
        LockTable locks = read_locks(locks_path(registry));
        locks.erase("ALICE");
        write_locks(locks_path(registry), locks);
    }
    // The tick's sync finds ALICE gone from the file and erases her state, so the lift ends her
    // lock at once.
    again.tick();
    EXPECT_FALSE(again.locked("ALICE"));
    EXPECT_TRUE(again.locked("BOB"));
    EXPECT_TRUE(again.accepted("ALICE"));

    // A lock made now does not undo the lift, nor the lift the lock.
    refuse(again, "ALICE", 2);
    EXPECT_TRUE(again.locked("ALICE"));
    LockTable locks = read_locks(locks_path(registry));
    EXPECT_EQ(locks.size(), 2u);
    // Her count is 1 because the lift erased her earlier lock; BOB's entry, still in the file, was
    // kept when this lock was saved.
    EXPECT_EQ(locks["ALICE"].locks, 1u);
}

TEST_F(LockoutTest, AnEndedLockIsFollowedByOneTwiceAsLong) {
    // One refusal locks, for 1 s at first.
    Lockout lockout(registry, {1, seconds(1)});
    lockout.load();
    refuse(lockout, "ALICE", 1);
    ASSERT_TRUE(lockout.locked("ALICE"));
    // Ends the first lock by moving it into the past in the file, as time would.
    {
        RegistryLock lock(registry);
        LockTable locks = read_locks(locks_path(registry));
        // Putting the end 10 s in the past lets the tick end the lock without waiting.
        locks["ALICE"].until -= 10;
        write_locks(locks_path(registry), locks);
    }
    lockout.tick();
    ASSERT_FALSE(lockout.locked("ALICE"));
    // The count survives the ended lock, so this is lock 2, twice as long.
    refuse(lockout, "ALICE", 1);
    LockTable locks = read_locks(locks_path(registry));
    EXPECT_EQ(locks["ALICE"].locks, 2u);
    EXPECT_TRUE(lockout.locked("ALICE"));
    ASSERT_FALSE(lockout.accepted("ALICE"));
}

TEST_F(LockoutTest, ADamagedLocksFileIsRefusedWithItsLine) {
    const std::pair<std::string, const char*> cases[] = {
        {"ALICE 1\n", "line 1"},
        {"# x\nALICE 1 2 3\n", "line 2"},
        {"alice 1 2\n", "line 1"},
        {"ALICE -1 2\n", "line 1"},
        {"ALICE 1 2\nALICE 1 2\n", "line 2"},
        {"\x1b[2J 1 2\n", "line 1"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        testsupport::write_file(locks_path(registry), text);
        // Default settings; load must throw before any lock is taken in.
        Lockout lockout(registry, {});
        try {
            lockout.load();
            ADD_FAILURE() << "damage not reported";
        } catch (const RegistryError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(expected), std::string::npos) << message;
            EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace txserver
