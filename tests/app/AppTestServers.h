#pragma once
// The Dovecot of the application tests (started by the CTest fixture "appservers" with
// tests/fixtures/app-mailbox) and the rook-list program under test.
#include <string>

#include "app/MailSettings.h"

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

}  // namespace rook::test
