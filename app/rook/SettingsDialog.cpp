#include "app/rook/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/autoconfig/ServerVerification.h"
#include "app/rook/AddAccountDialog.h"

namespace rook::app {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Text(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

TSettingsDialog::TSettingsDialog(const TMailSettings& settings, std::string settingsFile,
                                 QWidget* parent)
    : QDialog(parent),
      AccountBox(new QComboBox(this)),
      AddButton(new QPushButton(QStringLiteral("Add account…"), this)),
      RemoveButton(new QPushButton(QStringLiteral("Remove"), this)),
      NameEdit(new QLineEdit(this)),
      HostEdit(new QLineEdit(this)),
      SecurityBox(new QComboBox(this)),
      PortEdit(new QSpinBox(this)),
      UserEdit(new QLineEdit(this)),
      RootCertEdit(new QLineEdit(this)),
      RememberPasswordBox(
          new QCheckBox(QStringLiteral("Remember the password in the desktop keyring"), this)),
      DownloadBox(new QComboBox(this)),
      DefaultBox(new QCheckBox(QStringLiteral("Listed by the button"), this)),
      SecurityStateLabel(new QLabel(this)),
      CheckEveryBox(new QCheckBox(QStringLiteral("Check every"), this)),
      CheckEveryEdit(new QSpinBox(this)),
      settings_(settings),
      settingsFile_(std::move(settingsFile)) {
    setWindowTitle(QStringLiteral("Mail accounts"));
    if (settings_.Accounts.empty()) settings_.Accounts.emplace_back();
    if (const TMailAccount* current = settings_.Default()) {
        settings_.DefaultAccount = current->Name;
    }

    SecurityBox->addItem(QStringLiteral("TLS (port 995)"));
    SecurityBox->addItem(QStringLiteral("STARTTLS (port 110, TLS required)"));
    DownloadBox->addItem(QStringLiteral("Whole messages"));
    DownloadBox->addItem(QStringLiteral("Headers only"));
    DownloadBox->setToolTip(QStringLiteral(
        "The list shows the same lines either way; headers only is much faster on a large "
        "mailbox when the server offers it (TOP)."));
    PortEdit->setRange(1, 65535);
    NameEdit->setPlaceholderText(QStringLiteral("optional when there is one account"));
    RootCertEdit->setPlaceholderText(QStringLiteral("optional: extra trusted CA (PEM)"));
    CheckEveryEdit->setRange(1, TMailSettings::MaxCheckEveryMinutes);
    CheckEveryEdit->setSuffix(QStringLiteral(" minutes"));
    CheckEveryBox->setChecked(settings_.CheckEveryMinutes > 0);
    CheckEveryEdit->setValue(settings_.CheckEveryMinutes > 0 ? settings_.CheckEveryMinutes : 10);
    CheckEveryEdit->setEnabled(CheckEveryBox->isChecked());
    connect(CheckEveryBox, &QCheckBox::toggled, CheckEveryEdit, &QWidget::setEnabled);

    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Root certificate"));
        if (!file.isEmpty()) RootCertEdit->setText(file);
    });
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(RootCertEdit);
    certRow->addWidget(browse);
    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(AccountBox, 1);
    accountRow->addWidget(AddButton);
    accountRow->addWidget(RemoveButton);

    auto* accountGroup = new QGroupBox(QStringLiteral("Account"), this);
    auto* form = new QFormLayout(accountGroup);
    form->addRow(accountRow);
    form->addRow(QStringLiteral("Name:"), NameEdit);
    form->addRow(QStringLiteral("Server:"), HostEdit);
    form->addRow(QStringLiteral("Security:"), SecurityBox);
    form->addRow(QStringLiteral("Port:"), PortEdit);
    form->addRow(QStringLiteral("Protection:"), SecurityStateLabel);
    form->addRow(QStringLiteral("User name:"), UserEdit);
    form->addRow(QStringLiteral("Root certificate:"), certRow);
    form->addRow(QStringLiteral("Download:"), DownloadBox);
    form->addRow(RememberPasswordBox);
    form->addRow(DefaultBox);

    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(CheckEveryBox);
    checkRow->addWidget(CheckEveryEdit);
    checkRow->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(accountGroup);
    layout->addLayout(checkRow);
    layout->addWidget(buttons);

    for (const TMailAccount& account : settings_.Accounts) {
        AccountBox->addItem(Text(account.IsComplete() ? account.DisplayName() : "(new account)"));
    }
    const TMailAccount* current = settings_.Default();
    ShowAccount(static_cast<int>(current - settings_.Accounts.data()));
    AccountBox->setCurrentIndex(shown_);
    connect(AccountBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index == shown_) return;
        StoreShownAccount();
        ShowAccount(index);
    });
    connect(SecurityBox, &QComboBox::currentIndexChanged, this, [this] { SecurityChanged(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddAccountFromAddress(); });
    connect(PortEdit, &QSpinBox::valueChanged, this, [this] { ShowSecurityState(); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveAccount(); });
}

