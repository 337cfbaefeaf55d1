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
    "                 [--demo DIR]\n"
    "       rook-list --help | --version\n"
    "Lists the mailbox over POP3 with TLS. Settings not given come from the configuration\n"
    "file (its default account, or the one --account names); without --password-file the\n"
    "password is asked for on the terminal.\n"
    "--starttls uses STLS on the plain port (110 unless --port says otherwise) and refuses a\n"
    "server that does not offer it.\n"
    "--headers-only reads only the header block of each message (TOP) where the server\n"
    "offers it: the same lines, far less to download. The account's Download setting\n"
    "does the same.\n"
    "--new lists only messages not seen by an earlier --new or by the window's checks.\n"
    "--json prints one JSON object per line and message: number, uid, from, date, subject,\n"
    "size (the size the server gives in LIST).\n"
    "--new and --json read headers only (TOP where offered), with or without --headers-only.\n"
    "On a terminal, stderr shows the progress (\"Retrieving 120/1000\").\n"
    "--timeout limits the connect and every wait for the server (default 15 s to connect,\n"
    "30 s to read).\n"
    "Exit status: 0 listed; 1 protocol or other error; 2 wrong command line or settings;\n"
    "3 login refused; 4 TLS or certificate failure; 5 network failure or time-out.\n";

enum TExitCode {
    ExitListed = 0,
    ExitOther = 1,
    ExitUsage = rook::app::ExitUsage,
    ExitAuthentication = 3,
    ExitTLS = 4,
    ExitNetwork = 5,
};

// A wrong command line: reported with the usage text.
class EUsageError : public ESettingsError {
public:
    using ESettingsError::ESettingsError;
};

struct TOptions {
    TMailAccount Account;
    std::string AccountName;
    bool PortGiven = false;
    bool StartTLS = false;
    bool NewOnly = false;
    bool Json = false;
    bool HeadersOnly = false;
    std::string PasswordFile;
    std::string DemoDir;
    std::optional<int> Timeout;  // milliseconds; overrides both time limits of the account
};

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

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--account") options.AccountName = argv[i + 1];
    }
    options.Account = ConfiguredAccount(options.AccountName);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << Usage;
            std::exit(0);
        }
        if (option == "--version") {
            rook::app::PrintVersion("rook-list");
            std::exit(0);
        }
        static const std::pair<const char*, bool TOptions::*> Flags[] = {
            {"--starttls", &TOptions::StartTLS},
            {"--new", &TOptions::NewOnly},
            {"--json", &TOptions::Json},
            {"--headers-only", &TOptions::HeadersOnly}};
        const auto flag = std::find_if(std::begin(Flags), std::end(Flags),
                                       [&](const auto& f) { return option == f.first; });
        if (flag != std::end(Flags)) {
            options.*(flag->second) = true;
            continue;
        }
        static const std::string ValueOptions[] = {"--host",    "--port",          "--user",
                                                   "--ca-file", "--password-file", "--demo",
                                                   "--timeout", "--account"};
        if (std::find(std::begin(ValueOptions), std::end(ValueOptions), option) ==
            std::end(ValueOptions)) {
            throw EUsageError("unknown option " + option);
        }
        if (i + 1 >= argc) throw EUsageError("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--host") {
            options.Account.Host = value;
            options.Account.Name.clear();  // the account is now the one of this user and host
        } else if (option == "--port") {
            std::int64_t port = 0;
            if (!rook::TryTextToInt64(value, port) || port < 1 || port > 65535) {
                throw EUsageError("Invalid port \"" + value + "\"");
            }
            options.Account.Port = static_cast<int>(port);
            options.PortGiven = true;
        } else if (option == "--user") {
            options.Account.User = value;
            options.Account.Name.clear();
        } else if (option == "--password-file") {
            options.PasswordFile = value;
        } else if (option == "--ca-file") {
            options.Account.RootCertFile = value;
        } else if (option == "--demo") {
            options.DemoDir = value;
        } else if (option == "--timeout") {
            int timeout = 0;
            if (!rook::app::TrySecondsToTimeout(value, timeout)) {
                throw EUsageError("Invalid time-out \"" + value + "\" (seconds, at most 3600)");
            }
            options.Timeout = timeout;
        }
    }
    return options;
}

// "Retrieving 120/1000" on stderr, rewritten in place, when stderr is a terminal.
class TProgressLine {
public:
    TProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    void Show(int done, int total) {
        if (!shown_) return;
        std::cerr << "\rRetrieving " << done << "/" << total << std::flush;
        used_ = true;
    }
    // Removes the line so that the listing's own output and errors start clean.
    void Clear() {
        if (used_) std::cerr << "\r\033[K" << std::flush;
        used_ = false;
    }
    ~TProgressLine() { Clear(); }

private:
    bool shown_;
    bool used_ = false;
};

