/*
 * Reads the mail account from a text file of Key=Value lines, checks it and writes it back, and
 * works out from the environment where that file lies. Loading starts from the defaults of
 * TMailAccount and overrides only what the file gives; saving runs CheckAccount first and swaps
 * the finished file in by a rename. Time limits are seconds in the file and milliseconds in
 * memory, so SecondsText and TrySecondsToTimeout must stay inverses of each other.
 */
#include "app/MailSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "common/SysUtils.h"

namespace rook::app {

namespace {

constexpr const char* DemoUser = "rook";

bool HasBlankOrControl(const std::string& text) {
    // Unsigned, because bytes of UTF-8 text above 0x7f would be negative as a signed char and
    // count as control characters.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) return true;
    }
    return false;
}

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Creates each missing directory of path with mode 0700.
void MakeDirectories(const std::string& path) {
    // The search starts at 1 to skip the leading slash: "/home/a/.config" makes "/home", "/home/a"
    // and then, when no slash is left, the whole path. A directory that exists is accepted through
    // EEXIST.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw ESettingsError(SystemError("Cannot create directory", part));
        }
        if (slash == std::string::npos) return;
    }
}

std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    if (!in) return values;
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = TrimText(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // Only the first '=' splits, so a value may itself contain one.
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos) continue;
        std::string value = TrimText(trimmed.substr(eq + 1));
        // One pair of quotes is removed after trimming, so blanks inside the quotes survive.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // A key given twice keeps its last value.
        values[TrimText(trimmed.substr(0, eq))] = value;
    }
    return values;
}

int ParsePort(const std::string& text, const std::string& origin) {
    std::int64_t port = 0;
    if (!TryTextToInt64(text, port) || port < 1 || port > 65535) {
        throw ESettingsError("Invalid port \"" + text + "\" in " + origin);
    }
    return static_cast<int>(port);
}

int ParseTimeout(const std::string& text, const std::string& key, const std::string& origin) {
    int milliseconds = 0;
    if (!TrySecondsToTimeout(text, milliseconds)) {
        throw ESettingsError("Invalid " + key + " \"" + text + "\" in " + origin +
                             " (seconds, at most 3600)");
    }
    return milliseconds;
}

std::string SecondsText(int milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (const int rest = milliseconds % 1000; rest != 0) {
        // Adding 1000 keeps leading zeros: for 1050 the rest 50 becomes "1050", then "050", then
        // "05", giving "1.05". The loop ends because a rest other than 0 has a digit that is not
        // '0'.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

}  // namespace

bool TrySecondsToTimeout(const std::string& text, int& milliseconds) {
    // Digits with an optional fraction: no sign, exponent, hexadecimal or blank.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto digitsOnly = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // Seven digits at most keep stoll and the multiplication far from overflow; the exact limit is
    // tested below. "5.", ".5" and "1.2.3" are refused here.
    if (whole.empty() || whole.size() > 7 || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (dot != std::string::npos && fraction.empty())) {
        return false;
    }
    std::int64_t value = std::stoll(whole) * 1000;
    // Digits past the third are cut, not rounded: "1.2345" gives 1000 + 200 + 30 + 4 = 1234, and
    // "0.0009" gives 0, which the range test refuses.
    for (std::size_t i = 0; i < fraction.size() && i < 3; ++i) {
        static constexpr int Scale[] = {100, 10, 1};
        value += (fraction[i] - '0') * Scale[i];
    }
    if (value < 1 || value > TMailAccount::MaxTimeout) return false;
    milliseconds = static_cast<int>(value);
    return true;
}

std::string SettingsFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over like an unset one, and HOME is tried instead.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            throw ESettingsError("Neither XDG_CONFIG_HOME nor HOME is set");
        }
        base = std::string(home) + "/.config";
    }
    return base + "/rook/mailcheck.conf";
}