void TSettingsDialog::ShowAccount(int index) {
    shown_ = index;
    const TMailAccount& account = settings_.Accounts[index];
    const QSignalBlocker quiet(SecurityBox);
    NameEdit->setText(Text(account.Name));
    HostEdit->setText(Text(account.Host));
    SecurityBox->setCurrentIndex(account.Security == TSecurity::STARTTLS ? 1 : 0);
    PortEdit->setValue(account.Port);
    UserEdit->setText(Text(account.User));
    RootCertEdit->setText(Text(account.RootCertFile));
    RememberPasswordBox->setChecked(account.RememberPassword);
    DownloadBox->setCurrentIndex(account.Download == TDownload::HeadersOnly ? 1 : 0);
    DefaultBox->setChecked(settings_.Default() == &account);
    DefaultBox->setEnabled(!DefaultBox->isChecked());
    RemoveButton->setEnabled(settings_.Accounts.size() > 1);
    ShowSecurityState();
}

void TSettingsDialog::ShowSecurityState() {
    if (shown_ < 0) return;
    SecurityStateLabel->setText(Text(SecurityStateText(Account())));
}

TMailAccount TSettingsDialog::Account() const {
    // What the dialog does not edit (the time limits) stays as the account had it.
    TMailAccount account = settings_.Accounts[shown_];
    account.Name = Text(NameEdit);
    account.Host = Text(HostEdit);
    account.Security = SecurityBox->currentIndex() == 1 ? TSecurity::STARTTLS : TSecurity::TLS;
    account.Port = PortEdit->value();
    account.User = Text(UserEdit);
    account.RootCertFile = Text(RootCertEdit);
    account.RememberPassword = RememberPasswordBox->isChecked();
    account.Download =
        DownloadBox->currentIndex() == 1 ? TDownload::HeadersOnly : TDownload::WholeMessages;
    return account;
}

void TSettingsDialog::StoreShownAccount() {
    const bool wasDefault = settings_.Default() == &settings_.Accounts[shown_];
    settings_.Accounts[shown_] = Account();
    if (wasDefault || DefaultBox->isChecked()) settings_.DefaultAccount = Account().Name;
    const TMailAccount& account = settings_.Accounts[shown_];
    AccountBox->setItemText(shown_,
                            Text(account.IsComplete() ? account.DisplayName() : "(new account)"));
}

void TSettingsDialog::AddAccount() {
    StoreShownAccount();
    settings_.Accounts.emplace_back();
    AccountBox->addItem(QStringLiteral("(new account)"));
    AccountBox->setCurrentIndex(AccountBox->count() - 1);
}

// Starts from the address; entering the server by hand stays one click away there.
void TSettingsDialog::AddAccountFromAddress() {
    TAddAccountDialog dialog(DiscoveryOptions, this);
    if (dialog.exec() != QDialog::Accepted) return;
    AddAccount();
    if (dialog.Choice() == TAddAccountDialog::TChoice::ByHand) {
        UserEdit->setText(Text(dialog.Account().User));
        if (dialog.Account().IsComplete()) {
            HostEdit->setText(Text(dialog.Account().Host));
            SecurityBox->setCurrentIndex(dialog.Account().Security == TSecurity::STARTTLS ? 1 : 0);
            PortEdit->setValue(dialog.Account().Port);
        }
        return;
    }
    TMailAccount account = dialog.Account();
    account.Name = settings_.Find(dialog.Address()) == nullptr ? dialog.Address() : "";
    // Several accounts each need a name: one that had none is called as it was shown.
    for (TMailAccount& other : settings_.Accounts) {
        if (other.Name.empty() && other.IsComplete()) other.Name = other.DisplayName();
    }
    settings_.Accounts[shown_] = account;
    ShowAccount(shown_);
    StoreShownAccount();
    if (!account.Name.empty()) triedPasswords_[account.Name] = dialog.Password();
}

void TSettingsDialog::RemoveAccount() {
    if (settings_.Accounts.size() <= 1) return;
    const bool wasDefault = settings_.Default() == &settings_.Accounts[shown_];
    const int index = shown_;
    settings_.Accounts.erase(settings_.Accounts.begin() + index);
    if (wasDefault) settings_.DefaultAccount = settings_.Accounts.front().Name;
    shown_ = -1;
    AccountBox->removeItem(index);
    ShowAccount(AccountBox->currentIndex());
}

// Moving between the standard ports follows the security; a port of the user's own stays.
void TSettingsDialog::SecurityChanged() {
    const TSecurity security =
        SecurityBox->currentIndex() == 1 ? TSecurity::STARTTLS : TSecurity::TLS;
    const TSecurity other = security == TSecurity::TLS ? TSecurity::STARTTLS : TSecurity::TLS;
    if (PortEdit->value() == StandardPort(other)) PortEdit->setValue(StandardPort(security));
    ShowSecurityState();
}

TMailSettings TSettingsDialog::Settings() const {
    TMailSettings settings = settings_;
    settings.Accounts[shown_] = Account();
    if (settings_.Default() == &settings_.Accounts[shown_] || DefaultBox->isChecked()) {
        settings.DefaultAccount = settings.Accounts[shown_].Name;
    }
    settings.CheckEveryMinutes = CheckEveryBox->isChecked() ? CheckEveryEdit->value() : 0;
    return settings;
}

void TSettingsDialog::accept() {
    const TMailSettings settings = Settings();
    try {
        for (const TMailAccount& account : settings.Accounts) {
            if (!account.IsComplete()) {
                throw ESettingsError("Server and user name are needed for every account.");
            }
        }
        if (settingsFile_.empty()) {
            CheckSettings(settings);
        } else {
            SaveSettings(settings, settingsFile_);
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
        return;
    }
    QDialog::accept();
}

}  // namespace rook::app
