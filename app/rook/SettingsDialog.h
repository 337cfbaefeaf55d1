#pragma once
// Edits the accounts (name, server, security, port, user name, an extra trusted root
// certificate file, whether the password is kept in the desktop keyring, whether the listing
// downloads whole messages or headers only, how to log in: with a password by a method, or by
// signing in with an OAuth provider), how often new mail is checked and how Rook fits the
// desktop (tray, start at login, sound, the time limit of a check, the mail program). Saves to
// the settings file on OK (passwords and tokens are never part of it).
#include <QDialog>

#include <map>
#include <string>

#include "app/autoconfig/AccountDiscovery.h"
#include "app/shared/MailSettings.h"

class QCheckBox;
class QLabel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rook::app {

class TOAuthSignIns;

class TSettingsDialog : public QDialog {
public:
    // An empty settingsFile keeps the changes for this session only.
    TSettingsDialog(const TMailSettings& settings, std::string settingsFile,
                    QWidget* parent = nullptr);

    // Everything as edited so far.
    TMailSettings Settings() const;
    // The account on show, as edited so far.
    TMailAccount Account() const;
    void accept() override;
    // Where "Sign in…" and "Sign out" act; without it the buttons are hidden.
    void SetSignIns(TOAuthSignIns* signIns);

    // Passwords of the accounts added from an address in this dialog, by account name: the
    // trial login showed they work.
    const std::map<std::string, std::string>& TriedPasswords() const { return triedPasswords_; }

    // How "Add account…" searches for an address's settings.
    TDiscoveryOptions DiscoveryOptions;

    QComboBox* AccountBox;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QLineEdit* NameEdit;
    QLineEdit* HostEdit;
    QComboBox* SecurityBox;
    QSpinBox* PortEdit;
    QLineEdit* UserEdit;
    QLineEdit* RootCertEdit;
    QCheckBox* RememberPasswordBox;
    QComboBox* DownloadBox;        // whole messages / headers only
    QComboBox* AuthenticationBox;  // auto, password, apop or a SASL mechanism
    // Connects to the shown account's server and tells in TestResult what it offers (TLS
    // version, certificate, login methods, pipelining, what auto picks); nothing is logged in.
    QPushButton* TestButton;
    QLabel* TestResult;
    // How the account logs in: a password, or signing in with Google, Microsoft or another
    // OAuth provider (whose endpoints come from the settings file or account discovery).
    QComboBox* SignInBox;
    QLineEdit* ClientIdEdit;
    QLabel* SignInState;  // signed in as ..., or how to register a client id
    QPushButton* SignInButton;
    QPushButton* SignOutButton;
    QCheckBox* DefaultBox;
    QLabel* SecurityStateLabel;  // RFC 8314 §4.1: how the account's session is protected
    QCheckBox* CheckEveryBox;
    QSpinBox* CheckEveryEdit;
    // How Rook fits the desktop.
    QCheckBox* KeepInTrayBox;
    QCheckBox* StartAtLoginBox;
    QCheckBox* SoundBox;
    QSpinBox* CheckDeadlineEdit;
    QLineEdit* MailProgramEdit;

private:
    QWidget* DesktopGroup();
    void ShowAccount(int index);
    void StoreShownAccount();
    void AddAccount();
    void AddAccountFromAddress();
    void ShowSecurityState();
    void RemoveAccount();
    void SecurityChanged();
    void TestConnection();
    void SignInChanged();
    void ShowSignInState();
    void FitSignInState();
    // The width the sign-in state is laid out for before the dialog has its own.
    static constexpr int SignInStateWidth = 360;

    TMailSettings settings_;
    std::string settingsFile_;
    TOAuthSignIns* signIns_ = nullptr;
    int shown_ = -1;
    std::map<std::string, std::string> triedPasswords_;
};

}  // namespace rook::app
