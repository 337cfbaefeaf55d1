/*
 * Builds the main window and runs the listing when its button is clicked. A click first makes sure
 * the session holds a complete account and a password, asking through dialogs where one is
 * missing, and ends quietly if the user cancels. ListMailbox then works with the window's three
 * components and returns its lines through the callbacks in TListingOutput.
 */
#include "app/Unit1.h"

#include <QApplication>
#include <QFont>
#include <QInputDialog>
#include <QLineEdit>

#include "app/MailboxListing.h"
#include "app/SettingsDialog.h"
#include "core/RkReply.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

void TMailSession::ForgetPassword() {
    // The order matters: after clear the range would be empty and nothing would be overwritten.
    std::fill(password_.begin(), password_.end(), '\0');
    password_.clear();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      Button1(new QPushButton(QStringLiteral("Button1"), this)),
      ListBox1(new QListWidget(this)),
      RkSSLIOHandlerSocketOpenSSL1(std::make_unique<TRkSSLIOHandlerSocketOpenSSL>()),
      RkPOP31(std::make_unique<TRkPOP3>()),
      RkMessage1(std::make_unique<TRkMessage>()) {
    setWindowTitle(QStringLiteral("Form1"));
    // Tahoma where it is installed, the desktop's sans-serif otherwise.
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    move(0, 0);
    resize(426, 293);

    Button1->setGeometry(320, 120, 75, 25);
    ListBox1->setGeometry(8, 8, 289, 241);
    setTabOrder(Button1, ListBox1);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

    RkPOP31->SetAutoLogin(true);
    RkSSLIOHandlerSocketOpenSSL1->SetMaxLineAction(maException);
    RkSSLIOHandlerSocketOpenSSL1->SSLOptions()->SetMethod(sslvSSLv23);
}

// Defined here because the unique_ptr members need the complete component types, which the header
// only declares. They are destroyed in reverse order, the client before the handler it was given.
TForm1::~TForm1() = default;

void TForm1::Button1Click(QObject*) {
    if (!session_.Account().IsComplete() && !EditSettings()) return;
    if (session_.Password().empty() && !AskPassword()) return;

    TListingOutput output;
    output.AddLine = [this](const std::string& line) {
        ListBox1->addItem(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
    };
    output.ProcessMessages = [] { QApplication::processEvents(); };
    try {
        ListMailbox(*RkPOP31, *RkSSLIOHandlerSocketOpenSSL1, *RkMessage1, session_.Account(),
                    session_.Password(), output);
    } catch (const EListingError& e) {
        // A refused login most likely means a mistyped password: ask again next time.
        if (e.Kind() == TListingFailure::Authentication && !session_.SettingsFile().empty()) {
            session_.ForgetPassword();
        }
        throw;
    }
}

bool TForm1::EditSettings() {
    // When exec returns Accepted the dialog has already checked the account, and saved it if there
    // is a settings file; only the session's copy is left to update.
    TSettingsDialog dialog(session_.Account(), session_.SettingsFile(), this);
    if (dialog.exec() != QDialog::Accepted) return false;
    session_.SetAccount(dialog.Account());
    return true;
}

bool TForm1::AskPassword() {
    const TMailAccount& account = session_.Account();
    bool ok = false;
    const QString password = QInputDialog::getText(
        this, QStringLiteral("Password"),
        QString::fromStdString("Password for " + account.User + "@" + account.Host + ":"),
        QLineEdit::Password, QString(), &ok);
    if (!ok) return false;
    session_.SetPassword(password.toStdString());
    return true;
}

}  // namespace rook::app
