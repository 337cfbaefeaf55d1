/*
 * Finds the mail server for an e-mail address, tries a login on it unless told not to, prints the
 * result and, with --save, adds it to the settings file. RunConfigure parses the options and loads
 * the settings before it starts discovery, then one index selects the server that is printed,
 * reported on and saved. Key=Value lines go to std::cout for scripts, while progress and notes go
 * to std::cerr. A bad option or a failed login leaves as an exception, and finding nothing is a
 * return value. The login result comes before the save, so a failed login saves nothing.
 */
#include "app/rook-list/Configure.h"

#include <QCoreApplication>
#include <algorithm>
#include <iostream>
#include <optional>

#include "app/autoconfig/AccountDiscovery.h"
#include "app/autoconfig/ServerVerification.h"
#include "app/shared/PasswordFile.h"
#include "app/shared/PrintableText.h"

namespace rook::app {

namespace {

struct TConfigureOptions {
    std::string Address;
    std::string Name;
    std::string PasswordFile;
    bool Save = false;
    bool Verify = true;
    // Milliseconds, converted from the seconds typed; unset leaves the default timeouts in place.
    std::optional<int> Timeout;
    TDiscoveryOptions Discovery;
};

TConfigureOptions ParseConfigureOptions(int argc, char** argv) {
    TConfigureOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--save") {
            options.Save = true;
            continue;
        }
        if (option == "--no-verify") {
            options.Verify = false;
            continue;
        }
        if (option == "--no-database") {
            options.Discovery.UseDatabase = false;
            continue;
        }
        static const std::string ValueOptions[] = {"--configure", "--name",     "--password-file",
                                                   "--ca-file",   "--database", "--timeout"};
        // Tested before the value is fetched, so an unknown option at the end is reported as
        // unknown and not as lacking a value.
        if (std::find(std::begin(ValueOptions), std::end(ValueOptions), option) ==
            std::end(ValueOptions)) {
            throw ESettingsError("with --configure, unknown option " + option);
        }
        if (i + 1 >= argc) throw ESettingsError("option " + option + " needs a value");
        // Takes the next argument whatever it looks like, and steps over it: "--name --save" gives
        // the name "--save" and does not turn saving on.
        const std::string value = argv[++i];
        if (option == "--configure") {
            options.Address = value;
        } else if (option == "--name") {
            options.Name = value;
        } else if (option == "--password-file") {
            options.PasswordFile = value;
        } else if (option == "--ca-file") {
            options.Discovery.CAFile = value;
        } else if (option == "--database") {
            if (value.rfind("https://", 0) != 0)
                throw ESettingsError("--database needs an https:// address");
            options.Discovery.DatabaseURL = value;
        } else {
            // Only --timeout is left here. A new entry in ValueOptions needs its own branch above,
            // or its value is read as seconds.
            int milliseconds = 0;
            if (!TrySecondsToTimeout(value, milliseconds))
                throw ESettingsError("--timeout needs a number of seconds, got " + value);
            options.Timeout = milliseconds;
            // The option can shorten a discovery step but not lengthen it: with a step limit of
            // 10000, a timeout of 5000 gives 5000 and one of 60000 leaves 10000.
            options.Discovery.StepTimeout = std::min(milliseconds, options.Discovery.StepTimeout);
        }
    }
    return options;
}

void PrintSteps(const TDiscoveryResult& result) {
    for (const TDiscoveryStep& step : result.Steps) {
        std::cerr << "rook-list: " << step.StartedMs << "-" << step.EndedMs << " ms  "
                  << PrintableText(step.What) << ": " << PrintableText(step.Outcome) << '\n';
    }
}

// Separates the names with single spaces; no methods give an empty text, so the Methods= line is
// still printed.
std::string MethodsText(const TFoundServer& server) {
    std::string text;
    for (const TLoginMethod method : server.Methods)
        text += (text.empty() ? "" : " ") + std::string(LoginMethodName(method));
    return text;
}

