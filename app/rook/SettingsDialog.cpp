/*
 * Edits a copy of the mail settings, one account at a time. shown_ is the index of the account in
 * the fields, the same in AccountBox and in settings_.Accounts. ShowAccount() fills the fields
 * from the list, Account() reads them back, and StoreShownAccount() puts the result into the list
 * before another account is shown. Nothing reaches the caller's settings by itself: Settings()
 * builds the result from the list and the fields, and accept() checks or saves it before the
 * dialog closes.
 */
#include "app/rook/SettingsDialog.h"

#include <QApplication>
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

#include <algorithm>
#include "app/shared/MailboxListing.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "sasl/RkSASLLoginMethods.h"
#include "tls/RkSSLOpenSSL.h"

#include "app/autoconfig/ServerVerification.h"
#include "app/oauth/OAuthAccount.h"
#include "app/rook/AddAccountDialog.h"
#include "app/rook/OAuthSignIns.h"
#include "common/RkScopeExit.h"

namespace rook::app {

namespace {

// The entries of the sign-in box, with the provider each one stands for.
constexpr const char* SignInProviders[] = {"", "google", "microsoft", "custom"};

// The box entry for a stored provider: "microsoft" gives 2, while an empty or unknown name gives
// 0, the password entry. The bound of 4 is the length of SignInProviders and has to grow with it.
int SignInIndex(const TOAuthSettings& oauth) {
    for (int i = 1; i < 4; ++i) {
        if (oauth.Provider == SignInProviders[i]) return i;
    }
    return 0;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }
// Trims what was typed, so a space pasted with a server or user name does not get into the
// settings.
std::string Text(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

// "1 minute", "2 minutes".
void MinutesSuffix(QSpinBox* edit) {
    const auto update = [edit](int value) {
        edit->setSuffix(value == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    };
    // valueChanged comes only when the value changes, so the first suffix is set by hand.
    update(edit->value());
    QObject::connect(edit, &QSpinBox::valueChanged, edit, update);
}

}  // namespace

// Fills the boxes first, shows the default account and only then connects the signals of the
// account fields, so that the filling is not taken for an edit by the user.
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
      AuthenticationBox(new QComboBox(this)),
      TestButton(new QPushButton(QStringLiteral("Test connection"), this)),
      TestResult(new QLabel(this)),
      SignInBox(new QComboBox(this)),
      ClientIdEdit(new QLineEdit(this)),
      SignInState(new QLabel(this)),
      SignInButton(new QPushButton(QStringLiteral("Sign in…"), this)),
      SignOutButton(new QPushButton(QStringLiteral("Sign out"), this)),
      DefaultBox(new QCheckBox(QStringLiteral("Listed by the button"), this)),
      SecurityStateLabel(new QLabel(this)),
      CheckEveryBox(new QCheckBox(QStringLiteral("Check every"), this)),
      CheckEveryEdit(new QSpinBox(this)),
      KeepInTrayBox(new QCheckBox(
          QStringLiteral("Keep checking in the tray when the window is closed"), this)),
      StartAtLoginBox(new QCheckBox(QStringLiteral("Start Rook in the tray at login"), this)),
      SoundBox(new QCheckBox(QStringLiteral("Play a sound for new mail"), this)),
      CheckDeadlineEdit(new QSpinBox(this)),
      MailProgramEdit(new QLineEdit(this)),
      settings_(settings),
      settingsFile_(std::move(settingsFile)) {
    setWindowTitle(QStringLiteral("Mail accounts"));
    // The list is never empty from here on: the fields always have an account behind them, if only
    // a blank one.
    if (settings_.Accounts.empty()) settings_.Accounts.emplace_back();
    if (const TMailAccount* current = settings_.Default()) {
        // Writes down the name of the account Default() picks, so the choice no longer depends on
        // how it was found.
        settings_.DefaultAccount = current->Name;
    }

    // The code goes by position: 0 is TLS and 1 is STARTTLS here, and in DownloadBox 0 is whole
    // messages and 1 headers only. New entries belong at the end.
    SecurityBox->addItem(QStringLiteral("TLS (port 995)"));
    SecurityBox->addItem(QStringLiteral("STARTTLS (port 110, TLS required)"));
    DownloadBox->addItem(QStringLiteral("Whole messages"));
    DownloadBox->addItem(QStringLiteral("Headers only"));
    DownloadBox->setToolTip(QStringLiteral(
        "The list shows the same lines either way; headers only is much faster on a large "
        "mailbox when the server offers it (TOP)."));
    // The methods that log in with a password; the bearer-token ones need a sign-in.
    for (const char* method : {LoginMethodAuto, LoginMethodPassword, LoginMethodAPOP}) {
        // The entry's text is itself the stored value, which Account() reads back with
        // currentText(), so it must not be reworded or translated.
        AuthenticationBox->addItem(QString::fromLatin1(method));
    }
    for (const std::string& name : SASLMechanismNames()) {
        if (name != "OAUTHBEARER" && name != "XOAUTH2") AuthenticationBox->addItem(Text(name));
    }
    AuthenticationBox->setToolTip(QStringLiteral(
        "auto takes the strongest method the server offers and keeps it for the account; "
        "every method runs only inside TLS."));
    TestResult->setWordWrap(true);
    TestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(TestButton, &QPushButton::clicked, this, [this] { TestConnection(); });
    // These four entries stand in the order of SignInProviders; the position is all that joins
    // them.
    SignInBox->addItem(QStringLiteral("Password"));
    SignInBox->addItem(QStringLiteral("Sign in with Google"));
    SignInBox->addItem(QStringLiteral("Sign in with Microsoft"));
    SignInBox->addItem(QStringLiteral("Sign in with another OAuth provider"));
    ClientIdEdit->setPlaceholderText(QStringLiteral("the client id Rook is registered with"));
    SignInState->setWordWrap(true);
    SignInState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SignInButton->setVisible(false);
    SignOutButton->setVisible(false);
    // The range has to be set before a value: a spin box starts with 0 to 99 and would cut port
    // 995 down to 99.
    PortEdit->setRange(1, 65535);
    NameEdit->setPlaceholderText(QStringLiteral("optional when there is one account"));
    RootCertEdit->setPlaceholderText(QStringLiteral("optional: extra trusted CA (PEM)"));
    CheckEveryEdit->setRange(1, TMailSettings::MaxCheckEveryMinutes);
    MinutesSuffix(CheckEveryEdit);
    CheckEveryBox->setChecked(settings_.CheckEveryMinutes > 0);
    // A stored 0 means no periodic checks, which the number field cannot show as its range starts
    // at 1. The check box carries it instead, and 10 waits in the field for when the box is
    // ticked.
    CheckEveryEdit->setValue(settings_.CheckEveryMinutes > 0 ? settings_.CheckEveryMinutes : 10);
    // Set once by hand, because toggled reports later changes only.
    CheckEveryEdit->setEnabled(CheckEveryBox->isChecked());
    connect(CheckEveryBox, &QCheckBox::toggled, CheckEveryEdit, &QWidget::setEnabled);

    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Root certificate"));
        // The name is empty when the file dialog was cancelled; the path already entered then
        // stays.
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
    form->addRow(QStringLiteral("Authentication:"), AuthenticationBox);
    auto* signInRow = new QHBoxLayout;
    signInRow->addWidget(SignInButton);
    signInRow->addWidget(SignOutButton);
    signInRow->addStretch(1);
    form->addRow(QStringLiteral("Log in by:"), SignInBox);
    form->addRow(QStringLiteral("Client id:"), ClientIdEdit);
    form->addRow(SignInState);
    form->addRow(signInRow);
    form->addRow(RememberPasswordBox);
    form->addRow(DefaultBox);
    form->addRow(TestButton);
    form->addRow(TestResult);

    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(CheckEveryBox);
    checkRow->addWidget(CheckEveryEdit);
    checkRow->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so OK runs this class's own version, which can refuse and keep the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(accountGroup);
    layout->addLayout(checkRow);
    layout->addWidget(DesktopGroup());
    layout->addWidget(buttons);

    // One entry for each account, in the order of the list, so an index means the same in both.
    for (const TMailAccount& account : settings_.Accounts) {
        AccountBox->addItem(Text(account.IsComplete() ? account.DisplayName() : "(new account)"));
    }
    const TMailAccount* current = settings_.Default();
    // Default() points into the list, so the distance from its start is the index: the third
    // account gives 2.
    ShowAccount(static_cast<int>(current - settings_.Accounts.data()));
    AccountBox->setCurrentIndex(shown_);
    connect(AccountBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the box has no current entry, and equals shown_ when the fields
        // already show that account.
        if (index < 0 || index == shown_) return;
        // Has to come before ShowAccount(), which moves shown_ and overwrites the fields with the
        // next account.
        StoreShownAccount();
        ShowAccount(index);
    });
    connect(SecurityBox, &QComboBox::currentIndexChanged, this, [this] { SecurityChanged(); });
    connect(SignInBox, &QComboBox::currentIndexChanged, this, [this] { SignInChanged(); });
    // Waits until the id is complete rather than following each key: State() makes an account
    // object for every different client id it is asked about.
    connect(ClientIdEdit, &QLineEdit::editingFinished, this, [this] { ShowSignInState(); });
    connect(SignInButton, &QPushButton::clicked, this, [this] {
        // Signs in with the fields as they stand, saved or not.
        if (signIns_ != nullptr && signIns_->SignIn(Account(), this)) ShowSignInState();
    });
    connect(SignOutButton, &QPushButton::clicked, this, [this] {
        if (signIns_ != nullptr) signIns_->SignOut(Account(), this);
        ShowSignInState();
    });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddAccountFromAddress(); });
    connect(PortEdit, &QSpinBox::valueChanged, this, [this] { ShowSecurityState(); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveAccount(); });
}

