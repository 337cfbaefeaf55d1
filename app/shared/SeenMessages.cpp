#include "app/shared/SeenMessages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

#include "common/SysUtils.h"
#include "sasl/RkSASLLoginMethods.h"

namespace rook::app {

namespace {

constexpr const char* UIDHeader = "rook-seen 1 uidl";
constexpr const char* SizeHeader = "rook-seen 1 sizes";
// RFC 1939: a unique id is 1 to 70 characters from 0x21 to 0x7E.
constexpr std::size_t MaxUIDLength = 70;

bool IsValidUID(const std::string& uid) {
    if (uid.empty() || uid.size() > MaxUIDLength) return false;
    for (unsigned char c : uid) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

// Keeps letters, digits and ".-_@" of text; every other byte becomes %XX, so any user and host
// give a plain file name.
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
    return out;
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
            if (!IsValidUID(line)) break;
            seen.UIDs.push_back(line);
            continue;
        }
        std::int64_t size = 0;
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
    for (std::int64_t size : seen->Sizes) ++unused[size];
    for (int number = 1; number <= now.Count(); ++number) {
        int& left = unused[now.Sizes[number - 1]];
        if (left > 0) {
            --left;
        } else {
            numbers.push_back(number);
        }
    }
    return numbers;
}

std::string TSeenMessagesStore::DefaultDirectory() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/rook";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw ESettingsError("Neither XDG_STATE_HOME nor HOME is set");
    }
    return std::string(home) + "/.local/state/rook";
}

std::string TSeenMessagesStore::PathFor(const TMailAccount& account) const {
    return directory_ + "/seen-" + FileNamePart(account.User) + "@" + FileNamePart(account.Host) +
           "_" + std::to_string(account.Port);
}

TSeenMessagesStore::TLoaded TSeenMessagesStore::Load(const TMailAccount& account) const {
    TLoaded loaded;
    const std::string path = PathFor(account);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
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
    std::string text = seen.HasUIDs ? UIDHeader : SizeHeader;
    text += '\n';
    for (int i = 0; i < seen.Count(); ++i) {
        text += seen.HasUIDs ? seen.UIDs[i] : std::to_string(seen.Sizes[i]);
        text += '\n';
    }
    WriteFileAtomically(PathFor(account), text);
}

}  // namespace rook::app