// Key=Value lines, as the settings file writes them, for scripts.
void PrintServer(const TFoundServer& server, const std::string& address) {
    std::cout << "Host=" << server.Host << "\nPort=" << server.Port
              << "\nSecurity=" << SecurityName(server.Security)
              << "\nUser=" << PrintableText(server.User) << "\nSource=" << SourceName(server.Source)
              << "\nOrigin=" << PrintableText(server.Origin) << "\nMethods=" << MethodsText(server)
              << '\n';
    // These four lines appear only for a server with OAuth data, so a script must cope without
    // them.
    if (server.OAuth2) {
        std::cout << "OAuth2Issuer=" << PrintableText(server.OAuth2->Issuer)
                  << "\nOAuth2Scope=" << PrintableText(server.OAuth2->Scope)
                  << "\nOAuth2AuthURL=" << PrintableText(server.OAuth2->AuthURL)
                  << "\nOAuth2TokenURL=" << PrintableText(server.OAuth2->TokenURL) << '\n';
    }
    // An empty result means there is nothing to point out. The note does not stop the command.
    const std::string foreign = ForeignServerDomain(server.Host, AddressDomain(address));
    if (!foreign.empty()) {
        std::cerr << "rook-list: note: the server is in " << foreign << ", not in "
                  << AddressDomain(address) << '\n';
    }
}

}  // namespace

int RunConfigure(int argc, char** argv,
                 const std::function<std::string(const TMailAccount&)>& askPassword) {
    const TConfigureOptions options = ParseConfigureOptions(argc, argv);
    if (options.Address.empty()) throw ESettingsError("--configure needs an e-mail address");
    // Read before anything is asked, so that a broken settings file stops the command early.
    TMailSettings settings;
    if (options.Save) settings = LoadSettings(SettingsFilePath());

    // Qt is shown only the program name, so it does not interpret the options. QCoreApplication
    // keeps a reference to this variable, which must outlive it.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    const TDiscoveryResult result = DiscoverAccount(options.Address, options.Discovery);
    // Printed before the result is examined, so the steps are also seen when nothing was found.
    PrintSteps(result);
    if (!result.Found()) {
        std::cerr << "rook-list: " << PrintableText(result.Message) << '\n';
        return ExitNothingFound;
    }

    // Carries just the root certificates and timeouts for the login attempt; it is not the account
    // that is saved.
    TMailAccount limits;
    limits.RootCertFile = options.Discovery.CAFile;
    if (options.Timeout) limits.ConnectTimeout = limits.ReadTimeout = *options.Timeout;
    // Stays at the first server when no login is tried.
    std::size_t chosen = 0;
    std::optional<TVerification> verification;
    // The first server alone decides whether a password is needed; askPassword is not called when
    // a password file was given.
    if (options.Verify && TakesPassword(result.Servers.front())) {
        TMailAccount asked = AccountFor(result.Servers.front());
        const std::string password = options.PasswordFile.empty()
                                         ? askPassword(asked)
                                         : ReadPasswordFile(options.PasswordFile);
        verification = VerifyFound(result.Servers, limits, password, chosen);
    }
    const TFoundServer& server = result.Servers[chosen];
    PrintServer(server, options.Address);
    if (verification) {
        std::cout << "Verified=" << (verification->LoggedIn ? "yes" : "no") << '\n';
        if (!verification->LoggedIn) {
            // Gets the server lines and Verified=no out before the exception leaves; a failure
            // without a kind counts as Protocol.
            std::cout.flush();
            throw EListingError(verification->Error,
                                verification->Failure.value_or(TListingFailure::Protocol));
        }
        std::cout << "Login=" << verification->Method << "\nTLS=" << verification->TLSVersion
                  << "\nCertificate=" << PrintableText(verification->Certificate) << '\n';
    } else if (options.Verify) {
        std::cerr << "rook-list: not tried: the server takes only a sign-in with the provider\n";
    }
    // Built from the chosen server and the root certificates, so --timeout affects this run but is
    // not passed on to the saved account.
    TMailAccount account = AccountFor(server, options.Discovery.CAFile);
    std::cout << "State=" << SecurityStateText(account) << '\n';
    if (options.Save) {
        AddAccount(settings, account, options.Name.empty() ? options.Address : options.Name);
        SaveSettings(settings, SettingsFilePath());
        std::cerr << "rook-list: saved as account \""
                  << PrintableText(options.Name.empty() ? options.Address : options.Name)
                  << "\" in " << SettingsFilePath() << '\n';
    }
    return 0;
}

}  // namespace rook::app
