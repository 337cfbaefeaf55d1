#pragma once
// Edits the account: host, port, user name and an extra trusted root certificate file. Saves
// to the settings file on OK (the password is not part of it).
#include <QDialog>

#include <string>

#include "app/MailSettings.h"

class QLineEdit;
class QSpinBox;

namespace rook::app {

class TSettingsDialog : public QDialog {
public:
    // An empty settingsFile keeps the changes for this session only.
    TSettingsDialog(const TMailAccount& account, std::string settingsFile,
                    QWidget* parent = nullptr);

    TMailAccount Account() const;
    void accept() override;

    QLineEdit* HostEdit;
    QSpinBox* PortEdit;
    QLineEdit* UserEdit;
    QLineEdit* RootCertEdit;

private:
    // What the dialog does not edit (the time limits) is kept from the account it was given.
    TMailAccount account_;
    std::string settingsFile_;
};

}  // namespace rook::app
