#pragma once
// The main window: a button that lists the mailbox into the list box beside it.
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/shared/InterruptibleIOHandler.h"
#include "app/rook/Keyring.h"
#include "app/shared/MailSettings.h"

namespace rook {
class TRkMessage;
class TRkPOP3;
}  // namespace rook

namespace rook::app {

// The settings in use and the passwords the user gave in this session (memory only), by
// account.
class TMailSession {
public:
    const TMailSettings& Settings() const { return settings_; }
    void SetSettings(const TMailSettings& settings);
    // The default account (an empty one when none is configured).
    const TMailAccount& Account() const;
    // Makes account the default one, replacing the default's values.
    void SetAccount(const TMailAccount& account);
    // The password of the default account, or of account.
    const std::string& Password() const { return PasswordOf(Account()); }
    const std::string& PasswordOf(const TMailAccount& account) const;
    void SetPassword(std::string password) { SetPasswordOf(Account(), std::move(password)); }
    void SetPasswordOf(const TMailAccount& account, std::string password);
    void ForgetPassword() { ForgetPasswordOf(Account()); }
    void ForgetPasswordOf(const TMailAccount& account);
    // Settings come from this file and are saved there; empty for a fixed account (the demo).
    const std::string& SettingsFile() const { return settingsFile_; }
    void SetSettingsFile(std::string path) { settingsFile_ = std::move(path); }

private:
    TMailSettings settings_;
    // Keyed by user, host and port, so that renaming an account keeps its password.
    std::map<std::string, std::string> passwords_;
    std::string settingsFile_;
};

class TForm1 : public QWidget {
public:
    // Shortest time between two scrolls of the list to its newest line during a listing.
    static constexpr int FollowIntervalMs = 100;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QListWidget* ListBox1;
    std::unique_ptr<TInterruptibleSSLIOHandler> RkSSLIOHandlerSocketOpenSSL1;
    std::unique_ptr<TRkPOP3> RkPOP31;
    std::unique_ptr<TRkMessage> RkMessage1;

    // The listing command. Asks for the settings when host or user name are missing and for
    // the password when the session has none. Closing the window during the listing cancels
    // it and closes the connection.
    void Button1Click(QObject* Sender);
    bool Listing() const { return listingDepth_ > 0; }

    TMailSession& Session() { return session_; }
    // Opens the settings dialog; false when the user cancelled.
    bool EditSettings();
    // Makes the password of account known to the session: from memory, else from the keyring
    // when the account keeps it there, else (mayAsk) from the user. False when there is none.
    bool ObtainPassword(const TMailAccount& account, bool mayAsk);
    // The server refused the password: it is forgotten here and in the keyring.
    void PasswordRefused(const TMailAccount& account);
    TKeyring& Keyring() { return keyring_; }

    // The settings changed (in the dialog): the checker picks them up.
    std::function<void()> OnSettingsChanged;
    // A press starts a listing (a running background check gives way).
    std::function<void()> OnListingStarts;
    // Decides what closing the window does: true keeps the program running (in the tray).
    std::function<bool()> OnCloseKeepsRunning;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool AskPassword(const TMailAccount& account);
    void PasswordAccepted(const TMailAccount& account);
    void ShowContextMenu(const QPoint& position);

    TMailSession session_;
    TKeyring keyring_;
    // Keyring entries known to hold the session's password (read from there, or written).
    std::set<QString> inKeyring_;
    int listingDepth_ = 0;
};

}  // namespace rook::app
