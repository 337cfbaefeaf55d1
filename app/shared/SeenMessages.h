#pragma once
// Which messages of an account the mail checker has already seen, so that a check reports only
// the new ones. A server with UIDL is compared by unique id; one without it by the count and the
// sizes of its messages, which can take a new message of an old size for a seen one.
//
// The state lives in $XDG_STATE_HOME/rook/ (~/.local/state/rook/), one file per account named
// after its identity (AccountIdentity), written atomically with mode 0600. A unique id is kept
// as the POP3 client takes it (TRkPOP3::IsValidUID), so every id a server gives loads back.
#include <cstdint>
#include <string>
#include <vector>

#include "app/shared/MailSettings.h"

namespace rook::app {

struct TMailboxSnapshot {
    bool HasUIDs = true;
    std::vector<std::string> UIDs;    // by message number - 1, when HasUIDs
    std::vector<std::int64_t> Sizes;  // by message number - 1; compared only without ids
    int Count() const { return static_cast<int>(HasUIDs ? UIDs.size() : Sizes.size()); }
};

// Numbers (1-based, ascending) of the messages in now that seen does not hold. With no state or
// a state of the other kind every message is new.
std::vector<int> NewMessageNumbers(const TMailboxSnapshot* seen, const TMailboxSnapshot& now);

class TSeenMessagesStore {
public:
    // Upper bound of a state file: far above a mailbox of a million messages' ids.
    static constexpr std::size_t MaxFileSize = 128u * 1024 * 1024;

    explicit TSeenMessagesStore(std::string directory) : directory_(std::move(directory)) {}
    // $XDG_STATE_HOME/rook, or ~/.local/state/rook; raises ESettingsError without a home.
    static std::string DefaultDirectory();

    std::string PathFor(const TMailAccount& account) const;
    // Where an earlier version kept the state: named after user, host and port. Load moves such
    // a file to PathFor once, when there is none there yet.
    std::string LegacyPathFor(const TMailAccount& account) const;

    struct TLoaded {
        bool Found = false;  // a usable state was read
        TMailboxSnapshot Seen;
        std::string Warning;  // why an existing file was not usable; empty otherwise
    };
    // A missing file is no state; an unreadable or damaged one is no state with a warning (the
    // next Save writes it afresh).
    TLoaded Load(const TMailAccount& account) const;
    // Raises ESettingsError when the file can not be written; the old state then stays.
    void Save(const TMailAccount& account, const TMailboxSnapshot& seen) const;

    // The login method that last worked for the account (as UseLoginMethod names it), kept in
    // a file beside its seen messages (PathFor + ".login"), so that "auto" never falls back to
    // a weaker method by itself; empty when none is kept or the file is unusable.
    std::string LoginMethod(const TMailAccount& account) const;
    // Raises ESettingsError when the file can not be written.
    void SaveLoginMethod(const TMailAccount& account, const std::string& method) const;

private:
    void MigrateLegacyState(const TMailAccount& account, const std::string& path) const;

    std::string directory_;
};

}  // namespace rook::app
