#pragma once
// The main window: a button that lists the mailbox into the list box beside it.
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

#include "app/MailSettings.h"

namespace rook {
class TRkMessage;
class TRkPOP3;
class TRkSSLIOHandlerSocketOpenSSL;
}  // namespace rook

namespace rook::app {

// The account in use and the password the user gave for this session (memory only).
class TMailSession {
public:
    const TMailAccount& Account() const { return account_; }
    void SetAccount(const TMailAccount& account) { account_ = account; }
    const std::string& Password() const { return password_; }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void ForgetPassword();
    // Settings come from this file and are saved there; empty for a fixed account (the demo).
    const std::string& SettingsFile() const { return settingsFile_; }
    void SetSettingsFile(std::string path) { settingsFile_ = std::move(path); }

private:
    TMailAccount account_;
    std::string password_;
    std::string settingsFile_;
};

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QListWidget* ListBox1;
    std::unique_ptr<TRkSSLIOHandlerSocketOpenSSL> RkSSLIOHandlerSocketOpenSSL1;
    std::unique_ptr<TRkPOP3> RkPOP31;
    std::unique_ptr<TRkMessage> RkMessage1;

    // The listing command. Asks for the settings when host or user name are missing and for
    // the password when the session has none.
    void Button1Click(QObject* Sender);

    TMailSession& Session() { return session_; }
    // Opens the settings dialog; false when the user cancelled.
    bool EditSettings();

private:
    bool AskPassword();

    TMailSession session_;
};

}  // namespace rook::app
