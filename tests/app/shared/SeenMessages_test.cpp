/*
 * Tests how new messages are told from seen ones and how the seen state is kept on disk.
 * NewMessageNumbers compares two snapshots, either by unique id or by size; TSeenMessagesStore
 * saves a snapshot for an account and loads it back. The store's tests use a temporary directory
 * and write some state files by hand, to see how damaged and older files are treated.
 */
#include "app/shared/SeenMessages.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pop3/RkPOP3.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

using rook::test::TempDir;

// Leaves HasUIDs at its default, whereas BySize has to turn it off to mark the other kind of
// snapshot.
TMailboxSnapshot ByUID(std::vector<std::string> uids) {
    TMailboxSnapshot snapshot;
    snapshot.UIDs = std::move(uids);
    return snapshot;
}

TMailboxSnapshot BySize(std::vector<std::int64_t> sizes) {
    TMailboxSnapshot snapshot;
    snapshot.HasUIDs = false;
    snapshot.Sizes = std::move(sizes);
    return snapshot;
}

TMailAccount Account(const std::string& user, const std::string& host, int port) {
    TMailAccount account;
    account.User = user;
    account.Host = host;
    account.Port = port;
    return account;
}

TEST(NewMessageNumbers, ByUniqueIdOrByCountAndSize) {
    const TMailboxSnapshot seenUIDs = ByUID({"a", "b", "c"});
    const TMailboxSnapshot seenSizes = BySize({100, 200, 200});
    // The expected numbers are positions in now, counted from 1. With a, b, c seen and a, c, d
    // present, only d is new, at position 3. Each seen size accounts for one message: 100, 200,
    // 200 covers two of the three 200s, so the one at position 4 is new. State of the other kind
    // is no help, so everything is new.
    struct {
        const char* name;
        const TMailboxSnapshot* seen;
        TMailboxSnapshot now;
        std::vector<int> expected;
    } cases[] = {
        {"no state: all new", nullptr, ByUID({"a", "b"}), {1, 2}},
        {"nothing changed", &seenUIDs, ByUID({"a", "b", "c"}), {}},
        {"one delivered", &seenUIDs, ByUID({"a", "b", "c", "d"}), {4}},
        {"one deleted, one delivered", &seenUIDs, ByUID({"a", "c", "d"}), {3}},
        {"empty mailbox", &seenUIDs, ByUID({}), {}},
        {"state of the other kind", &seenSizes, ByUID({"a"}), {1}},
        {"sizes unchanged", &seenSizes, BySize({100, 200, 200}), {}},
        {"sizes: one more of a seen size", &seenSizes, BySize({100, 200, 200, 200}), {4}},
        {"sizes: first deleted, one new", &seenSizes, BySize({200, 200, 50}), {3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewMessageNumbers(c.seen, c.now), c.expected) << c.name;
    }
}

TEST(SeenMessagesStore, SavedStateLoadsBackPrivatelyWithNothingElseLeft) {
    TempDir dir;
    // The two lower directories do not exist yet, so the first Save has to create them.
    const TSeenMessagesStore store(dir.Path() + "/state/rook");
    const TMailAccount account = Account("jane/../x", "pop.example.org", 995);
    // The snapshots are saved over each other for the same account, so each Load must return the
    // latest and nothing of the one before. The size 99999999999 does not fit in 32 bits, and an
    // empty mailbox has to load back as found state, not as missing state.
    for (const TMailboxSnapshot& saved :
         {ByUID({"<1@x>", "AAA+/=", "z"}), BySize({1, 99999999999}), ByUID({})}) {
        store.Save(account, saved);
        const auto loaded = store.Load(account);
        EXPECT_TRUE(loaded.Found);
        EXPECT_TRUE(loaded.Warning.empty()) << loaded.Warning;
        EXPECT_EQ(loaded.Seen.HasUIDs, saved.HasUIDs);
        EXPECT_EQ(loaded.Seen.UIDs, saved.UIDs);
        EXPECT_EQ(loaded.Seen.Sizes, saved.Sizes);
    }
    const std::string path = store.PathFor(account);
    EXPECT_EQ(path.rfind(dir.Path() + "/state/rook/seen-", 0), 0u) << path;
    EXPECT_EQ(path.find("/../"), std::string::npos) << path;  // the user name can not climb out
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each account has its own file, and no temporary file stays behind.
    store.Save(Account("jane", "pop.example.org", 110), ByUID({"a"}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/state/rook")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 2u);
}

TEST(SeenMessagesStore, MissingStateIsQuietAndDamagedStateWarns) {
    TempDir dir;
    const TSeenMessagesStore store(dir.Path());
    const TMailAccount account = Account("jane", "pop.example.org", 995);
    const auto missing = store.Load(account);
    EXPECT_FALSE(missing.Found);
    EXPECT_TRUE(missing.Warning.empty());
    // The cases are an empty file, a file without the header, an id with a blank in it, a negative
    // size, a size that is not plain decimal and an unknown format number.
    for (const char* damaged :
         {"", "garbage\n", "rook-seen 1 uidl\nok\nnot ok\n", "rook-seen 1 sizes\n12\n-3\n",
          "rook-seen 1 sizes\n0x10\n", "rook-seen 2 uidl\na\n"}) {
        std::ofstream(store.PathFor(account)) << damaged;
        const auto loaded = store.Load(account);
        EXPECT_FALSE(loaded.Found) << damaged;
        // Damaged state is dropped as a whole: the valid "ok" and 12 that stand before the bad
        // lines are not kept either.
        EXPECT_EQ(loaded.Seen.Count(), 0) << damaged;
        EXPECT_NE(loaded.Warning.find("rebuilt"), std::string::npos) << loaded.Warning;
    }
}

// The store keeps every id the POP3 client takes: up to TRkPOP3::MaxUIDLength characters.
TEST(SeenMessagesStore, TheLongestIdAServerMayGiveLoadsBack) {
    TempDir dir;
    const TSeenMessagesStore store(dir.Path());
    const TMailAccount account = Account("jane", "pop.example.org", 995);
    // The tilde is the last character that POP3 allows in a unique id, so this id is at the limit
    // in its characters as well as in its length.
    const std::string longest(TRkPOP3::MaxUIDLength, '~');
    ASSERT_EQ(longest.size(), 255u);
    store.Save(account, ByUID({"short", longest}));
    const auto loaded = store.Load(account);
    EXPECT_TRUE(loaded.Found);
    EXPECT_TRUE(loaded.Warning.empty()) << loaded.Warning;
    EXPECT_EQ(loaded.Seen.UIDs, (std::vector<std::string>{"short", longest}));
}

// State is kept by account identity: a switch from TLS to STARTTLS, or a host written in other
// letter case, keeps it; state an earlier version kept under user, host and port is moved once.
TEST(SeenMessagesStore, StateFollowsTheAccountAndAnOldFileIsMovedOnce) {
    TempDir dir;
    const TSeenMessagesStore store(dir.Path());
    TMailAccount account = Account("jane", "Pop.Example.org", 995);
    const std::string legacy = store.LegacyPathFor(account);
    std::ofstream(legacy) << "rook-seen 1 uidl\nold-1\nold-2\n";
    // Only the old file exists at this point, so Load has to take the state from it and move it to
    // the new path, as the next checks show.
    const auto migrated = store.Load(account);
    EXPECT_TRUE(migrated.Found);
    EXPECT_EQ(migrated.Seen.UIDs, (std::vector<std::string>{"old-1", "old-2"}));
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_TRUE(std::filesystem::exists(store.PathFor(account)));

    // Security, port and the letter case of the host all change before the save. The load further
    // down uses port 995 and a lower-case host and must still find this state, so none of the
    // three may be part of the file's identity.
    account.Security = TSecurity::STARTTLS;
    account.Port = 110;
    account.Host = "pop.example.ORG";
    store.Save(account, ByUID({"old-1", "old-2", "new-3"}));
    // A stale old file does not come back over the newer state.
    std::ofstream(legacy) << "rook-seen 1 uidl\nold-1\n";
    // Finding all three ids shows that the file at the new path wins; the stale old file would
    // have given only old-1.
    const auto later = store.Load(Account("jane", "pop.example.org", 995));
    EXPECT_EQ(later.Seen.UIDs, (std::vector<std::string>{"old-1", "old-2", "new-3"}));

    // A named account is its name, whatever its server.
    TMailAccount named = Account("jane", "other.example.net", 110);
    named.Name = "Work";
    store.Save(named, ByUID({"w"}));
    // The host changes between Save and Load, and the state is still found because the name alone
    // identifies the account.
    named.Host = "moved.example.net";
    EXPECT_EQ(store.Load(named).Seen.UIDs, (std::vector<std::string>{"w"}));
}

}  // namespace
}  // namespace rook::app