TMailAccount LoadAccount(const std::string& path) {
    const auto values = ReadKeyValues(path);
    TMailAccount account;
    auto get = [&values](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    account.Host = get("Host");
    account.User = get("User");
    account.RootCertFile = get("RootCertFile");
    // An empty value counts as a missing key, so Port and the time limits keep their defaults.
    if (const std::string port = get("Port"); !port.empty()) account.Port = ParsePort(port, path);
    for (const auto& [key, field] : {std::pair{"ConnectTimeout", &TMailAccount::ConnectTimeout},
                                     std::pair{"ReadTimeout", &TMailAccount::ReadTimeout}}) {
        if (const std::string value = get(key); !value.empty()) {
            account.*field = ParseTimeout(value, key, path);
        }
    }
    return account;
}

// An empty host or user name passes, since completeness is left to IsComplete. A line break in
// either would start a new line in the settings file that SaveAccount writes.
void CheckAccount(const TMailAccount& account) {
    if (HasBlankOrControl(account.Host)) {
        throw ESettingsError("The host name must not contain blanks or control characters");
    }
    if (HasBlankOrControl(account.User)) {
        throw ESettingsError("The user name must not contain blanks or control characters");
    }
    if (account.Port < 1 || account.Port > 65535) {
        throw ESettingsError("The port must be between 1 and 65535");
    }
    for (const int timeout : {account.ConnectTimeout, account.ReadTimeout}) {
        if (timeout < 1 || timeout > TMailAccount::MaxTimeout) {
            throw ESettingsError("The time limits must be between 0.001 and 3600 seconds");
        }
    }
    if (!account.RootCertFile.empty() && ::access(account.RootCertFile.c_str(), R_OK) != 0) {
        throw ESettingsError(SystemError("Cannot read the certificate file", account.RootCertFile));
    }
}

void SaveAccount(const TMailAccount& account, const std::string& path) {
    CheckAccount(account);
    const std::string dir = path.substr(0, path.rfind('/'));
    MakeDirectories(dir);
    std::ostringstream text;
    text << "# Rook mail checker account. The password is never stored here.\n"
         << "Host=" << account.Host << "\nUser=" << account.User << "\nPort=" << account.Port
         << "\nRootCertFile=" << account.RootCertFile
         << "\nConnectTimeout=" << SecondsText(account.ConnectTimeout)
         << "\nReadTimeout=" << SecondsText(account.ReadTimeout) << "\n";
    const std::string data = text.str();
    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system. mkstemp fills in the X's in place, hence the writable string, and
    // creates the file with mode 0600.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw ESettingsError(SystemError("Cannot write", path));
    const bool written = ::write(fd, data.data(), data.size()) ==
                         static_cast<ssize_t>(data.size());
    const bool closed = ::close(fd) == 0;
    // rename runs only after a full write and a successful close; otherwise the old settings file
    // stays as it was.
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        // Built before unlink, which may change errno.
        const std::string message = SystemError("Cannot write", path);
        ::unlink(temp.c_str());
        throw ESettingsError(message);
    }
}

TMailAccount LoadDemoAccount(const std::string& dir, std::string& password) {
    const std::string envFile = dir + "/servers.env";
    const auto values = ReadKeyValues(envFile);
    const std::string user = DemoUser;
    const auto need = [&](const std::string& key) {
        const auto it = values.find(key);
        if (it == values.end() || it->second.empty()) {
            throw ESettingsError("The demo server is not running: " + key + " missing in " +
                                 envFile);
        }
        return it->second;
    };
    TMailAccount account;
    account.Host = need("POP3_HOST");
    account.Port = ParsePort(need("POP3S_PORT"), envFile);
    account.User = user;
    account.RootCertFile = need("CA_FILE");
    // Fetched last, so password is left untouched when a key is missing. The key looked up is
    // USER_rook_PASSWORD.
    password = need("USER_" + user + "_PASSWORD");
    return account;
}

}  // namespace rook::app
