/*
 * Remembers on disk, for each account, what a mailbox held when it was last saved, and works out
 * which messages are new since. A snapshot holds either unique ids or sizes; the header line of
 * the state file says which, and only snapshots of the same kind are compared. Load first carries
 * over a state kept under the older file name, then parses the file, while Save writes the whole
 * state anew. The login method has its own file beside the state, so saving one leaves the other
 * alone.
 */
#include "app/shared/SeenMessages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "app/shared/AccountIdentity.h"
#include "app/shared/AtomicFile.h"
#include "app/shared/XdgDirectories.h"
#include "common/SysUtils.h"
#include "pop3/RkPOP3.h"
#include "sasl/RkSASLLoginMethods.h"

namespace rook::app {

namespace {

constexpr const char* UIDHeader = "rook-seen 1 uidl";
constexpr const char* SizeHeader = "rook-seen 1 sizes";
// A file name part longer than this keeps its start and gains a hash of the whole: a name
// stays below the 255 bytes a file system allows.
constexpr std::size_t MaxFileNamePart = 200;

// Keeps letters, digits and ".-_@" of text; every other byte becomes %XX, so any name, user and
// host give a plain file name.
std::string FileNamePart(const std::string& text) {
    static const char* Hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_' || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    if (out.size() <= MaxFileNamePart) return out;
    // FNV-1a: stable from one run and one build to the next, unlike std::hash.
    std::uint64_t hash = 14695981039346656037u;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211u;
    // The tail is "-" and 16 hex digits, 17 bytes, so 183 bytes of the escaped text stay and the
    // result is exactly 200. The hash covers the unescaped text, so two long names with the same
    // start still get different files.
    std::string tail = "-";
    for (int shift = 60; shift >= 0; shift -= 4) tail += Hex[(hash >> shift) & 15];
    return out.substr(0, MaxFileNamePart - tail.size()) + tail;
}

// Reads the state; false with reason when the file is not one.
bool ParseState(std::istream& in, TMailboxSnapshot& seen, std::string& reason) {
    std::string line;
    if (!std::getline(in, line)) {
        reason = "it is empty";
        return false;
    }
    if (line == UIDHeader) {
        seen.HasUIDs = true;
    } else if (line == SizeHeader) {
        seen.HasUIDs = false;
    } else {
        reason = "it does not start with \"" + std::string(UIDHeader) + "\"";
        return false;
    }
    int number = 1;
    for (; std::getline(in, line); ++number) {
        if (seen.HasUIDs) {
            if (!TRkPOP3::IsValidUID(line)) break;
            seen.UIDs.push_back(line);
            continue;
        }
        std::int64_t size = 0;
        // The digit test comes first so that a sign or a blank makes the line damaged, whatever
        // the conversion would accept.
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos ||
            !TryTextToInt64(line, size)) {
            break;
        }
        seen.Sizes.push_back(size);
    }
    if (!in.eof()) {
        reason = "line " + std::to_string(number + 1) + " is damaged";
        return false;
    }
    return true;
}

}  // namespace

std::vector<int> NewMessageNumbers(const TMailboxSnapshot* seen, const TMailboxSnapshot& now) {
    std::vector<int> numbers;
    // Ids and sizes can not be compared, so when the server gains or loses UIDL between two checks
    // every message counts as new, as it does without a state.
    if (seen == nullptr || seen->HasUIDs != now.HasUIDs) {
        for (int number = 1; number <= now.Count(); ++number) numbers.push_back(number);
        return numbers;
    }
    if (now.HasUIDs) {
        const std::unordered_set<std::string> known(seen->UIDs.begin(), seen->UIDs.end());
        for (int number = 1; number <= now.Count(); ++number) {
            if (known.count(now.UIDs[number - 1]) == 0) numbers.push_back(number);
        }
        return numbers;
    }
    // Each seen size accounts for one message of that size, oldest first; deleted messages
    // simply leave their sizes unused.
    std::map<std::int64_t, int> unused;
    // With 100, 200, 200 seen and 200, 100, 200, 200 now, messages 1 to 3 use up the seen sizes
    // and only message 4 is new.
    for (std::int64_t size : seen->Sizes) ++unused[size];
    for (int number = 1; number <= now.Count(); ++number) {
        // A size never seen is added here with a count of 0, which makes its message new.
        int& left = unused[now.Sizes[number - 1]];
        if (left > 0) {
            --left;
        } else {
            numbers.push_back(number);
        }
    }
    return numbers;
}

