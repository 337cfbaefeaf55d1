#pragma once
// The main window: a button that lists the mailbox into the list box beside it.
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/rook/Credentials.h"
#include "app/rook/ListingControl.h"
#include "app/rook/MailSession.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "core/RkComponent.h"

namespace rook {
class TRkMessage;
class TRkPOP3;
}  // namespace rook

namespace rook::app {

class TMessagePreview;

class TForm1 : public QWidget, public TListingControl {
public:
    // Shortest time between two scrolls of the list to its newest line during a listing.
    static constexpr int FollowIntervalMs = 100;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QListWidget* ListBox1;
    // Along the bottom edge, below the list and the button: what the listing is doing.
    QStatusBar* StatusBar;
    std::unique_ptr<TInterruptibleSSLIOHandler> RkSSLIOHandlerSocketOpenSSL1;
    std::unique_ptr<TRkPOP3> RkPOP31;
    std::unique_ptr<TRkMessage> RkMessage1;

    // The listing command. Asks for the settings when host or user name are missing and for
    // the password when the session has none. Closing the window during the listing cancels
    // it and closes the connection.
    void Button1Click(QObject* Sender);
    bool Listing() const override { return listingDepth_ > 0; }
    // Opens a preview of message number of the default account in a window of its own, with
    // a connection of its own (a double-click on a message's line does this).
    void PreviewMessage(int number);
    // The preview opened last, while it is open.
    QPointer<TMessagePreview> Preview;
    void CancelListing() override;

    TMailSession& Session() { return session_; }
    TCredentials& Credentials() { return credentials_; }
    // Where the login method that worked for an account is kept (TSeenMessagesStore); empty:
    // not kept.
    void SetStateDirectory(std::string directory) { stateDirectory_ = std::move(directory); }
    // Opens the settings dialog; false when the user cancelled.
    bool EditSettings();
    // Shows the window in front of the others (from the tray).
    void ShowInFront();

    // The settings changed (in the dialog): the checker picks them up.
    std::function<void()> OnSettingsChanged;
    // A press starts a listing (a running background check gives way).
    std::function<void()> OnListingStarts;
    // Decides what closing the window does: true keeps the program running (in the tray).
    std::function<bool()> OnCloseKeepsRunning;
    // The window was closed for good (not kept in the tray).
    std::function<void()> OnClosed;
    // The status bar says something new (the tray's tooltip says the same).
    std::function<void(const QString& text)> OnStatusText;
    // Shows text in the status bar and tells OnStatusText.
    void ShowStatus(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ReportStatus(TRkStatus status, const std::string& text, const TMailAccount& account);
    void ShowContextMenu(const QPoint& position);

    TMailSession session_;
    TCredentials credentials_;
    std::string stateDirectory_;
    int listingDepth_ = 0;
    std::vector<QPointer<TMessagePreview>> previews_;
};

}  // namespace rook::app
