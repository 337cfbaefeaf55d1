// rook-list: the mailbox listing on the console. Prints the same lines as the window (or, with
// --new or --json, the messages' headers); on
// failure prints the error's message to stderr and exits with a code that says what kind of
// failure it was (see Usage).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app/rook-list/Configure.h"
#include "app/rook-list/QtHelper.h"
#include "app/rook-list/SignIn.h"
#include "app/shared/CommandLine.h"
#include "app/shared/JsonText.h"
#include "app/shared/MailSettings.h"
#include "app/shared/MailboxListing.h"
#include "app/shared/NewMailCheck.h"
#include "app/shared/PasswordFile.h"
#include "app/shared/PasswordPrompt.h"
#include "app/shared/PrintableText.h"
#include "app/shared/PrivateDirectory.h"
#include "app/shared/ProgramInfo.h"
#include "common/SysUtils.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "tls/RkSSLOpenSSL.h"

namespace {

using rook::app::ESettingsError;
using rook::app::TListingFailure;
using rook::app::TMailAccount;

constexpr const char* Usage =
    "usage: rook-list [--account NAME] [--host HOST] [--port PORT] [--user USER]\n"
    "                 [--starttls] [--password-file FILE] [--ca-file FILE]\n"
    "                 [--timeout SECONDS] [--headers-only] [--new] [--json]\n"
    "                 [--auth METHOD] [--demo DIR] [--print-account]\n"
    "       rook-list [--account NAME] --sign-in\n"
    "       rook-list --configure ADDRESS [--save] [--name NAME] [--password-file FILE]\n"
    "                 [--ca-file FILE] [--no-database | --database URL] [--timeout SECONDS]\n"
    "                 [--no-verify]\n"
    "       rook-list --help | --version\n"
    "Lists the mailbox over POP3 with TLS. Settings not given come from the configuration\n"
    "file (its default account, or the one --account names); without --password-file the\n"
    "password is asked for on the terminal. An option's value may also follow an equals\n"
    "sign (--host=HOST).\n"
    "--starttls uses STLS on the plain port (110 unless --port says otherwise) and refuses a\n"
    "server that does not offer it.\n"
    "--headers-only reads only the header block of each message (TOP) where the server\n"
    "offers it: the same lines, far less to download. The account's Download setting\n"
    "does the same.\n"
    "--new lists only messages not seen by an earlier --new or by the window's checks.\n"
    "--json prints one JSON object per line and message: number, uid, from, date, subject,\n"
    "size (the size the server gives in LIST).\n"
    "--new and --json read headers only (TOP where offered), with or without --headers-only.\n"
    "On a terminal, stderr shows the progress (\"Retrieving 120 of 1000\").\n"
    "--print-account prints the account a listing would use (name, server, security) and\n"
    "exits without connecting: 0; 1 when none is configured; 2 when the settings are wrong.\n"
    "--timeout limits the connect and every wait for the server (default 15 s to connect,\n"
    "30 s to read).\n"
    "--configure finds the server for an e-mail address (presets, the provider's\n"
    "autoconfig file, the providers' database unless --no-database, DNS, then\n"
    "pop./pop3./mail.<domain>), logs in once with the password, prints the settings as\n"
    "Key=Value lines and the lookups with their timings on stderr; --save adds the account\n"
    "(named NAME or the address) to the configuration file.\n"
    "--auth says how to log in (always inside TLS): auto (the default, or the account's\n"
    "Authentication setting) takes the strongest method the server offers and keeps it\n"
    "for the account; password (USER/PASS), apop, or a SASL mechanism: SCRAM-SHA-256,\n"
    "SCRAM-SHA-1, CRAM-MD5, PLAIN, LOGIN.\n"
    "--sign-in signs the account in with its OAuth provider (an account with OAuthProvider\n"
    "in its settings): it prints the address to open and the code to enter there, waits\n"
    "for the sign-in and keeps it in the desktop keyring. A provider without that kind of\n"
    "sign-in opens its page in the web browser (the BrowserCommand setting, else xdg-open).\n"
    "Later listings of the account use the kept sign-in; no password is asked for.\n"
    "Exit status:\n"
    "  0 listed\n"
    "  1 protocol or other error, or some messages could not be read (named on stderr)\n"
    "  2 wrong command line or settings\n"
    "  3 login refused (also: the OAuth provider no longer takes the sign-in)\n"
    "  4 TLS or certificate failure\n"
    "  5 network failure or time-out\n"
    "  6 the mailbox is in use by another session\n"
    "  7 logged in again too soon (the server's login delay)\n"
    "  8 the server reports a fault of its own\n"
    "  9 --configure found no server for the address\n"
    " 10 the helper program that --configure, --sign-in and OAuth accounts need\n"
    "    (rook-list-qt) is missing or cannot be run\n";

enum TExitCode {
    ExitListed = 0,
    ExitOther = 1,
    ExitUsage = rook::app::ExitUsage,
    ExitAuthentication = 3,
    ExitTLS = 4,
    ExitNetwork = 5,
    ExitInUse = 6,
    ExitLoginDelay = 7,
    ExitServerFault = 8,
};

using rook::app::EUsageError;

// Neither the settings nor the command line give an account.
class ENoAccount : public ESettingsError {
public:
    using ESettingsError::ESettingsError;
};

// What the command line asks for; read before the settings, which only a listing needs.
struct TOptions {
    bool Help = false;
    bool Version = false;
    bool PrintAccount = false;
    std::string AccountName;
    std::optional<std::string> Host, User, CAFile;
    std::optional<int> Port;
    bool StartTLS = false;
    bool NewOnly = false;
    bool Json = false;
    bool HeadersOnly = false;
    bool SignIn = false;
    std::string PasswordFile;
    std::string DemoDir;
    std::optional<int> Timeout;  // milliseconds; overrides both time limits of the account
    TMailAccount Account;        // the account the options and the settings give
    std::string Authentication;  // --auth; empty: the account's setting
};

int ParsePortOption(const std::string& value) {
    std::int64_t port = 0;
    if (!rook::TryTextToInt64(value, port) || port < 1 || port > 65535) {
        throw EUsageError("Invalid port \"" + value + "\"");
    }
    return static_cast<int>(port);
}

int ParseTimeoutOption(const std::string& value) {
    int timeout = 0;
    if (!rook::app::TrySecondsToTimeout(value, timeout)) {
        throw EUsageError("Invalid time-out \"" + value + "\" (seconds, at most 3600)");
    }
    return timeout;
}

TOptions ParseOptions(int argc, char** argv) {
    static const rook::app::TOptionSet Known{
        {"--account", "--host", "--port", "--user", "--ca-file", "--password-file", "--demo",
         "--timeout", "--auth"},
        {"--starttls", "--new", "--json", "--headers-only", "--print-account", "--sign-in"}};
    static const std::pair<std::string_view, bool TOptions::*> Flags[] = {
        {"--starttls", &TOptions::StartTLS},
        {"--new", &TOptions::NewOnly},
        {"--json", &TOptions::Json},
        {"--headers-only", &TOptions::HeadersOnly},
        {"--print-account", &TOptions::PrintAccount},
        {"--sign-in", &TOptions::SignIn},
        {"--help", &TOptions::Help},
        {"--version", &TOptions::Version}};
    static const std::pair<std::string_view, std::string TOptions::*> Texts[] = {
        {"--account", &TOptions::AccountName},
        {"--password-file", &TOptions::PasswordFile},
        {"--demo", &TOptions::DemoDir}};
    static const std::pair<std::string_view, std::optional<std::string> TOptions::*> Fields[] = {
        {"--host", &TOptions::Host}, {"--user", &TOptions::User}, {"--ca-file", &TOptions::CAFile}};
    TOptions options;
    for (const rook::app::TArgument& argument : rook::app::ReadCommandLine(argc, argv, Known)) {
        const auto named = [&](const auto& table) {
            return std::find_if(std::begin(table), std::end(table),
                                [&](const auto& entry) { return argument.Option == entry.first; });
        };
        if (argument.IsOperand()) {
            throw EUsageError("unexpected argument " + argument.Value);
        } else if (const auto flag = named(Flags); flag != std::end(Flags)) {
            options.*(flag->second) = true;
        } else if (const auto text = named(Texts); text != std::end(Texts)) {
            options.*(text->second) = argument.Value;
        } else if (const auto field = named(Fields); field != std::end(Fields)) {
            options.*(field->second) = argument.Value;
        } else if (argument.Option == "--port") {
            options.Port = ParsePortOption(argument.Value);
        } else if (argument.Option == "--timeout") {
            options.Timeout = ParseTimeoutOption(argument.Value);
        } else if (argument.Option == "--auth") {
            try {
                options.Authentication = rook::app::ParseAuthentication(argument.Value);
            } catch (const ESettingsError& e) {
                throw EUsageError(e.what());
            }
        }
    }
    return options;
}

// The account --account names, else the file's default one.
TMailAccount ConfiguredAccount(const std::string& name) {
    const rook::app::TMailSettings settings =
        rook::app::LoadSettings(rook::app::SettingsFilePath());
    if (name.empty()) {
        const TMailAccount* account = settings.Default();
        return account != nullptr ? *account : TMailAccount();
    }
    const TMailAccount* account = settings.Find(name);
    if (account == nullptr) {
        throw ESettingsError("No account \"" + name + "\" in " + rook::app::SettingsFilePath());
    }
    return *account;
}

// The account to list: the demo's, or the settings' with the options on top. password gets
// the demo's password.
TMailAccount ResolveAccount(const TOptions& options, std::string& password) {
    TMailAccount account;
    if (!options.DemoDir.empty()) {
        account = rook::app::LoadDemoAccount(options.DemoDir, password);
    } else {
        account = ConfiguredAccount(options.AccountName);
        if (options.Host || options.User) {
            // The account is now the one of this user and host, whatever the settings call it.
            account.Name.clear();
            account.Host = options.Host.value_or(account.Host);
            account.User = options.User.value_or(account.User);
        }
        if (options.CAFile) account.RootCertFile = *options.CAFile;
        if (options.Port) account.Port = *options.Port;
    }
    if (!account.IsComplete()) {
        throw ENoAccount("No account: give --host and --user or configure " +
                         rook::app::SettingsFilePath());
    }
    if (options.Timeout) {
        account.ConnectTimeout = *options.Timeout;
        account.ReadTimeout = *options.Timeout;
    }
    if (options.StartTLS && account.Security != rook::app::TSecurity::STARTTLS) {
        account.Security = rook::app::TSecurity::STARTTLS;
        if (!options.Port) account.Port = TMailAccount::StartTLSPort;
    }
    if (options.HeadersOnly) account.Download = rook::app::TDownload::HeadersOnly;
    if (!options.Authentication.empty()) account.Authentication = options.Authentication;
    rook::app::CheckAccount(account);
    return account;
}

// "Retrieving 120 of 1000" on stderr, rewritten in place, when stderr is a terminal. It is
// erased before every line the listing prints, so that on a terminal where both meet the lines
// read as they do in a pipe.
class TProgressLine {
public:
    TProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    void Show(int done, int total) {
        if (!shown_) return;
        std::cerr << "\rRetrieving " << done << " of " << total << "\033[K" << std::flush;
        used_ = true;
    }
    // Removes the line so that the listing's own output and errors start clean.
    void Clear() {
        if (used_) std::cerr << "\r\033[K" << std::flush;
        used_ = false;
    }
    // Prints a listed line on stdout, the progress line erased first.
    void Print(const std::string& line) {
        Clear();
        std::cout << line << '\n';
        if (shown_) std::cout.flush();
    }
    ~TProgressLine() { Clear(); }

private:
    bool shown_;
    bool used_ = false;
};

void PrintJson(const rook::app::TNewMessage& m) {
    using rook::app::JsonString;
    std::cout << "{\"number\":" << m.Number
              << ",\"uid\":" << (m.UID.empty() ? std::string("null") : JsonString(m.UID));
    if (!m.Error.empty()) {
        std::cout << ",\"error\":" << JsonString(m.Error) << "}\n";
        return;
    }
    std::cout << ",\"from\":" << JsonString(m.From) << ",\"date\":" << JsonString(m.Date)
              << ",\"subject\":" << (m.HasSubject ? JsonString(m.Subject) : std::string("null"))
              << ",\"size\":" << m.Size << "}\n";
}

// Messages the server refused to give, named on stderr once the listing is out.
struct TUnreadable {
    std::vector<std::pair<int, std::string>> Messages;
    void Add(int number, const std::string& reason) { Messages.emplace_back(number, reason); }
    int Report() const {
        for (const auto& [number, reason] : Messages) {
            std::cerr << "rook-list: message " << number << " could not be read"
                      << (reason.empty() ? std::string() : ": " + reason) << '\n';
        }
        return Messages.empty() ? ExitListed : ExitOther;
    }
};

// Where the login method that worked is kept; none without a home directory.
std::optional<rook::app::TSeenMessagesStore> StateStore() {
    try {
        return rook::app::TSeenMessagesStore(rook::app::TSeenMessagesStore::DefaultDirectory());
    } catch (const ESettingsError&) {
        return std::nullopt;
    }
}

// --new and --json: the headers of the (new) messages, and the new ones remembered.
void ListByHeaders(rook::TRkPOP3& client, rook::TRkSSLIOHandlerSocketOpenSSL& handler,
                   rook::TRkMessage& message, const TOptions& options, const std::string& password,
                   TProgressLine& progress, TUnreadable& unreadable) {
    std::optional<rook::app::TSeenMessagesStore> store;
    if (options.NewOnly) store.emplace(rook::app::TSeenMessagesStore::DefaultDirectory());
    const std::optional<rook::app::TSeenMessagesStore> state = StateStore();
    const rook::app::TNewMailReport report = rook::app::CheckNewMail(
        client, handler, message, options.Account, password, store ? &*store : nullptr,
        [&progress](int done, int total) { progress.Show(done, total); },
        state ? &*state : nullptr);
    progress.Clear();
    for (const std::string& notice : report.Notices) {
        std::cerr << "rook-list: " << rook::app::PrintableText(notice) << '\n';
    }
    if (!options.Json) {
        const int count = static_cast<int>(report.New.size());
        std::cout << (count == 1 ? std::string("There is 1 new message")
                                 : rook::FormatText("There are %d new messages", {count}))
                  << '\n';
    }
    for (const rook::app::TNewMessage& m : report.New) {
        if (!m.Error.empty()) unreadable.Add(m.Number, m.Error);
        if (options.Json) {
            PrintJson(m);
        } else {
            std::cout << rook::FormatText("%d - %s", {m.Number, m.Subject}) << '\n';
        }
    }
}

int Fail(const std::string& message, int code, bool withUsage = false) {
    std::cout.flush();
    std::cerr << "rook-list: " << rook::app::PrintableText(message) << '\n';
    if (withUsage) std::cerr << Usage;
    return code;
}

// --print-account: the account a listing would use, on one line.
void PrintAccount(const TMailAccount& account) {
    std::cout << rook::app::PrintableText(account.DisplayName()) << ' '
              << rook::app::EndpointText(account.Host, account.Port) << ' '
              << rook::app::SecurityName(account.Security) << '\n';
}

int ExitCodeOf(rook::app::TSignInFailure failure) {
    switch (failure) {
        case rook::app::TSignInFailure::None:
            return ExitListed;
        case rook::app::TSignInFailure::Settings:
            return ExitUsage;
        case rook::app::TSignInFailure::Refused:
            return ExitAuthentication;
        case rook::app::TSignInFailure::TLS:
            return ExitTLS;
        case rook::app::TSignInFailure::Network:
            return ExitNetwork;
        case rook::app::TSignInFailure::Other:
            break;
    }
    return ExitOther;
}

// --sign-in: with the account's provider, kept in the keyring.
int SignIn(const TOptions& options, char** argv) {
    if (!options.Account.OAuth.Enabled()) {
        throw ESettingsError(
            "The account does not sign in with an OAuth provider (no OAuthProvider in " +
            rook::app::SettingsFilePath() + ")");
    }
    rook::app::RunInQtHelper(argv);
    const std::string browser =
        rook::app::LoadSettings(rook::app::SettingsFilePath()).BrowserCommand;
    const rook::app::TSignInOutcome outcome =
        rook::app::SignInOnConsole(options.Account, browser, std::cout);
    if (outcome.Failure != rook::app::TSignInFailure::None)
        return Fail(outcome.Message, ExitCodeOf(outcome.Failure));
    return ExitListed;
}

int Run(int argc, char** argv) {
    TOptions options = ParseOptions(argc, argv);
    if (options.Help) {
        std::cout << Usage;
        return ExitListed;
    }
    if (options.Version) {
        rook::app::PrintVersion("rook-list");
        return ExitListed;
    }
    std::string password;
    if (options.PrintAccount) {
        try {
            PrintAccount(ResolveAccount(options, password));
        } catch (const ENoAccount& e) {
            return Fail(e.what(), ExitOther);
        }
        return ExitListed;
    }
    options.Account = ResolveAccount(options, password);
    if (options.SignIn) return SignIn(options, argv);
    if (options.Account.OAuth.Enabled()) {
        rook::app::RunInQtHelper(argv);
        const rook::app::TSignInOutcome outcome =
            rook::app::OAuthAccessToken(options.Account, options.AccountName, password);
        if (outcome.Failure != rook::app::TSignInFailure::None) {
            return Fail(outcome.Message, ExitCodeOf(outcome.Failure));
        }
    } else if (!options.PasswordFile.empty()) {
        password = rook::app::ReadPasswordFile(options.PasswordFile);
    } else if (options.DemoDir.empty()) {
        password = rook::app::AskPasswordOnTerminal(options.Account);
    }

    const rook::app::TPrivateDirectory attachments(
        "rook-list", rook::app::TPrivateDirectory::TPlace::InMemoryWherePossible);
    rook::TRkSSLIOHandlerSocketOpenSSL handler;
    rook::TRkPOP3 client;
    rook::TRkMessage message;
    rook::app::StoreAttachmentsIn(message, attachments);
    TProgressLine progress;
    TUnreadable unreadable;
    if (options.NewOnly || options.Json) {
        ListByHeaders(client, handler, message, options, password, progress, unreadable);
    } else {
        rook::app::TListingOutput output;
        output.AddLine = [&progress](const std::string& line) { progress.Print(line); };
        output.Progress = [&progress](int done, int total) { progress.Show(done, total); };
        output.Refused = [&unreadable](int number, const std::string& reason) {
            unreadable.Add(number, reason);
        };
        const std::optional<rook::app::TSeenMessagesStore> state = StateStore();
        rook::app::ListMailbox(client, handler, message, options.Account, password, output,
                               state ? &*state : nullptr);
    }
    progress.Clear();
    std::cout.flush();
    return unreadable.Report();
}

int ExitCodeOf(TListingFailure kind) {
    switch (kind) {
        case TListingFailure::Authentication:
            return ExitAuthentication;
        case TListingFailure::TLS:
            return ExitTLS;
        case TListingFailure::Network:
            return ExitNetwork;
        case TListingFailure::InUse:
            return ExitInUse;
        case TListingFailure::LoginDelay:
            return ExitLoginDelay;
        case TListingFailure::ServerFault:
            return ExitServerFault;
        case TListingFailure::Protocol:
            break;
    }
    return ExitOther;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (rook::app::IsConfigureCommand(argc, argv)) {
            rook::app::RunInQtHelper(argv);
            return rook::app::RunConfigure(argc, argv, rook::app::AskPasswordOnTerminal);
        }
        return Run(argc, argv);
    } catch (const EUsageError& e) {
        return Fail(e.what(), ExitUsage, true);
    } catch (const ESettingsError& e) {
        return Fail(e.what(), ExitUsage);
    } catch (const rook::app::EListingError& e) {
        return Fail(e.UserText(), ExitCodeOf(e.Kind()));
    } catch (const rook::app::EHelperUnavailable& e) {
        return Fail(e.what(), rook::app::ExitNoHelper);
    } catch (const std::exception& e) {
        return Fail(e.what(), ExitOther);
    }
}
