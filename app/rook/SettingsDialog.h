#pragma once
// Edits the accounts (name, server, security, port, user name, an extra trusted root
// certificate file, whether the password is kept in the desktop keyring, whether the listing
// downloads whole messages or headers only) and how often new
// mail is checked. Saves to the settings file on OK (passwords are never part of it).
#include <QDialog>

#include <map>
#include <string>

#include "app/autoconfig/AccountDiscovery.h"
#include "app/shared/MailSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rook::app {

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
    QComboBox* DownloadBox;  // whole messages / headers only
    QCheckBox* DefaultBox;
    QLabel* SecurityStateLabel;  // RFC 8314 §4.1: how the account's session is protected
    QCheckBox* CheckEveryBox;
    QSpinBox* CheckEveryEdit;

private:
    void ShowAccount(int index);
    void StoreShownAccount();
    void AddAccount();
    void AddAccountFromAddress();
    void ShowSecurityState();
    void RemoveAccount();
    void SecurityChanged();

    TMailSettings settings_;
    std::string settingsFile_;
    int shown_ = -1;
    std::map<std::string, std::string> triedPasswords_;
};

}  // namespace rook::app