// Fills the fields from the list, so edits not yet stored are lost; callers store them first.
// shown_ is set at the start because the signals of the fields lead to Account(), which reads it.
void TSettingsDialog::ShowAccount(int index) {
    shown_ = index;
    const TMailAccount& account = settings_.Accounts[index];
    // Otherwise SecurityChanged() would run with the fields half filled and could move the port of
    // the account shown before.
    const QSignalBlocker quiet(SecurityBox);
    NameEdit->setText(Text(account.Name));
    HostEdit->setText(Text(account.Host));
    SecurityBox->setCurrentIndex(account.Security == TSecurity::STARTTLS ? 1 : 0);
    PortEdit->setValue(account.Port);
    UserEdit->setText(Text(account.User));
    RootCertEdit->setText(Text(account.RootCertFile));
    RememberPasswordBox->setChecked(account.RememberPassword);
    DownloadBox->setCurrentIndex(account.Download == TDownload::HeadersOnly ? 1 : 0);
    const int method = AuthenticationBox->findText(Text(account.Authentication));
    // A method the box does not list is added to it, so that opening and saving the dialog does
    // not change the account's method.
    if (method < 0) {
        AuthenticationBox->addItem(Text(account.Authentication));
        AuthenticationBox->setCurrentIndex(AuthenticationBox->count() - 1);
    } else {
        AuthenticationBox->setCurrentIndex(method);
    }
    // The result of a test belongs to the account that was shown before.
    TestResult->clear();
    {
        // Otherwise SignInChanged() would fill a provider's server into an account that is only
        // being looked at.
        const QSignalBlocker quietSignIn(SignInBox);
        SignInBox->setCurrentIndex(SignInIndex(account.OAuth));
    }
    ClientIdEdit->setText(Text(account.OAuth.ClientId));
    ShowSignInState();
    DefaultBox->setChecked(settings_.Default() == &account);
    // The default account's box cannot be cleared, only ticked on another account, so there is
    // always one the button lists.
    DefaultBox->setEnabled(!DefaultBox->isChecked());
    RemoveButton->setEnabled(settings_.Accounts.size() > 1);
    // Needed even though a port change updates the text too: two accounts with the same port give
    // no signal.
    ShowSecurityState();
}

