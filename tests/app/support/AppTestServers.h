#pragma once
// The Dovecot of the application tests (started by the CTest fixture "appservers" with
// tests/fixtures/app-mailbox) and the rook-list program under test.
#include <string>
#include <vector>

#include "app/shared/MailSettings.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ScriptedPop3Server.h"

namespace rook::test {

// The account of user on the application test server over implicit TLS, trusting its CA.
rook::app::TMailAccount AppAccount(const std::string& user);
// The same account over STLS on the plain port (TLS required); strictHost uses the address
// where the server refuses a login before TLS.
rook::app::TMailAccount AppStartTLSAccount(const std::string& user, bool strictHost = false);
std::string AppPassword(const std::string& user);
// A STARTTLS account of user "rook" at a test's own server (a scripted one).
rook::app::TMailAccount StartTLSAccountAt(const std::string& host, int port);
// The Maildir of user on the application test server (messages may be added and removed).
std::string AppMaildir(const std::string& user);
// The directory the server was started in (its servers.env lives there).
std::string AppServerDir();
// Path of the rook-list program.
std::string RookListProgram();

// A plain session with a scripted server, logged in: for what the application does on an
// open session, with the whole transcript to look at.
struct TScriptedSession {
    TScriptedPop3Server server;
    TRkPOP3 client;
    TRkMessage message;
    explicit TScriptedSession(std::vector<TScriptStep> steps) : server(std::move(steps)) {
        client.SetHost(server.Host());
        client.SetPort(server.Port());
        client.SetUsername("rook");
        client.SetPassword("secret");
        client.SetAutoLogin(true);
        client.SetReadTimeout(5000);
        client.OpenConnection();
    }
};

}  // namespace rook::test
