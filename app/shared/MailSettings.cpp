/*
 * Reads, checks and writes the settings file, a text of "Key=Value" lines in which general
 * settings come first and each named account has a section of its own. Loading splits the file
 * into sections of plain strings and then converts them field by field, raising ESettingsError
 * with the file's path for a value it cannot read. Saving checks the whole of the settings first,
 * builds the text in memory and replaces the file in one step. The Name and Parse functions are
 * pairs: what one writes the other must accept, or a saved file could not be loaded again.
 */
#include "app/shared/MailSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "app/shared/AtomicFile.h"
#include "app/shared/XdgDirectories.h"
#include "common/RkGlobal.h"
#include "common/SysUtils.h"
#include "sasl/RkSASLLoginMethods.h"

namespace rook::app {

namespace {

// Reads errno, so it must be called directly after the system call that failed.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Serves as the demo account's user and as part of the key under which its password is looked up.
constexpr const char* DemoUser = "rook";

// The bytes are taken as unsigned so that UTF-8 text passes; as negative chars its bytes would
// count as less than a blank. An empty text has neither and gives false.
bool HasBlankOrControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) return true;
    }
    return false;
}

// Unlike HasBlankOrControl this lets blanks pass, for values such as a command with arguments.
bool HasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c < ' ' || c == 0x7f) return true;
    }
    return false;
}

using TKeyValues = std::map<std::string, std::string>;

// One "[Account NAME]" section, or the lines before the first one (empty name, not a section).
struct TSection {
    bool IsAccount = false;
    // Empty for the lines at the top and for a bare "[Account]".
    std::string Name;
    // Kept as text; a key that is given twice holds its last value.
    TKeyValues Values;
};

// Used by both the reader and the writer, so the two agree on the section header.
constexpr const char* AccountSectionWord = "Account";

// Splits "Key = Value" (quotes around the value removed); false for a line that is none.
bool SplitKeyValue(const std::string& trimmed, std::string& key, std::string& value) {
    // Only the first '=' divides, so a value may contain more of them: "OAuthScope=a=b" gives the
    // value "a=b".
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) return false;
    key = TrimText(trimmed.substr(0, eq));
    value = TrimText(trimmed.substr(eq + 1));
    // The size test keeps a value of one single quote mark from being taken as a pair. Blanks
    // inside the quotes survive, since trimming came before.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return true;
}

// Returns the top lines as element 0 and then one element for each account section, in file order.
// Element 0 exists even when the file is empty or cannot be opened, so callers may use front()
// unasked, and a missing file reads as one without keys.
std::vector<TSection> ReadSections(const std::string& path) {
    std::vector<TSection> sections(1);
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        const std::string trimmed = TrimText(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // One character cannot be both brackets, so the text has at least two and size() - 2 does
        // not wrap round.
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            const std::string inner = TrimText(trimmed.substr(1, trimmed.size() - 2));
            // "[Account Work mail]" gives the word "Account" and the name "Work mail"; the name
            // may hold blanks because only the first one divides.
            const std::string word = inner.substr(0, inner.find(' '));
            if (!SameTextNoCase(word, AccountSectionWord)) {
                throw ESettingsError("Unknown section \"" + trimmed + "\" in " + path);
            }
            TSection section;
            section.IsAccount = true;
            section.Name = word.size() < inner.size() ? TrimText(inner.substr(word.size())) : "";
            sections.push_back(std::move(section));
            continue;
        }
        std::string key, value;
        // A line without '=' is passed over silently. Keys are compared exactly, while the section
        // word may be in either case.
        if (SplitKeyValue(trimmed, key, value)) sections.back().Values[key] = value;
    }
    return sections;
}

// For files without sections, such as the demo server's; what follows an account header would be
// left out.
TKeyValues ReadKeyValues(const std::string& path) { return ReadSections(path).front().Values; }

// The number is read as 64 bits and then held to 1 to 65535, so "70000" is refused and not cut
// down to a smaller port. The origin is the file named in the message.
int ParsePort(const std::string& text, const std::string& origin) {
    std::int64_t port = 0;
    if (!TryTextToInt64(text, port) || port < 1 || port > 65535) {
        throw ESettingsError("Invalid port \"" + text + "\" in " + origin);
    }
    return static_cast<int>(port);
}

