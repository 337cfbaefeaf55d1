#pragma once
// The accounts the mail checker uses: host, user name, port, how TLS is used, an optional
// extra trusted root certificate and the time limits, kept in the user's configuration file
// with the program's own settings. The password is never part of it: it is asked for when
// needed and kept in memory, or, when the user asks for it, in the desktop keyring.
#include <string>
#include <vector>

#include "common/RkException.h"

namespace rook::app {

RK_DECLARE_EXCEPTION(ESettingsError, ERkException);

// TLS from the first byte (port 995), or STLS on the plain port (110) with TLS required:
// a server that does not offer STLS is refused, never used in the clear.
enum class TSecurity { TLS, STARTTLS };

// What the listing downloads of each message: the whole message, as it always did, or only
// its header block (TOP n 0) where the server offers it, which is all the lines need.
enum class TDownload { WholeMessages, HeadersOnly };

// "Sign in with the provider": the account logs in with an OAuth 2.0 access token instead of a
// password. Provider names a preset ("google", "microsoft") or "custom", whose endpoints and
// scope are given here (by hand or by account discovery); for a preset they override nothing
// but what is set. The client id and the (non-secret) desktop client secret are the
// application's registration, not the user's credentials; no token is ever part of this.
struct TOAuthSettings {
    std::string Provider;  // empty: the account uses a password
    std::string ClientId;
    std::string ClientSecret;
    std::string Mechanism;  // "XOAUTH2" or "OAUTHBEARER"; empty: the provider's
    std::string Issuer;
    std::string AuthorizationEndpoint;
    std::string TokenEndpoint;
    std::string DeviceEndpoint;
    std::string RevocationEndpoint;
    std::string Scope;

    bool Enabled() const { return !Provider.empty(); }
};

struct TMailAccount {
    static constexpr int DefaultPort = 995;
    static constexpr int DefaultConnectTimeout = 15000;
    static constexpr int DefaultReadTimeout = 30000;
    // The longest time limit a setting may give: one hour.
    static constexpr int MaxTimeout = 3600000;
    static constexpr int StartTLSPort = 110;

    std::string Host;
    std::string User;
    int Port = DefaultPort;
    std::string RootCertFile;  // extra trusted root certificates (PEM); empty for none
    // Milliseconds. The connect limit bounds the TCP connect; the read limit bounds every wait
    // for the server, and also a whole line, reply or TLS handshake, so that a server that
    // sends a byte now and then cannot hold the listing either.
    int ConnectTimeout = DefaultConnectTimeout;
    int ReadTimeout = DefaultReadTimeout;
    TSecurity Security = TSecurity::TLS;
    std::string Name{};             // how the user calls the account; unique in the file
    bool RememberPassword = false;  // keep the password in the desktop keyring
    TDownload Download = TDownload::WholeMessages;
    // How to log in: "auto" (the strongest method the server offers), "password" (USER and
    // PASS), "apop", or a SASL mechanism name (SCRAM-SHA-256, CRAM-MD5, PLAIN, ...).
    std::string Authentication = "auto";
    TOAuthSettings OAuth{};

    // Host and user name are known.
    bool IsComplete() const { return !Host.empty() && !User.empty(); }
    // The account's name, or user@host for an unnamed one.
    std::string DisplayName() const;
};

// The port a security mode uses unless the user gives another one.
int StandardPort(TSecurity security);
// "TLS" or "STARTTLS"; ParseSecurity raises ESettingsError for anything else (case ignored).
const char* SecurityName(TSecurity security);
TSecurity ParseSecurity(const std::string& text);
// "whole" or "headers"; ParseDownload raises ESettingsError for anything else (case ignored).
const char* DownloadName(TDownload download);
TDownload ParseDownload(const std::string& text);

// "auto", or the login method's canonical spelling ("password", "apop", "SCRAM-SHA-256");
// raises ESettingsError for a name that is none (case ignored).
std::string ParseAuthentication(const std::string& text);

// Everything the configuration file holds.
struct TMailSettings {
    // Minutes between background checks; 0 checks only when asked.
    static constexpr int MaxCheckEveryMinutes = 24 * 60;

