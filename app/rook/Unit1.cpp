#include "app/rook/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTimer>
#include <optional>

#include "app/rook/MessagePreview.h"
#include "app/rook/SettingsDialog.h"
#include "app/shared/MailboxListing.h"
#include "app/shared/PrintableText.h"
#include "common/RkScopeExit.h"
#include "core/RkReply.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

namespace {

// Lines of the list are 13 pixels high whatever the font; with uniform item sizes a new line
// costs no layout of the lines before it.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    static constexpr int ItemHeight = 13;
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ItemHeight};
    }
};

// Paints the window at the display's rate while a listing runs, not once per message: the
// events are still handled once per message, but painting waits for the next frame, when one
// paint shows every line and status added since the last.
class TFramePacer {
public:
    explicit TFramePacer(QWidget& window) : window_(window) {
        const QScreen* screen = window.screen();
        const qreal rate = screen != nullptr ? screen->refreshRate() : 0;
        timer_.setInterval(rate >= 1 ? static_cast<int>(1000 / rate) : DefaultFrameMs);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Paint(); });
        window_.setUpdatesEnabled(false);
        timer_.start();
    }
    ~TFramePacer() { window_.setUpdatesEnabled(true); }
    TFramePacer(const TFramePacer&) = delete;
    TFramePacer& operator=(const TFramePacer&) = delete;

private:
    static constexpr int DefaultFrameMs = 16;
    void Paint() {
        window_.setUpdatesEnabled(true);
        window_.repaint();
        window_.setUpdatesEnabled(false);
    }
    QWidget& window_;
    QTimer timer_;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      Button1(new QPushButton(QStringLiteral("Button1"), this)),
      ListBox1(new QListWidget(this)),
      StatusBar(new QStatusBar(this)),
      RkSSLIOHandlerSocketOpenSSL1(std::make_unique<TInterruptibleSSLIOHandler>()),
      RkPOP31(std::make_unique<TRkPOP3>()),
      RkMessage1(std::make_unique<TRkMessage>()),
      credentials_(session_, this) {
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
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new TFixedHeightDelegate(ListBox1));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(ListBox1->mapToGlobal(position)); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(mapToGlobal(position)); });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int number = MessageNumberOfLine(item->text().toStdString());
        if (number > 0) PreviewMessage(number);
    });
    StatusBar->setSizeGripEnabled(false);
    setTabOrder(Button1, ListBox1);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

    RkPOP31->SetAutoLogin(true);
    RkSSLIOHandlerSocketOpenSSL1->SetMaxLineAction(maException);
    RkSSLIOHandlerSocketOpenSSL1->SSLOptions()->SetMethod(sslvSSLv23);
    // While the server keeps the listing waiting the window repaints and takes input.
    RkSSLIOHandlerSocketOpenSSL1->WhileWaiting = [] { QApplication::processEvents(); };
    RkMessage1->SetAttachmentEncoding("MIME");
    RkMessage1->FromList().Add();
}

TForm1::~TForm1() = default;