void PrintJson(const rook::app::TNewMessage& m) {
    using rook::app::JsonString;
    std::cout << "{\"number\":" << m.Number
              << ",\"uid\":" << (m.UID.empty() ? std::string("null") : JsonString(m.UID))
              << ",\"from\":" << JsonString(m.From) << ",\"date\":" << JsonString(m.Date)
              << ",\"subject\":" << JsonString(m.Subject) << ",\"size\":" << m.Size << "}\n";
}

// --new and --json: the headers of the (new) messages, and the new ones remembered.
void ListByHeaders(rook::TRkPOP3& client, rook::TRkSSLIOHandlerSocketOpenSSL& handler,
                   rook::TRkMessage& message, const TOptions& options, const std::string& password,
                   TProgressLine& progress) {
    std::optional<rook::app::TSeenMessagesStore> store;
    if (options.NewOnly) store.emplace(rook::app::TSeenMessagesStore::DefaultDirectory());
    const rook::app::TNewMailReport report = rook::app::CheckNewMail(
        client, handler, message, options.Account, password, store ? &*store : nullptr,
        [&progress](int done, int total) { progress.Show(done, total); });
    progress.Clear();
    for (const std::string& notice : report.Notices) {
        std::cerr << "rook-list: " << rook::app::PrintableText(notice) << '\n';
    }
    if (!options.Json) {
        std::cout << rook::FormatText("There are %d new messages",
                                      {static_cast<int>(report.New.size())})
                  << '\n';
    }
    for (const rook::app::TNewMessage& m : report.New) {
        if (options.Json) {
            PrintJson(m);
        } else {
            std::cout << rook::FormatText("%d - %s", {m.Number, m.Subject}) << '\n';
        }
    }
}

int Run(int argc, char** argv) {
    TOptions options = ParseOptions(argc, argv);
    std::string password;
    if (!options.DemoDir.empty()) {
        options.Account = rook::app::LoadDemoAccount(options.DemoDir, password);
    }
    if (!options.Account.IsComplete()) {
        throw ESettingsError("No account: give --host and --user or configure " +
                             rook::app::SettingsFilePath());
    }
    if (options.Timeout) {
        options.Account.ConnectTimeout = *options.Timeout;
        options.Account.ReadTimeout = *options.Timeout;
    }
    if (options.StartTLS && options.Account.Security != rook::app::TSecurity::STARTTLS) {
        options.Account.Security = rook::app::TSecurity::STARTTLS;
        if (!options.PortGiven) options.Account.Port = TMailAccount::StartTLSPort;
    }
    if (options.HeadersOnly) options.Account.Download = rook::app::TDownload::HeadersOnly;
    rook::app::CheckAccount(options.Account);
    if (!options.PasswordFile.empty()) {
        password = rook::app::ReadPasswordFile(options.PasswordFile);
    } else if (options.DemoDir.empty()) {
        password = rook::app::AskPasswordOnTerminal(options.Account);
    }

    rook::app::TPrivateDirectory attachments("rook-list");
    rook::TRkSSLIOHandlerSocketOpenSSL handler;
    rook::TRkPOP3 client;
    rook::TRkMessage message;
    message.SetAttachmentTempDirectory(attachments.Path());
    TProgressLine progress;
    if (options.NewOnly || options.Json) {
        ListByHeaders(client, handler, message, options, password, progress);
    } else {
        rook::app::TListingOutput output;
        output.AddLine = [](const std::string& line) { std::cout << line << '\n'; };
        output.Progress = [&progress](int done, int total) { progress.Show(done, total); };
        rook::app::ListMailbox(client, handler, message, options.Account, password, output);
    }
    progress.Clear();
    std::cout.flush();
    return ExitListed;
}

int ExitCodeOf(TListingFailure kind) {
    switch (kind) {
        case TListingFailure::Authentication:
            return ExitAuthentication;
        case TListingFailure::TLS:
            return ExitTLS;
        case TListingFailure::Network:
            return ExitNetwork;
        case TListingFailure::Protocol:
            break;
    }
    return ExitOther;
}

int Fail(const std::string& message, int code, bool withUsage = false) {
    std::cout.flush();
    std::cerr << "rook-list: " << rook::app::PrintableText(message) << '\n';
    if (withUsage) std::cerr << Usage;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const EUsageError& e) {
        return Fail(e.what(), ExitUsage, true);
    } catch (const ESettingsError& e) {
        return Fail(e.what(), ExitUsage);
    } catch (const rook::app::EListingError& e) {
        return Fail(e.what(), ExitCodeOf(e.Kind()));
    } catch (const std::exception& e) {
        return Fail(e.what(), ExitOther);
    }
}