    std::vector<TMailAccount> Accounts;
    std::string DefaultAccount;  // name of the account the button lists; empty: the first
    int CheckEveryMinutes = 0;
    // The program that opens the provider's sign-in page, the address appended as its last
    // argument; empty: the desktop's web browser.
    std::string BrowserCommand;

    // How the window program fits the desktop.
    static constexpr int DefaultCheckDeadlineMinutes = 10;
    static constexpr int MaxCheckDeadlineMinutes = 24 * 60;
    bool KeepInTray = false;         // closing the window leaves the checks running in the tray
    bool StartAtLogin = false;       // an XDG autostart entry starts Rook in the tray
    bool NotificationSound = false;  // new-mail notifications ask for the desktop's mail sound
    // A background check of all accounts ends with an error after this long, however slowly
    // the server keeps sending.
    int CheckDeadlineMinutes = DefaultCheckDeadlineMinutes;
    // The command "Open mail program" runs (split at blanks); empty: the desktop's mail program.
    std::string MailProgram;

    // The account the button lists: DefaultAccount, else the first one; nullptr when there is
    // none.
    const TMailAccount* Default() const;
    TMailAccount* Default();
    // The account called name, or nullptr.
    const TMailAccount* Find(const std::string& name) const;
};

// $XDG_CONFIG_HOME/rook/mailcheck.conf, or ~/.config/rook/mailcheck.conf.
std::string SettingsFilePath();

// Reads Key=Value lines; '#' starts a comment, unknown keys are ignored. Lines before the
// first "[Account NAME]" line hold the program's settings (CheckEveryMinutes, DefaultAccount,
// KeepInTray, StartAtLogin, NotificationSound, CheckDeadlineMinutes, MailProgram,
// BrowserCommand) and, in a file of one account, that account's keys (Host, User, Port,
// Security, RootCertFile, RememberPassword, Download, Authentication, and ConnectTimeout and
// ReadTimeout in seconds, and for an account that signs in with an OAuth provider
// OAuthProvider, OAuthClientId, OAuthClientSecret, OAuthMechanism, OAuthIssuer,
// OAuthAuthorizationEndpoint, OAuthTokenEndpoint, OAuthDeviceEndpoint, OAuthRevocationEndpoint
// and OAuthScope); each section holds one account. Port defaults to the security's standard
// port. A missing file gives no accounts; a bad value raises ESettingsError naming the file.
TMailSettings LoadSettings(const std::string& path);
// The default account of the file (an empty one when it has none).
TMailAccount LoadAccount(const std::string& path);

// Checks the settings and writes them atomically with mode 0600, creating the directory
// (0700). Raises ESettingsError for an invalid value or when the file can not be written.
void SaveSettings(const TMailSettings& settings, const std::string& path);
// Saves a file of this one account.
void SaveAccount(const TMailAccount& account, const std::string& path);

// Raises ESettingsError when a value would be unusable or unsafe: a host or user name with
// blanks or control characters, a port outside 1..65535, a certificate file that is missing, a
// time limit that is not positive or longer than MaxTimeout, a login method that is none, an
// OAuth provider other than google, microsoft or custom, an OAuth mechanism other than XOAUTH2
// or OAUTHBEARER, an OAuth endpoint that is not an https:// address, or an OAuth value with
// control characters.
void CheckAccount(const TMailAccount& account);
// CheckAccount for every account, plus names (needed when there are several) that are unique
// and free of control characters and brackets, and a check interval in range.
void CheckSettings(const TMailSettings& settings);

// A time limit given in seconds ("30", "0.5") as milliseconds: positive and at most
// TMailAccount::MaxTimeout; false otherwise.
bool TrySecondsToTimeout(const std::string& text, int& milliseconds);

// The demo mailbox served by the project's own test server started in directory dir: reads
// dir/servers.env and gives the account of its fixture user, trusting the server's CA for it,
// and that user's password.
TMailAccount LoadDemoAccount(const std::string& dir, std::string& password);

}  // namespace rook::app