void TSettingsDialog::ShowSecurityState() {
    // shown_ is -1 while RemoveAccount() works, and Account() would then read outside the list.
    if (shown_ < 0) return;
    SecurityStateLabel->setText(Text(SecurityStateText(Account())));
}

// The shown account as the fields have it, as a new value; the list is not touched. An account
// must be shown, since shown_ is used as an index without a check.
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
    account.Authentication = AuthenticationBox->currentText().toStdString();
    // A box without a current entry gives -1, which counts as the password entry.
    account.OAuth.Provider = SignInProviders[std::max(0, SignInBox->currentIndex())];
    account.OAuth.ClientId = Text(ClientIdEdit);
    // The check box is hidden with OAuth but may still be ticked from before; there is no password
    // to remember then.
    if (account.OAuth.Enabled()) account.RememberPassword = false;
    return account;
}

// The dialog keeps only the pointer, so signIns has to stay alive as long as the dialog uses it.
// The state is shown again because the sign-in buttons appear only once there is something to sign
// in with.
void TSettingsDialog::SetSignIns(TOAuthSignIns* signIns) {
    signIns_ = signIns;
    ShowSignInState();
}

// A provider preset fills in its server where none is given yet.
void TSettingsDialog::SignInChanged() {
    const TOAuthProvider* preset =
        FindOAuthPreset(SignInProviders[std::max(0, SignInBox->currentIndex())]);
    if (preset != nullptr && HostEdit->text().trimmed().isEmpty()) {
        HostEdit->setText(Text(preset->Host));
        // Security goes before the port: changing it may run SecurityChanged(), which can move the
        // port, and the preset's port has to be the one that stays.
        SecurityBox->setCurrentIndex(0);
        PortEdit->setValue(preset->Port);
    }
    ShowSignInState();
}

