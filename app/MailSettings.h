#pragma once
// The account the mailbox listing uses: host, user name, port, an optional extra trusted root
// certificate and the time limits, kept in the user's configuration file. The password is never part of it:
// it is asked for when needed and kept in memory only.
#include <string>

#include "common/RkException.h"

namespace rook::app {

RK_DECLARE_EXCEPTION(ESettingsError, ERkException);

struct TMailAccount {
    static constexpr int DefaultPort = 995;
    static constexpr int DefaultConnectTimeout = 15000;
    static constexpr int DefaultReadTimeout = 30000;
    // The longest time limit a setting may give: one hour.
    static constexpr int MaxTimeout = 3600000;

    std::string Host;
    std::string User;
    int Port = DefaultPort;
    std::string RootCertFile;  // extra trusted root certificates (PEM); empty for none
    // Milliseconds. The connect limit bounds the TCP connect; the read limit bounds every wait
    // for the server, and also a whole line, reply or TLS handshake, so that a server that
    // sends a byte now and then cannot hold the listing either.
    int ConnectTimeout = DefaultConnectTimeout;
    int ReadTimeout = DefaultReadTimeout;

    // Host and user name are known.
    bool IsComplete() const { return !Host.empty() && !User.empty(); }
};

// $XDG_CONFIG_HOME/rook/mailcheck.conf, or ~/.config/rook/mailcheck.conf.
std::string SettingsFilePath();

// Reads Key=Value lines (Host, User, Port, RootCertFile, and ConnectTimeout and ReadTimeout in
// seconds; '#' starts a comment; other keys are ignored). A missing file gives an empty account; a bad value raises ESettingsError naming
// the file and the line.
TMailAccount LoadAccount(const std::string& path);

// Checks the account and writes it atomically with mode 0600, creating the directory (0700).
// Raises ESettingsError for an invalid value or when the file can not be written.
void SaveAccount(const TMailAccount& account, const std::string& path);

// Raises ESettingsError when a value would be unusable or unsafe: a host or user name with
// blanks or control characters, a port outside 1..65535, a certificate file that is missing, a
// time limit that is not positive or longer than MaxTimeout.
void CheckAccount(const TMailAccount& account);

// A time limit given in seconds ("30", "0.5") as milliseconds: positive and at most
// TMailAccount::MaxTimeout; false otherwise.
bool TrySecondsToTimeout(const std::string& text, int& milliseconds);

// The demo mailbox served by the project's own test server started in directory dir: reads
// dir/servers.env and gives the account of its fixture user, trusting the server's CA for it,
// and that user's password.
TMailAccount LoadDemoAccount(const std::string& dir, std::string& password);

}  // namespace rook::app