// The key goes into the message because an account has two time limits.
int ParseTimeout(const std::string& text, const std::string& key, const std::string& origin) {
    int milliseconds = 0;
    if (!TrySecondsToTimeout(text, milliseconds)) {
        throw ESettingsError("Invalid " + key + " \"" + text + "\" in " + origin +
                             " (seconds, at most 3600)");
    }
    return milliseconds;
}

// The reverse of TrySecondsToTimeout, exact to the millisecond, so that saving and loading keep a
// time limit unchanged.
std::string SecondsText(int milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    if (const int rest = milliseconds % 1000; rest != 0) {
        // Adding 1000 keeps the leading zeros: 30050 ms leaves a rest of 50, 1050 becomes "050",
        // and without its last zero the result is "30.05". The loop stops in time because a rest
        // other than 0 has a digit other than 0.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// The empty text counts as no, so a key that is absent from the file reads as false. A word in
// neither list raises an error and is not taken for one of the two.
bool ParseBool(const std::string& text, const std::string& origin) {
    for (const char* no : {"", "false", "no", "0"}) {
        if (SameTextNoCase(text, no)) return false;
    }
    for (const char* yes : {"true", "yes", "1"}) {
        if (SameTextNoCase(text, yes)) return true;
    }
    throw ESettingsError("Invalid yes/no value \"" + text + "\" in " + origin);
}

// Absent and empty keys look the same to the callers, which is why the writer can leave out empty
// values.
std::string Get(const TKeyValues& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// The OAuth keys of an account, each with its field.
constexpr std::pair<const char*, std::string TOAuthSettings::*> OAuthKeys[] = {
    {"OAuthProvider", &TOAuthSettings::Provider},
    {"OAuthClientId", &TOAuthSettings::ClientId},
    {"OAuthClientSecret", &TOAuthSettings::ClientSecret},
    {"OAuthMechanism", &TOAuthSettings::Mechanism},
    {"OAuthIssuer", &TOAuthSettings::Issuer},
    {"OAuthAuthorizationEndpoint", &TOAuthSettings::AuthorizationEndpoint},
    {"OAuthTokenEndpoint", &TOAuthSettings::TokenEndpoint},
    {"OAuthDeviceEndpoint", &TOAuthSettings::DeviceEndpoint},
    {"OAuthRevocationEndpoint", &TOAuthSettings::RevocationEndpoint},
    {"OAuthScope", &TOAuthSettings::Scope},
};

// Converts one section's texts to an account. The name is not among the keys; the caller sets it
// from the section header.
TMailAccount AccountFrom(const TKeyValues& values, const std::string& path) {
    TMailAccount account;
    account.Host = Get(values, "Host");
    account.User = Get(values, "User");
    account.RootCertFile = Get(values, "RootCertFile");
    // The Parse functions see only the text, so the file's path is added to their message here.
    try {
        // An absent key leaves the field as TMailAccount initialises it; the same holds for the
        // download, the authentication and the time limits below.
        if (const std::string security = Get(values, "Security"); !security.empty()) {
            account.Security = ParseSecurity(security);
        }
        if (const std::string download = Get(values, "Download"); !download.empty()) {
            account.Download = ParseDownload(download);
        }
        if (const std::string method = Get(values, "Authentication"); !method.empty()) {
            account.Authentication = ParseAuthentication(method);
        }
    } catch (const ESettingsError& e) {
        throw ESettingsError(std::string(e.what()) + " in " + path);
    }
    const std::string port = Get(values, "Port");
    // Needs Security to be set already, since an absent port takes the standard one for that kind
    // of connection.
    account.Port = port.empty() ? StandardPort(account.Security) : ParsePort(port, path);
    account.RememberPassword = ParseBool(Get(values, "RememberPassword"), path);
    // Walks the same table as WriteAccount and CheckOAuth, so an entry added there is read,
    // written and checked for control characters.
    for (const auto& [key, field] : OAuthKeys) account.OAuth.*field = Get(values, key);
    for (const auto& [key, field] : {std::pair{"ConnectTimeout", &TMailAccount::ConnectTimeout},
                                     std::pair{"ReadTimeout", &TMailAccount::ReadTimeout}}) {
        if (const std::string value = Get(values, key); !value.empty()) {
            account.*field = ParseTimeout(value, key, path);
        }
    }
    return account;
}

// Writes the keys that AccountFrom reads. It writes no section header, so the lines belong to
// whatever section the stream is in.
void WriteAccount(std::ostream& out, const TMailAccount& account) {
    out << "Host=" << account.Host << "\nUser=" << account.User << "\nPort=" << account.Port
        << "\nSecurity=" << SecurityName(account.Security)
        << "\nRootCertFile=" << account.RootCertFile
        << "\nRememberPassword=" << (account.RememberPassword ? "true" : "false")
        << "\nDownload=" << DownloadName(account.Download)
        << "\nAuthentication=" << account.Authentication
        << "\nConnectTimeout=" << SecondsText(account.ConnectTimeout)
        << "\nReadTimeout=" << SecondsText(account.ReadTimeout) << "\n";
    // Without OAuth enabled none of its keys are written, so values left in the other fields do
    // not reach the file.
    if (account.OAuth.Enabled()) {
        for (const auto& [key, field] : OAuthKeys) {
            if (!(account.OAuth.*field).empty()) out << key << "=" << account.OAuth.*field << "\n";
        }
    }
}

// Checks nothing while OAuth is not enabled, in which case WriteAccount leaves these fields out as
// well.
void CheckOAuth(const TOAuthSettings& oauth) {
    if (!oauth.Enabled()) return;
    if (!SameTextNoCase(oauth.Provider, "google") && !SameTextNoCase(oauth.Provider, "microsoft") &&
        !SameTextNoCase(oauth.Provider, "custom")) {
        throw ESettingsError("Invalid OAuthProvider \"" + oauth.Provider +
                             "\" (google, microsoft or custom)");
    }
    for (const auto& [key, field] : OAuthKeys) {
        // A line break within a value would start a line of its own in the settings file and be
        // read back as another key.
        for (unsigned char c : oauth.*field) {
            if (c < ' ' || c == 0x7f)
                throw ESettingsError(std::string(key) + " must not contain control characters");
        }
    }
    // An empty mechanism is allowed; a given one may be in either case and is kept as typed.
    if (!oauth.Mechanism.empty() && !SameTextNoCase(oauth.Mechanism, "XOAUTH2") &&
        !SameTextNoCase(oauth.Mechanism, "OAUTHBEARER")) {
        throw ESettingsError("Invalid OAuthMechanism \"" + oauth.Mechanism +
                             "\" (XOAUTH2 or OAUTHBEARER)");
    }
    for (const std::string* endpoint : {&oauth.AuthorizationEndpoint, &oauth.TokenEndpoint,
                                        &oauth.DeviceEndpoint, &oauth.RevocationEndpoint}) {
        // rfind with position 0 tests only the start of the text. The prefix must be in lower
        // case, and an empty endpoint passes.
        if (!endpoint->empty() &&
            (endpoint->rfind("https://", 0) != 0 || HasBlankOrControl(*endpoint))) {
            throw ESettingsError("An OAuth endpoint must be an https:// address: " + *endpoint);
        }
    }
}

}  // namespace

// Converts by hand, in whole numbers, so that no rounding creeps in. On false, milliseconds keeps
// its old value.
bool TrySecondsToTimeout(const std::string& text, int& milliseconds) {
    // Digits with an optional fraction: no sign, exponent, hexadecimal or blank.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto digitsOnly = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // Seven digits at most keep stoll and the product with 1000 far within 64 bits. Both ".5" and
    // "5." are refused, as a point needs digits on each side.
    if (whole.empty() || whole.size() > 7 || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (dot != std::string::npos && fraction.empty())) {
        return false;
    }
    // "2.5" gives 2000, and the loop adds 5 * 100 for 2500 ms.
    std::int64_t value = std::stoll(whole) * 1000;
    // Digits after the third are dropped, not rounded: "1.2345" gives 1234 ms.
    for (std::size_t i = 0; i < fraction.size() && i < 3; ++i) {
        static constexpr int Scale[] = {100, 10, 1};
        value += (fraction[i] - '0') * Scale[i];
    }
    // Tested after the conversion, so "0.0005", which comes to 0 ms, is refused like "0".
    if (value < 1 || value > TMailAccount::MaxTimeout) return false;
    milliseconds = static_cast<int>(value);
    return true;
}

// Shows the host as it was typed, unlike AccountIdentity, which lower-cases it.
std::string TMailAccount::DisplayName() const { return Name.empty() ? User + "@" + Host : Name; }

int StandardPort(TSecurity security) {
    return security == TSecurity::STARTTLS ? TMailAccount::StartTLSPort : TMailAccount::DefaultPort;
}

// The text must stay one that ParseSecurity accepts, because it goes into the settings file.
const char* SecurityName(TSecurity security) {
    return security == TSecurity::STARTTLS ? "STARTTLS" : "TLS";
}

TSecurity ParseSecurity(const std::string& text) {
    if (SameTextNoCase(text, "TLS")) return TSecurity::TLS;
    if (SameTextNoCase(text, "STARTTLS")) return TSecurity::STARTTLS;
    throw ESettingsError("Invalid security \"" + text + "\" (TLS or STARTTLS)");
}

const char* DownloadName(TDownload download) {
    return download == TDownload::HeadersOnly ? "headers" : "whole";
}

// Returns the one spelling kept in the settings, whatever case was typed. The three fixed words
// are tried first and come back as their constants; a SASL mechanism comes back in upper case, so
// "scram-sha-256" becomes "SCRAM-SHA-256".
std::string ParseAuthentication(const std::string& text) {
    if (SameTextNoCase(text, LoginMethodAuto)) return LoginMethodAuto;
    if (SameTextNoCase(text, LoginMethodPassword)) return LoginMethodPassword;
    if (SameTextNoCase(text, LoginMethodAPOP)) return LoginMethodAPOP;
    if (IsLoginMethod(text)) return UpperCaseText(text);
    throw ESettingsError("Unknown authentication method \"" + text +
                         "\" (auto, password, apop or a SASL mechanism such as SCRAM-SHA-256)");
}

TDownload ParseDownload(const std::string& text) {
    if (SameTextNoCase(text, "whole")) return TDownload::WholeMessages;
    if (SameTextNoCase(text, "headers")) return TDownload::HeadersOnly;
    throw ESettingsError("Invalid download \"" + text + "\" (whole or headers)");
}

// A default name that is empty or matches no account falls back to the first account; null means
// that there are no accounts. The pointer leads into Accounts and is good only as long as that
// element stays in place.
const TMailAccount* TMailSettings::Default() const {
    if (const TMailAccount* named = Find(DefaultAccount); named != nullptr) return named;
    return Accounts.empty() ? nullptr : &Accounts.front();
}

TMailAccount* TMailSettings::Default() {
    // Casting const away is allowed here because this object, and so its account, is not const.
    return const_cast<TMailAccount*>(std::as_const(*this).Default());
}

const TMailAccount* TMailSettings::Find(const std::string& name) const {
    for (const TMailAccount& account : Accounts) {
        // An empty name finds nothing, even if there is an unnamed account, so an empty
        // DefaultAccount leads Default() to its fallback. Names are compared exactly, case
        // included.
        if (account.Name == name && !name.empty()) return &account;
    }
    return nullptr;
}

std::string SettingsFilePath() { return RookDirectory(TXdgDirectory::Config) + "/mailcheck.conf"; }

// Builds settings from the file or throws; no half-read settings reach the caller. A missing file
// gives settings without accounts.
TMailSettings LoadSettings(const std::string& path) {
    const std::vector<TSection> sections = ReadSections(path);
    const TKeyValues& top = sections.front().Values;
    TMailSettings settings;
    settings.DefaultAccount = Get(top, "DefaultAccount");
    settings.BrowserCommand = Get(top, "BrowserCommand");
    if (const std::string every = Get(top, "CheckEveryMinutes"); !every.empty()) {
        std::int64_t minutes = 0;
        // 0 is a valid interval here, whereas the deadline below starts at 1. The range is tested
        // before the value is narrowed to int.
        if (!TryTextToInt64(every, minutes) || minutes < 0 ||
            minutes > TMailSettings::MaxCheckEveryMinutes) {
            throw ESettingsError("Invalid CheckEveryMinutes \"" + every + "\" in " + path);
        }
        settings.CheckEveryMinutes = static_cast<int>(minutes);
    }
    // An absent key sets these three to false, whatever TMailSettings starts with; the numbers
    // keep their initial value instead.
    settings.KeepInTray = ParseBool(Get(top, "KeepInTray"), path);
    settings.StartAtLogin = ParseBool(Get(top, "StartAtLogin"), path);
    settings.NotificationSound = ParseBool(Get(top, "NotificationSound"), path);
    if (const std::string deadline = Get(top, "CheckDeadlineMinutes"); !deadline.empty()) {
        std::int64_t minutes = 0;
        if (!TryTextToInt64(deadline, minutes) || minutes < 1 ||
            minutes > TMailSettings::MaxCheckDeadlineMinutes) {
            throw ESettingsError("Invalid CheckDeadlineMinutes \"" + deadline + "\" in " + path);
        }
        settings.CheckDeadlineMinutes = static_cast<int>(minutes);
    }
    settings.MailProgram = Get(top, "MailProgram");
    // The file of a single account keeps its keys at the top.
    if (!Get(top, "Host").empty() || !Get(top, "User").empty()) {
        // One of the two keys is enough to make an account. It has no name and goes in first, so
        // it is the one Default() falls back to.
        settings.Accounts.push_back(AccountFrom(top, path));
    }
    // Starts at 1 because element 0 holds the top lines, which were dealt with above.
    for (std::size_t i = 1; i < sections.size(); ++i) {
        TMailAccount account = AccountFrom(sections[i].Values, path);
        account.Name = sections[i].Name;
        settings.Accounts.push_back(std::move(account));
    }
    return settings;
}

TMailAccount LoadAccount(const std::string& path) {
    const TMailSettings settings = LoadSettings(path);
    const TMailAccount* account = settings.Default();
    // Returns a copy, as the pointer leads into the local settings. Without an account the result
    // is a freshly initialised one, not an error.
    return account != nullptr ? *account : TMailAccount();
}

// Throws at the first rule that is broken. The messages name no file, since the values may come
// straight from the user's input.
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
    // The limits are held in milliseconds, so 1 is the 0.001 seconds of the message.
    for (const int timeout : {account.ConnectTimeout, account.ReadTimeout}) {
        if (timeout < 1 || timeout > TMailAccount::MaxTimeout) {
            throw ESettingsError("The time limits must be between 0.001 and 3600 seconds");
        }
    }
    // An empty path means that no root certificate is set, so there is no file to test.
    if (!account.RootCertFile.empty() && ::access(account.RootCertFile.c_str(), R_OK) != 0) {
        throw ESettingsError(SystemError("Cannot read the certificate file", account.RootCertFile));
    }
    (void)ParseAuthentication(account.Authentication);
    CheckOAuth(account.OAuth);
}

// Adds to CheckAccount the rules that hold between accounts and those for the general settings, so
// that what passes can be written in the file's format.
void CheckSettings(const TMailSettings& settings) {
    std::set<std::string> names;
    for (const TMailAccount& account : settings.Accounts) {
        CheckAccount(account);
        for (unsigned char c : account.Name) {
            // Brackets mark the section header that carries the name, and a line break would split
            // it.
            if (c < ' ' || c == 0x7f || c == '[' || c == ']') {
                throw ESettingsError(
                    "An account name must not contain brackets or control "
                    "characters");
            }
        }
        // Loading trims the name, so one with outer blanks would come back changed and no longer
        // match DefaultAccount.
        if (account.Name != TrimText(account.Name)) {
            throw ESettingsError("An account name must not start or end with a blank");
        }
        // An unnamed account is written at the top of the file, so it is allowed only when it is
        // the sole one.
        if (account.Name.empty() && settings.Accounts.size() > 1) {
            throw ESettingsError("With several accounts, each needs a name");
        }
        // insert reports false for a name already in the set. Case counts, so "Work" and "work"
        // are two names.
        if (!names.insert(account.Name).second) {
            throw ESettingsError("Two accounts are called \"" + account.Name + "\"");
        }
    }
    for (unsigned char c : settings.BrowserCommand) {
        if (c < ' ' || c == 0x7f)
            throw ESettingsError("The browser command must not contain control characters");
    }
    if (settings.CheckEveryMinutes < 0 ||
        settings.CheckEveryMinutes > TMailSettings::MaxCheckEveryMinutes) {
        throw ESettingsError("The check interval must be between 0 and " +
                             std::to_string(TMailSettings::MaxCheckEveryMinutes) + " minutes");
    }
    if (settings.CheckDeadlineMinutes < 1 ||
        settings.CheckDeadlineMinutes > TMailSettings::MaxCheckDeadlineMinutes) {
        throw ESettingsError("The time limit of a check must be between 1 and " +
                             std::to_string(TMailSettings::MaxCheckDeadlineMinutes) + " minutes");
    }
    if (HasControl(settings.MailProgram)) {
        throw ESettingsError("The mail program must not contain control characters");
    }
}

void SaveSettings(const TMailSettings& settings, const std::string& path) {
    // Comes before any output, so settings that break a rule leave the existing file as it is.
    CheckSettings(settings);
    std::ostringstream text;
    // The text is made anew from the settings, so comments and unknown keys in the old file are
    // not carried over.
    text << "# Rook mail checker settings. Passwords are never stored here.\n"
         << "CheckEveryMinutes=" << settings.CheckEveryMinutes << "\n"
         << "KeepInTray=" << (settings.KeepInTray ? "true" : "false") << "\n"
         << "StartAtLogin=" << (settings.StartAtLogin ? "true" : "false") << "\n"
         << "NotificationSound=" << (settings.NotificationSound ? "true" : "false") << "\n"
         << "CheckDeadlineMinutes=" << settings.CheckDeadlineMinutes << "\n";
    if (!settings.MailProgram.empty()) text << "MailProgram=" << settings.MailProgram << "\n";
    if (!settings.DefaultAccount.empty()) {
        text << "DefaultAccount=" << settings.DefaultAccount << "\n";
    }
    if (!settings.BrowserCommand.empty()) {
        text << "BrowserCommand=" << settings.BrowserCommand << "\n";
    }
    // Must run before the first section header is written, because keys after a header belong to
    // that section.
    for (const TMailAccount& account : settings.Accounts) {
        // An unnamed account can only live at the top, where the file of one account has it.
        if (account.Name.empty()) {
            WriteAccount(text, account);
        }
    }
    for (const TMailAccount& account : settings.Accounts) {
        if (account.Name.empty()) continue;
        // The blank line is for the reader's eye; loading skips it.
        text << "\n[" << AccountSectionWord << " " << account.Name << "]\n";
        WriteAccount(text, account);
    }
    // Handed over complete, so the file is replaced only once all the text exists.
    WriteFileAtomically(path, text.str());
}

// Writes a file with this account and otherwise initial settings; other accounts and general
// settings at that path are replaced.
void SaveAccount(const TMailAccount& account, const std::string& path) {
    TMailSettings settings;
    settings.Accounts.push_back(account);
    SaveSettings(settings, path);
}

// The password is handed back apart from the account, which has no part in storing it. It is
// assigned last, so an error on the way leaves the caller's string unchanged.
TMailAccount LoadDemoAccount(const std::string& dir, std::string& password) {
    const std::string envFile = dir + "/servers.env";
    const auto values = ReadKeyValues(envFile);
    const std::string user = DemoUser;
    // Treats an absent and an empty key alike. If the file itself is missing there are no values,
    // so the first key asked for raises the error.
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
    // The account keeps its initial Security, and the port is always the server's own, never the
    // standard one.
    account.Port = ParsePort(need("POP3S_PORT"), envFile);
    account.User = user;
    account.RootCertFile = need("CA_FILE");
    // With the demo user this asks for "USER_rook_PASSWORD".
    password = need("USER_" + user + "_PASSWORD");
    return account;
}

}  // namespace rook::app