// A wrapped label does not make the dialog taller by itself: its height follows its text.
void TSettingsDialog::FitSignInState() {
    // Before the layout has run the label may be far narrower than it will be, which would give
    // too great a height; SignInStateWidth is the least width reckoned with. A height of -1,
    // meaning none is known, becomes 0 below.
    const int height =
        SignInState->heightForWidth(std::max(SignInState->width(), SignInStateWidth));
    SignInState->setMinimumHeight(std::max(0, height));
}

// Matches the sign-in fields to the account as typed. It goes through what a sign-in needs in
// order, a client id, then the endpoints, then a server and user, and stops at the first one
// missing with a text that says so.
void TSettingsDialog::ShowSignInState() {
    const TMailAccount account = Account();
    const bool oauth = account.OAuth.Enabled();
    ClientIdEdit->setVisible(oauth);
    SignInState->setVisible(oauth);
    RememberPasswordBox->setVisible(!oauth);
    AuthenticationBox->setEnabled(!oauth);
    SignInButton->setVisible(oauth && signIns_ != nullptr);
    SignOutButton->setVisible(oauth && signIns_ != nullptr);
    // Runs at every return below, after the text is set, so the height fits whichever message was
    // chosen.
    const TRkScopeExit fit([this] { FitSignInState(); });
    if (!oauth) return;
    const TOAuthProvider provider = OAuthProviderFor(account);
    if (!provider.HasClientId()) {
        SignInState->setText(Text(MissingClientIdText(provider)));
        SignInButton->setEnabled(false);
        SignOutButton->setEnabled(false);
        return;
    }
    if (!provider.CanSignInWithBrowser()) {
        SignInState->setText(QStringLiteral(
            "The provider's endpoints (OAuthAuthorizationEndpoint, OAuthTokenEndpoint, OAuthScope) "
            "are not set; account discovery or the settings file gives them."));
        SignInButton->setEnabled(false);
        SignOutButton->setEnabled(false);
        return;
    }
    const bool complete = account.IsComplete();
    SignInButton->setEnabled(complete);
    // An incomplete account is not asked about, which also keeps TOAuthSignIns from making an
    // object for it.
    SignInState->setText(complete && signIns_ != nullptr ? signIns_->State(account)
                                                         : QStringLiteral("Not signed in"));
    // Tells signed in from signed out by the start of the text: "Not signed in" turns the button
    // off, "Signed in as ..." leaves it on. A change to the wording in TOAuthSignIns::State() has
    // to be followed here.
    SignOutButton->setEnabled(complete && signIns_ != nullptr &&
                              !SignInState->text().startsWith(QStringLiteral("Not")));
}

// Tries the account as typed, without storing it. Every failure, from a missing field to a refused
// connection, arrives as an exception and becomes the text of the result.
void TSettingsDialog::TestConnection() {
    const TMailAccount account = Account();
    QString text;
    try {
        CheckAccount(account);
        TestResult->setText(QStringLiteral("Connecting to %1…").arg(Text(account.Host)));
        // Lets the "Connecting" text be painted now; the probe runs within this handler, and the
        // window is not redrawn until it ends.
        QApplication::processEvents();
        // Declared before the client, so it is destroyed after it.
        TRkSSLIOHandlerSocketOpenSSL handler;
        TRkPOP3 client;
        const TServerProbe probe = ProbeServer(client, handler, account);
        QStringList methods;
        for (const std::string& m : probe.Methods) methods << Text(m);
        // All five values go into a single arg() call, which replaces the marks in one pass: a
        // "%3" inside a certificate's name stays as it is.
        text = QStringLiteral(
                   "%1, certificate: %2\nLogin methods: %3\nPipelining: %4\n"
                   "auto would use: %5")
                   .arg(Text(probe.TLSVersion), Text(probe.Certificate),
                        methods.isEmpty() ? QStringLiteral("none") : methods.join(", "),
                        probe.Pipelining ? QStringLiteral("yes") : QStringLiteral("no"),
                        probe.AutoMethod.empty() ? QStringLiteral("nothing Rook can use")
                                                 : Text(probe.AutoMethod));
    } catch (const std::exception& e) {
        text = QStringLiteral("Test failed: %1").arg(QString::fromUtf8(e.what()));
    }
    TestResult->setText(text);
}