std::string TSeenMessagesStore::DefaultDirectory() { return RookDirectory(TXdgDirectory::State); }

std::string TSeenMessagesStore::PathFor(const TMailAccount& account) const {
    return directory_ + "/seen-" + FileNamePart(AccountIdentity(account));
}

std::string TSeenMessagesStore::LegacyPathFor(const TMailAccount& account) const {
    return directory_ + "/seen-" + FileNamePart(account.User) + "@" + FileNamePart(account.Host) +
           "_" + std::to_string(account.Port);
}

void TSeenMessagesStore::MigrateLegacyState(const TMailAccount& account,
                                            const std::string& path) const {
    struct stat st {};
    // Goes on only when the new name is known to be absent. An existing entry, even a dangling
    // link, or any other error leaves the old file where it is.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
    const std::string legacy = LegacyPathFor(account);
    if (::lstat(legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // link() never replaces: a state another program saved meanwhile under the new name wins.
    if (::link(legacy.c_str(), path.c_str()) == 0 || errno == EEXIST) ::unlink(legacy.c_str());
}

TSeenMessagesStore::TLoaded TSeenMessagesStore::Load(const TMailAccount& account) const {
    TLoaded loaded;
    const std::string path = PathFor(account);
    // Has to come before the stat below, so that a state moved from the older name is found by
    // this same call.
    MigrateLegacyState(account, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file gives neither Found nor a Warning, which is how CheckNewMail recognises
        // an account's first check; any other error must set the Warning to be told apart from it.
        if (errno != ENOENT) loaded.Warning = path + ": " + std::strerror(errno);
        return loaded;
    }
    std::string reason;
    if (!S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > MaxFileSize) {
        reason = "it is too large";
    } else if (std::ifstream in(path); !in) {
        reason = std::strerror(errno);
    } else if (ParseState(in, loaded.Seen, reason)) {
        loaded.Found = true;
        return loaded;
    }
    // ParseState may have stored entries before it met the damaged line; a partial list must not
    // reach the caller.
    loaded.Seen = TMailboxSnapshot();
    loaded.Warning = "The list of seen messages \"" + path + "\" was unusable (" + reason +
                     ") and is rebuilt; every message counts as new once.";
    return loaded;
}

std::string TSeenMessagesStore::LoginMethod(const TMailAccount& account) const {
    std::ifstream in(PathFor(account) + ".login");
    std::string method;
    // One short line; anything that is no login method is no memory.
    if (!in || !std::getline(in, method) || method.size() > 64 || !IsLoginMethod(method)) return {};
    return method;
}

void TSeenMessagesStore::SaveLoginMethod(const TMailAccount& account,
                                         const std::string& method) const {
    WriteFileAtomically(PathFor(account) + ".login", method + "\n");
}

void TSeenMessagesStore::Save(const TMailAccount& account, const TMailboxSnapshot& seen) const {
    // The header has to match the kind of entries that follow, as ParseState picks its line format
    // by it. An empty mailbox gives the header alone, which loads as a found state with no
    // messages, not as a first check.
    std::string text = seen.HasUIDs ? UIDHeader : SizeHeader;
    text += '\n';
    for (int i = 0; i < seen.Count(); ++i) {
        text += seen.HasUIDs ? seen.UIDs[i] : std::to_string(seen.Sizes[i]);
        text += '\n';
    }
    WriteFileAtomically(PathFor(account), text);
}

}  // namespace rook::app
