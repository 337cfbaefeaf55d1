#pragma once
// Adds an account from an e-mail address: finds the server (presets, the provider's file, the
// providers' database, DNS, the usual names), tries it with one login using the password the
// user gives, and shows what was found (server, port, security, login method, where it came
// from, the server's domain in bold when it is not the address's) for the user to accept or
// edit by hand. Nothing is saved here: the caller decides what accepting means.
#include <QDialog>

#include <memory>
#include <string>
#include <thread>

#include "app/autoconfig/AccountDiscovery.h"
#include "app/autoconfig/ServerVerification.h"
#include "app/shared/MailSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace rook::app {

class TCredentials;
class TMailSession;

class TAddAccountDialog : public QDialog {
public:
    enum class TChoice {
        Found,   // the found and tried account, accepted
        ByHand,  // the user wants to enter the server; Account() holds what was found, if anything
    };
    // Time limits of the trial login: shorter than a listing's, since the user waits for it.
    static constexpr int TrialConnectTimeout = 10000;
    static constexpr int TrialReadTimeout = 15000;

    explicit TAddAccountDialog(TDiscoveryOptions options = {}, QWidget* parent = nullptr);
    ~TAddAccountDialog() override;

    TChoice Choice() const { return choice_; }
    // The account found (named after the address), or what the user should start from.
    const TMailAccount& Account() const { return account_; }
    // The address the settings were found for.
    const std::string& Address() const { return address_; }
    // The password the trial login used.
    const std::string& Password() const { return password_; }
    // A search or a trial login is running.
    bool Busy() const;

    QLineEdit* AddressEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* DatabaseBox;
    QPushButton* FindButton;
    QPushButton* ManualButton;
    QPushButton* UseButton;
    QLabel* ResultLabel;
    QLabel* StatusLabel;

private:
    void Find();
    void Found(const TDiscoveryResult& result);
    void Verified(const TVerification& verification, std::size_t chosen);
    void ShowServer(const TFoundServer& server, const std::string& method);
    void SetInputEnabled(bool enabled);
    void ShowStatus(const QString& text);
    void JoinTrial();

    TDiscoveryOptions options_;
    std::unique_ptr<TAccountDiscovery> discovery_;
    std::vector<TFoundServer> servers_;
    std::thread trial_;
    bool trialRunning_ = false;
    TChoice choice_ = TChoice::ByHand;
    TMailAccount account_;
    std::string address_;
    std::string password_;
};

// The first start without an account: offers the dialog. An accepted account is added to the
// session's settings and saved, its password kept for the session; true then. False when the
// user cancelled or chose to enter the server by hand (the settings are unchanged).
bool OfferFirstAccount(TMailSession& session, TCredentials& credentials, QWidget* parent);

}  // namespace rook::app
