/*
 * Shows the account in a form and, on OK, checks and stores what was typed before the dialog may
 * close. The constructor fills the fields, Account() builds an account from them at any moment,
 * and accept() validates that account and saves it when a settings file was given. The caller uses
 * Account() again after exec() to take over the result.
 */
#include "app/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace rook::app {

TSettingsDialog::TSettingsDialog(const TMailAccount& account, std::string settingsFile,
                                 QWidget* parent)
    : QDialog(parent),
      HostEdit(new QLineEdit(QString::fromStdString(account.Host), this)),
      PortEdit(new QSpinBox(this)),
      UserEdit(new QLineEdit(QString::fromStdString(account.User), this)),
      RootCertEdit(new QLineEdit(QString::fromStdString(account.RootCertFile), this)),
      account_(account),
      settingsFile_(std::move(settingsFile)) {
    setWindowTitle(QStringLiteral("Mail account"));
    // The range comes first: a spin box starts with a maximum of 99 and would cut port 995 down to
    // it.
    PortEdit->setRange(1, 65535);
    PortEdit->setValue(account.Port);
    RootCertEdit->setPlaceholderText(QStringLiteral("optional: extra trusted CA (PEM)"));

    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Root certificate"));
        if (!file.isEmpty()) RootCertEdit->setText(file);
    });
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(RootCertEdit);
    certRow->addWidget(browse);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Server:"), HostEdit);
    form->addRow(QStringLiteral("Port:"), PortEdit);
    form->addRow(QStringLiteral("User name:"), UserEdit);
    form->addRow(QStringLiteral("Root certificate:"), certRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

TMailAccount TSettingsDialog::Account() const {
    TMailAccount account = account_;
    // Blanks at either end are dropped; blanks inside the name are still refused by CheckAccount.
    account.Host = HostEdit->text().trimmed().toStdString();
    account.Port = PortEdit->value();
    account.User = UserEdit->text().trimmed().toStdString();
    account.RootCertFile = RootCertEdit->text().trimmed().toStdString();
    return account;
}

void TSettingsDialog::accept() {
    const TMailAccount account = Account();
    try {
        if (!account.IsComplete()) throw ESettingsError("Server and user name are needed.");
        // SaveAccount makes the same checks as CheckAccount before it writes, so both branches
        // refuse the same values.
        if (settingsFile_.empty()) {
            CheckAccount(account);
        } else {
            SaveAccount(account, settingsFile_);
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
        // Returning without QDialog::accept keeps the dialog open with the typed text, so it can
        // be corrected.
        return;
    }
    QDialog::accept();
}

}  // namespace rook::app