void TSettingsDialog::StoreShownAccount() {
    // While an account is being removed nothing is shown, and there is nothing to keep.
    if (shown_ < 0) return;
    // Asked before the account is overwritten, because the default is kept by name. If the default
    // "Home" is renamed to "Work", DefaultAccount still says "Home", and the line below the
    // assignment moves it to "Work".
    const bool wasDefault = settings_.Default() == &settings_.Accounts[shown_];
    settings_.Accounts[shown_] = Account();
    if (wasDefault || DefaultBox->isChecked()) settings_.DefaultAccount = Account().Name;
    const TMailAccount& account = settings_.Accounts[shown_];
    // The name, server or user may have changed, and the entry's text is made from them.
    AccountBox->setItemText(shown_,
                            Text(account.IsComplete() ? account.DisplayName() : "(new account)"));
}

void TSettingsDialog::AddAccount() {
    StoreShownAccount();
    // The list grows before the box: selecting the new entry runs the handler of AccountBox, which
    // reads the account at that index. With two accounts there, the new one is index 2 in both.
    settings_.Accounts.emplace_back();
    AccountBox->addItem(QStringLiteral("(new account)"));
    AccountBox->setCurrentIndex(AccountBox->count() - 1);
}

// Starts from the address; entering the server by hand stays one click away there.
void TSettingsDialog::AddAccountFromAddress() {
    TAddAccountDialog dialog(DiscoveryOptions, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Only after the dialog was accepted, so cancelling leaves no blank account behind. From here
    // shown_ is the new account.
    AddAccount();
    if (dialog.Choice() == TAddAccountDialog::TChoice::ByHand) {
        // By hand, the values go into the fields alone, for the user to go on editing; they reach
        // the list when the account is stored like any other.
        UserEdit->setText(Text(dialog.Account().User));
        if (dialog.Account().IsComplete()) {
            HostEdit->setText(Text(dialog.Account().Host));
            SecurityBox->setCurrentIndex(dialog.Account().Security == TSecurity::STARTTLS ? 1 : 0);
            // After the security, whose change may move the port.
            PortEdit->setValue(dialog.Account().Port);
        }
        return;
    }
    TMailAccount account = dialog.Account();
    // The address serves as the name unless an account already goes by it; then the name is left
    // empty for the user to fill in.
    account.Name = settings_.Find(dialog.Address()) == nullptr ? dialog.Address() : "";
    // Several accounts each need a name: one that had none is called as it was shown.
    for (TMailAccount& other : settings_.Accounts) {
        if (other.Name.empty() && other.IsComplete()) other.Name = other.DisplayName();
    }
    // The list is written first and the fields are filled from it. Storing first would put the
    // blank fields over the account. The store that follows brings the entry's text and the
    // default up to date.
    settings_.Accounts[shown_] = account;
    ShowAccount(shown_);
    StoreShownAccount();
    // Kept by name, so an account without one has nothing to keep its password under.
    if (!account.Name.empty()) triedPasswords_[account.Name] = dialog.Password();
}

void TSettingsDialog::RemoveAccount() {
    if (settings_.Accounts.size() <= 1) return;
    // Has to be asked before the erase, which moves the accounts behind it to other places.
    const bool wasDefault = settings_.Default() == &settings_.Accounts[shown_];
    const int index = shown_;
    settings_.Accounts.erase(settings_.Accounts.begin() + index);
    // The first of those left takes over: with A and B, removing the default A makes B the
    // default.
    if (wasDefault) settings_.DefaultAccount = settings_.Accounts.front().Name;
    // Has to come before removeItem(), whose signal runs the handler of AccountBox. With -1,
    // StoreShownAccount() does nothing; with the old index it would write the removed account's
    // fields over the one that took its place.
    shown_ = -1;
    AccountBox->removeItem(index);
    // The signal may have shown this account already; the call makes sure of it even if the box
    // sent none.
    ShowAccount(AccountBox->currentIndex());
}

// Moving between the standard ports follows the security; a port of the user's own stays.
void TSettingsDialog::SecurityChanged() {
    const TSecurity security =
        SecurityBox->currentIndex() == 1 ? TSecurity::STARTTLS : TSecurity::TLS;
    const TSecurity other = security == TSecurity::TLS ? TSecurity::STARTTLS : TSecurity::TLS;
    // From TLS to STARTTLS, 995 becomes 110, while a port such as 1995 matches neither and is left
    // alone.
    if (PortEdit->value() == StandardPort(other)) PortEdit->setValue(StandardPort(security));
    // A port that stayed sends no signal, so the text is brought up to date here.
    ShowSecurityState();
}

// Sets up the fields that belong to the program rather than to one account. They are filled only
// here, once, and read only by Settings(), so changing the shown account does not affect them.
QWidget* TSettingsDialog::DesktopGroup() {
    KeepInTrayBox->setChecked(settings_.KeepInTray);
    StartAtLoginBox->setChecked(settings_.StartAtLogin);
    SoundBox->setChecked(settings_.NotificationSound);
    // Before setValue() below, which would otherwise cut a longer limit to the field's first
    // range.
    CheckDeadlineEdit->setRange(1, TMailSettings::MaxCheckDeadlineMinutes);
    MinutesSuffix(CheckDeadlineEdit);
    CheckDeadlineEdit->setValue(settings_.CheckDeadlineMinutes);
    MailProgramEdit->setText(Text(settings_.MailProgram));
    MailProgramEdit->setPlaceholderText(QStringLiteral("the desktop's mail program"));
    auto* group = new QGroupBox(QStringLiteral("Desktop"), this);
    auto* form = new QFormLayout(group);
    form->addRow(KeepInTrayBox);
    form->addRow(StartAtLoginBox);
    form->addRow(SoundBox);
    form->addRow(QStringLiteral("A check may take:"), CheckDeadlineEdit);
    form->addRow(QStringLiteral("Mail program:"), MailProgramEdit);
    return group;
}

// The settings as they would be saved, with the shown account's fields laid over a copy of the
// list. The dialog's own state does not change, so this can be called at any time while an account
// is shown.
TMailSettings TSettingsDialog::Settings() const {
    TMailSettings settings = settings_;
    settings.Accounts[shown_] = Account();
    // Compares within settings_, not the copy: there the default is still found under its old
    // name, even if the field has a new one.
    if (settings_.Default() == &settings_.Accounts[shown_] || DefaultBox->isChecked()) {
        settings.DefaultAccount = settings.Accounts[shown_].Name;
    }
    // Turns an unticked box back into the stored 0, whatever number the field holds.
    settings.CheckEveryMinutes = CheckEveryBox->isChecked() ? CheckEveryEdit->value() : 0;
    settings.KeepInTray = KeepInTrayBox->isChecked();
    settings.StartAtLogin = StartAtLoginBox->isChecked();
    settings.NotificationSound = SoundBox->isChecked();
    settings.CheckDeadlineMinutes = CheckDeadlineEdit->value();
    settings.MailProgram = Text(MailProgramEdit);
    return settings;
}

// Closes the dialog only if the settings pass. On a failure the message is shown and the fields
// stay as they were, so the user can correct them and press OK again.
void TSettingsDialog::accept() {
    const TMailSettings settings = Settings();
    try {
        for (const TMailAccount& account : settings.Accounts) {
            if (!account.IsComplete()) {
                // Thrown to the catch below, so it is shown in the same way as a failed check or
                // save. A new account left blank stops OK here until it is filled in or removed.
                throw ESettingsError("Server and user name are needed for every account.");
            }
        }
        // Without a settings file the settings are only checked, and the caller takes them from
        // Settings().
        if (settingsFile_.empty()) {
            CheckSettings(settings);
        } else {
            SaveSettings(settings, settingsFile_);
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
        return;
    }
    // Reached only after a check or save that did not throw, so an accepted dialog means that the
    // settings passed.
    QDialog::accept();
}

}  // namespace rook::app
