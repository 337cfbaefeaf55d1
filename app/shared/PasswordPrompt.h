#pragma once
// Asking the user for an account's password: the one prompt text, shown by the window's
// dialog and on the terminal.
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

// "Password for USER@HOST:"
std::string PasswordPrompt(const TMailAccount& account);

// Asks on the controlling terminal with echo off and gives the line typed (without its line
// end). Raises ESettingsError when the process has no terminal.
std::string AskPasswordOnTerminal(const TMailAccount& account);

}  // namespace rook::app