void TForm1::Button1Click(QObject*) {
    if (!session_.Account().IsComplete() && !EditSettings()) return;
    const TMailAccount account = session_.Account();
    // A password not known yet is asked for once the server is reached (below): a server that
    // is not there, or refuses the connection, should not cost the user a password first.
    bool knowsPassword = credentials_.Obtain(account, false);
    // The listing reads the password it is given when it logs in, after the connect.
    std::string password = credentials_.Password(account);
    const TRkScopeExit wipe([&password] { std::fill(password.begin(), password.end(), '\0'); });
    if (OnListingStarts) OnListingStarts();

    TListingOutput output;
    // A list scrolled to its end follows the new lines, at most FollowIntervalMs apart: every
    // scroll repaints the whole list, and a line below the visible ones costs no painting.
    QElapsedTimer sinceScroll;
    bool behind = false;
    const auto follow = [this, &sinceScroll, &behind] {
        ListBox1->scrollToBottom();
        sinceScroll.start();
        behind = false;
    };
    output.AddLine = [&](const std::string& line) {
        QScrollBar* bar = ListBox1->verticalScrollBar();
        const bool following = behind || bar->value() == bar->maximum();
        ListBox1->addItem(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
        if (!following) return;
        behind = true;
        if (!sinceScroll.isValid() || sinceScroll.elapsed() >= FollowIntervalMs) follow();
    };
    const TRkScopeExit catchUp([&behind, follow] {
        if (behind) follow();
    });
    output.ProcessMessages = [] { QApplication::processEvents(); };
    // Said with the result, so that nothing stops the listing while the server waits.
    QString notKept;
    output.LoggedIn = [this, &account, &notKept] {
        if (!credentials_.Accepted(account)) {
            notKept = QStringLiteral(
                          " (the password could not be kept in the desktop keyring: "
                          "%1; it is kept until Rook ends)")
                          .arg(credentials_.Keyring().LastError());
        }
        ShowStatus(QStringLiteral("Counting the messages…"));
    };
    output.Progress = [this](int done, int total) {
        ShowStatus(QStringLiteral("Retrieving %1 of %2").arg(done).arg(total));
    };
    // The handler tells of the name lookup and the connect, the client of the rest; a press
    // nested in a running listing leaves the outer one's reports in place.
    const bool outermost = listingDepth_ == 0;
    if (outermost) {
        RkPOP31->OnStatus = [this, &account, &knowsPassword, &password](
                                TComponent*, TRkStatus status, const std::string& text) {
            ReportStatus(status, text, account);
            if (status != hsConnected || knowsPassword) return;
            // Connected, nothing read or sent yet: the login comes after the greeting.
            if (!credentials_.Obtain(account, true)) ECancelled::RaiseError("Cancelled.");
            knowsPassword = true;
            password = credentials_.Password(account);
        };
        RkSSLIOHandlerSocketOpenSSL1->OnStatus = RkPOP31->OnStatus;
    }
    const TRkScopeExit noStatus([this, outermost] {
        if (!outermost) return;
        RkPOP31->OnStatus = nullptr;
        RkSSLIOHandlerSocketOpenSSL1->OnStatus = nullptr;
    });
    const std::unique_ptr<TFramePacer> pacer =
        outermost ? std::make_unique<TFramePacer>(*this) : nullptr;
    // A press nested in a running listing leaves a cancel request of the outer one standing.
    if (listingDepth_ == 0) RkSSLIOHandlerSocketOpenSSL1->ResetCancel();
    ++listingDepth_;
    const TRkScopeExit depth([this] { --listingDepth_; });
    try {
        std::optional<TSeenMessagesStore> store;
        if (!stateDirectory_.empty()) store.emplace(stateDirectory_);
        ListMailbox(*RkPOP31, *RkSSLIOHandlerSocketOpenSSL1, *RkMessage1, account, password, output,
                    store ? &*store : nullptr);
        ShowStatus(QStringLiteral("Done at %1").arg(QTime::currentTime().toString("HH:mm")) +
                   notKept);
    } catch (const ECancelled&) {
        // The user closed the window: the connection is closed, there is nothing to report.
        ShowStatus(QStringLiteral("Stopped"));
    } catch (const EListingError& e) {
        ShowStatus(
            QStringLiteral("Failed at %1: %2")
                .arg(QTime::currentTime().toString("HH:mm"), QString::fromUtf8(e.UserText())));
        // A refused login most likely means a mistyped password: ask again next time. A
        // mailbox in use, a login delay or a server fault leave the password alone.
        if (e.Kind() == TListingFailure::Authentication) credentials_.Refused(account);
        throw;
    }
}

// The library's connection states in the words of the status bar; its free texts are kept.
void TForm1::ReportStatus(TRkStatus status, const std::string& text, const TMailAccount& account) {
    const QString endpoint = QString::fromStdString(EndpointText(account.Host, account.Port));
    switch (status) {
        case hsResolving:
            ShowStatus(QStringLiteral("Looking up %1…").arg(QString::fromStdString(account.Host)));
            break;
        case hsConnecting:
            ShowStatus(QStringLiteral("Connecting to %1…").arg(endpoint));
            break;
        case hsConnected:
            ShowStatus(QStringLiteral("Logging in to %1 as %2…")
                           .arg(endpoint, QString::fromStdString(account.User)));
            break;
        case hsDisconnecting:
            ShowStatus(QStringLiteral("Signing off…"));
            break;
        case hsStatusText:
            if (!text.empty()) ShowStatus(QString::fromStdString(PrintableText(text)));
            break;
        default:
            break;
    }
}

void TForm1::ShowStatus(const QString& text) {
    StatusBar->showMessage(text);
    if (OnStatusText) OnStatusText(text);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int height = StatusBar->sizeHint().height();
    StatusBar->setGeometry(0, this->height() - height, width(), height);
}

void TForm1::CancelListing() {
    if (Listing()) RkSSLIOHandlerSocketOpenSSL1->Cancel();
}

void TForm1::PreviewMessage(int number) {
    const TMailAccount account = session_.Account();
    if (!account.IsComplete() || !credentials_.Obtain(account, true)) return;
    std::string password = credentials_.Password(account);
    const TRkScopeExit wipe([&password] { std::fill(password.begin(), password.end(), '\0'); });
    auto* preview = new TMessagePreview(this);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    Preview = preview;
    std::erase_if(previews_, [](const QPointer<TMessagePreview>& open) { return open.isNull(); });
    previews_.emplace_back(preview);
    preview->show();
    bool refused = false;
    // A refused login most likely means a mistyped password: ask again next time.
    if (!preview->Load(account, password, number, refused) && refused)
        credentials_.Refused(account);
}

void TForm1::closeEvent(QCloseEvent* event) {
    CancelListing();
    for (const QPointer<TMessagePreview>& preview : previews_)
        if (preview) preview->Cancel();
    if (OnCloseKeepsRunning && OnCloseKeepsRunning()) {
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (OnClosed) OnClosed();
}

void TForm1::ShowContextMenu(const QPoint& position) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Settings…"), this, [this] { EditSettings(); });
    menu.exec(position);
}

bool TForm1::EditSettings() {
    TSettingsDialog dialog(session_.Settings(), session_.SettingsFile(), this);
    credentials_.SignIns().SetBrowserCommand(session_.Settings().BrowserCommand);
    dialog.SetSignIns(&credentials_.SignIns());
    if (dialog.exec() != QDialog::Accepted) return false;
    session_.SetSettings(dialog.Settings());
    // An account added from its address was tried with this password: no need to ask again.
    for (const auto& [name, password] : dialog.TriedPasswords()) {
        if (const TMailAccount* account = session_.Settings().Find(name))
            credentials_.SetPassword(*account, password);
    }
    if (OnSettingsChanged) OnSettingsChanged();
    return true;
}

void TForm1::ShowInFront() {
    showNormal();
    raise();
    activateWindow();
}

}  // namespace rook::app
