/*
 * Builds the password prompt and asks for a password on /dev/tty, so redirected standard input and
 * output do not matter.
 */
#include "app/shared/PasswordPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace rook::app {

std::string PasswordPrompt(const TMailAccount& account) {
    return "Password for " + account.User + "@" + account.Host + ":";
}

std::string AskPasswordOnTerminal(const TMailAccount& account) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) throw ESettingsError("No terminal to ask for the password; use --password-file");
    const std::string prompt = PasswordPrompt(account) + " ";
    (void)!::write(tty, prompt.data(), prompt.size());
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        // Only ECHO goes, so line editing stays as the user had it. TCSAFLUSH also drops what was
        // typed before echo was off. The saved settings must be put back before returning, or the
        // shell would stay without echo.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n') password += c;
    if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

}  // namespace rook::app
