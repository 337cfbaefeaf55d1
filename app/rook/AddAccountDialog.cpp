/*
 * Finds the mail server for an address, tries to log in with the typed password and offers the
 * result as a new account. A search runs from Find to Found, which shows the first server and
 * either stops there or starts a trial login on a worker thread. The worker ends by queuing
 * Verified to the dialog's thread, where the outcome is shown and the settings become usable. The
 * inputs stay disabled from Find until one of these ends, so servers_, address_ and password_ keep
 * belonging to the same search. OfferFirstAccount runs the dialog and stores an accepted account.
 */
#include "app/rook/AddAccountDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/rook/Credentials.h"
#include "app/rook/MailSession.h"

namespace rook::app {

namespace {

QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// The host with the part outside the address's domain in bold.
QString HostHtml(const std::string& host, const std::string& addressDomain) {
    // The result is taken as a tail of host and cut off by length: with "example.net" for
    // "mail.example.net", "mail." stays plain and "example.net" turns bold.
    const std::string foreign = ForeignServerDomain(host, addressDomain);
    if (foreign.empty()) return Html(host);
    const std::string head = host.substr(0, host.size() - foreign.size());
    return Html(head) + "<b>" + Html(foreign) + "</b>";
}

std::string MethodsText(const TFoundServer& server) {
    std::string text;
    for (const TLoginMethod method : server.Methods) {
        text += text.empty() ? "" : ", ";
        text += method == TLoginMethod::OAuth2              ? "sign-in with the provider (OAuth2)"
                : method == TLoginMethod::EncryptedPassword ? "password, challenge-response"
                                                            : "password";
    }
    return text;
}

}  // namespace

// Connects the buttons and leaves UseButton disabled, since there is nothing to accept before a
// search has succeeded.
TAddAccountDialog::TAddAccountDialog(TDiscoveryOptions options, QWidget* parent)
    : QDialog(parent),
      AddressEdit(new QLineEdit(this)),
      PasswordEdit(new QLineEdit(this)),
      DatabaseBox(new QCheckBox(QStringLiteral("Also ask the public database of providers"), this)),
      FindButton(new QPushButton(QStringLiteral("Find settings"), this)),
      ManualButton(new QPushButton(QStringLiteral("Enter the server by hand…"), this)),
      UseButton(new QPushButton(QStringLiteral("Use these settings"), this)),
      ResultLabel(new QLabel(this)),
      StatusLabel(new QLabel(this)),
      options_(std::move(options)) {
    setWindowTitle(QStringLiteral("Add account"));
    AddressEdit->setPlaceholderText(QStringLiteral("name@example.org"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The parameter has been moved from by now, so the value must come from options_.
    DatabaseBox->setChecked(options_.UseDatabase);
    DatabaseBox->setToolTip(QStringLiteral(
        "Only the address's domain is sent there, never the address or the password."));
    ResultLabel->setTextFormat(Qt::RichText);
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Status texts are parsed as HTML, so text from servers or the user has to pass through Html
    // first.
    StatusLabel->setTextFormat(Qt::RichText);
    setMinimumWidth(520);
    UseButton->setEnabled(false);
    FindButton->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("E-mail address:"), AddressEdit);
    form->addRow(QStringLiteral("Password:"), PasswordEdit);
    form->addRow(DatabaseBox);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(FindButton, QDialogButtonBox::ActionRole);
    buttons->addButton(ManualButton, QDialogButtonBox::ResetRole);
    buttons->addButton(UseButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(ResultLabel);
    layout->addWidget(StatusLabel);
    layout->addWidget(buttons);

    connect(FindButton, &QPushButton::clicked, this, [this] { Find(); });
    connect(ManualButton, &QPushButton::clicked, this, [this] {
        // Set before the dialog closes, because the caller reads the choice as soon as exec
        // returns.
        choice_ = TChoice::ByHand;
        QDialog::accept();
    });
    connect(UseButton, &QPushButton::clicked, this, [this] {
        choice_ = TChoice::Found;
        QDialog::accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// A std::thread destroyed while joinable ends the program, and the worker still uses this dialog
// as the target of its queued call. Joining may block until the trial ends; a call queued by then
// is dropped by Qt along with the dialog.
TAddAccountDialog::~TAddAccountDialog() { JoinTrial(); }

bool TAddAccountDialog::Busy() const {
    return (discovery_ && discovery_->Running()) || trialRunning_;
}

// Does nothing when no trial was started or it was already joined, so callers need not check
// first.
void TAddAccountDialog::JoinTrial() {
    if (trial_.joinable()) trial_.join();
}

void TAddAccountDialog::SetInputEnabled(bool enabled) {
    AddressEdit->setEnabled(enabled);
    PasswordEdit->setEnabled(enabled);
    DatabaseBox->setEnabled(enabled);
    FindButton->setEnabled(enabled);
}

// Long messages wrap: the dialog grows to show them whole.
void TAddAccountDialog::ShowStatus(const QString& text) {
    StatusLabel->setText(text);
    // Setting the text only schedules a new layout; activating it now lets adjustSize work with
    // the new size.
    layout()->activate();
    adjustSize();
}

void TAddAccountDialog::Find() {
    address_ = AddressEdit->text().trimmed().toStdString();
    // Unlike the address, the password is not trimmed, as blanks at its ends may belong to it.
    password_ = PasswordEdit->text().toStdString();
    account_ = TMailAccount();
    account_.User = address_;
    // Results of an earlier search are dropped first, so that a failed search cannot leave them
    // open to acceptance.
    servers_.clear();
    UseButton->setEnabled(false);
    ResultLabel->clear();
    SetInputEnabled(false);
    ShowStatus(QStringLiteral("Looking for the settings of ") + Html(AddressDomain(address_)) +
               "…");
    // The check box changes a copy, for this search only.
    TDiscoveryOptions options = options_;
    options.UseDatabase = DatabaseBox->isChecked();
    discovery_ = std::make_unique<TAccountDiscovery>(options);
    discovery_->Start(address_, [this](const TDiscoveryResult& result) { Found(result); });
}

// Ends in one of three ways: nothing found, with the inputs open again; a first server that takes
// no password, usable without a trial; or a trial login, with the inputs still locked until
// Verified.
void TAddAccountDialog::Found(const TDiscoveryResult& result) {
    if (!result.Found()) {
        SetInputEnabled(true);
        // Escaping comes before the line breaks are replaced; the other way round, the tags would
        // show as text.
        ShowStatus(Html(result.Message).replace('\n', "<br>"));
        return;
    }
    servers_ = result.Servers;
    ShowServer(servers_.front(), "");
    // Provisional: Verified replaces it when the trial settles on a server.
    account_ = AccountFor(servers_.front(), options_.CAFile);
    if (!TakesPassword(servers_.front())) {
        SetInputEnabled(true);
        ShowStatus(QStringLiteral(
            "This provider signs in on its own page (OAuth2), not with a password: use "
            "these settings, then sign in from the account settings."));
        UseButton->setEnabled(true);
        return;
    }
    ShowStatus(
        QStringLiteral("Trying the server: connecting, checking its certificate, logging in…"));
    // Carries just the root certificates and the timeouts for the trial; servers and password are
    // passed beside it.
    TMailAccount limits;
    limits.RootCertFile = options_.CAFile;
    limits.ConnectTimeout = TrialConnectTimeout;
    limits.ReadTimeout = TrialReadTimeout;
    // Assigning to a std::thread that is still joinable would end the program.
    JoinTrial();
    trialRunning_ = true;
    // The worker gets its own copies of the servers and the password, so it reads no members or
    // widgets while the dialog goes on running.
    trial_ = std::thread([this, servers = servers_, limits, password = password_] {
        std::size_t chosen = 0;
        const TVerification verification = VerifyFound(servers, limits, password, chosen);
        // Widgets may be touched only from their own thread, so the result is queued there instead
        // of being handled here.
        QMetaObject::invokeMethod(
            this, [this, verification, chosen] { Verified(verification, chosen); },
            Qt::QueuedConnection);
    });
}

void TAddAccountDialog::Verified(const TVerification& verification, std::size_t chosen) {
    trialRunning_ = false;
    // Queuing this call was the worker's last step, so the wait is short.
    JoinTrial();
    SetInputEnabled(true);
    // The index refers to the worker's copy of the list; it fits servers_ because no new search
    // could start meanwhile.
    const TFoundServer& server = servers_.at(chosen);
    account_ = AccountFor(server, options_.CAFile);
    ShowServer(server, verification.Method);
    // UseButton is still disabled from Find, so a failed login leaves only another search, manual
    // entry or cancelling.
    if (!verification.LoggedIn) {
        ShowStatus("<span style=\"color:#b00020\">" + Html(verification.Error) + "</span>");
        return;
    }
    ShowStatus("Logged in with " + Html(verification.Method) + " over " +
               Html(verification.TLSVersion) + " (certificate: " + Html(verification.Certificate) +
               "). " + Html(SecurityStateText(account_)) + ".");
    UseButton->setEnabled(true);
    UseButton->setFocus();
}

// An empty method lists all the login methods the server offers; after a trial the method it
// reports is shown instead.
void TAddAccountDialog::ShowServer(const TFoundServer& server, const std::string& method) {
    const std::string domain = AddressDomain(address_);
    const QString security = server.Security == TSecurity::TLS
                                 ? QStringLiteral("TLS from the first byte")
                                 : QStringLiteral("STARTTLS (TLS required)");
    QString rows;
    // Both arguments go into the table as HTML, so each caller escapes outside text itself.
    const auto row = [&rows](const QString& name, const QString& value) {
        rows += "<tr><td>" + name + "&nbsp;</td><td>" + value + "</td></tr>";
    };
    row(QStringLiteral("Server:"), HostHtml(server.Host, domain));
    row(QStringLiteral("Port:"), QString::number(server.Port));
    row(QStringLiteral("Security:"), security);
    row(QStringLiteral("Login:"), Html(method.empty() ? MethodsText(server) : method));
    row(QStringLiteral("User name:"), Html(server.User));
    row(QStringLiteral("Found by:"),
        Html(std::string(SourceName(server.Source)) + " (" + server.Origin + ")"));
    ResultLabel->setText("<table>" + rows + "</table>");
}

// Returns true only when the account was added to the session; cancelling, choosing manual entry
// and a failed save all give false.
bool OfferFirstAccount(TMailSession& session, TCredentials& credentials, QWidget* parent) {
    TAddAccountDialog dialog({}, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.Choice() != TAddAccountDialog::TChoice::Found)
        return false;
    // Changes are made to a copy and saved before the session sees them, so an exception leaves
    // the session's settings as they were.
    TMailSettings settings = session.Settings();
    try {
        AddAccount(settings, dialog.Account(), dialog.Address());
        if (!session.SettingsFile().empty()) SaveSettings(settings, session.SettingsFile());
    } catch (const std::exception& e) {
        QMessageBox::warning(parent, dialog.windowTitle(), QString::fromUtf8(e.what()));
        return false;
    }
    session.SetSettings(settings);
    // AccountFor was given no password, so it is handed over separately, for the account as it
    // stands in the new settings.
    if (const TMailAccount* added = settings.Find(dialog.Address())) {
        credentials.SetPassword(*added, dialog.Password());
    }
    return true;
}

}  // namespace rook::app
