// The OAuth settings of an account: saved and loaded back, only for an account that uses
// them, values that would be unsafe refused before anything is written, and the provider the
// programs make of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/oauth/OAuthAccount.h"
#include "app/shared/MailSettings.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

// Checks the settings file and the provider built from an account, with no network involved. The
// cases start from the account made here, a Microsoft one with a placeholder client id, change the
// fields they are about and look at the result. Two of them go through SaveSettings, each with a
// temporary directory of its own, so they share no file; the third calls OAuthProviderFor on one
// account that it edits step by step.
TMailAccount OAuthAccount() {
    TMailAccount a;
    a.Host = "outlook.office365.com";
    a.User = "someone@example.org";
    a.OAuth.Provider = "microsoft";
    a.OAuth.ClientId = "00000000-1111-2222-3333-444444444444";
    a.OAuth.Mechanism = "XOAUTH2";
    return a;
}

// A file that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OAuthSettings, LoadBackAndStayOutOfPasswordAccounts) {
    rook::test::TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    TMailSettings saved;
    saved.Accounts = {OAuthAccount(), OAuthAccount()};
    saved.Accounts[0].Name = "work";
    saved.Accounts[1].Name = "plain";
    // Emptying the whole struct makes this the password account: Enabled() has to be false once it
    // is loaded back.
    saved.Accounts[1].OAuth = {};
    saved.Accounts[1].User = "other";
    saved.BrowserCommand = "firefox --new-window";
    SaveSettings(saved, path);
    const TMailSettings loaded = LoadSettings(path);
    ASSERT_EQ(loaded.Accounts.size(), 2u);
    EXPECT_EQ(loaded.Accounts[0].OAuth.Provider, "microsoft");
    EXPECT_EQ(loaded.Accounts[0].OAuth.ClientId, saved.Accounts[0].OAuth.ClientId);
    EXPECT_EQ(loaded.Accounts[0].OAuth.Mechanism, "XOAUTH2");
    EXPECT_FALSE(loaded.Accounts[1].OAuth.Enabled());
    EXPECT_EQ(loaded.BrowserCommand, "firefox --new-window");
    const std::string text = FileText(path);
    // First and last position agree when the key occurs at most once; the provider read back above
    // shows that it was written for the first account.
    EXPECT_EQ(text.find("OAuthProvider"), text.rfind("OAuthProvider"));  // the OAuth account only
}

TEST(OAuthSettings, UnsafeValuesAreRefusedBeforeAnythingIsWritten) {
    rook::test::TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // Builds fresh settings on each call and returns them by value, so one entry's change does not
    // carry over into the next. The parameter is auto because each lambda has a type of its own.
    const auto with = [](auto change) {
        TMailSettings s;
        s.Accounts = {OAuthAccount()};
        change(s);
        return s;
    };
    const TMailSettings cases[] = {
        with([](TMailSettings& s) { s.Accounts[0].OAuth.Provider = "yahoo"; }),
        with([](TMailSettings& s) { s.Accounts[0].OAuth.Mechanism = "PLAIN"; }),
        with([](TMailSettings& s) {
            s.Accounts[0].OAuth.TokenEndpoint = "http://example.org/token";
        }),
        with([](TMailSettings& s) { s.Accounts[0].OAuth.AuthorizationEndpoint = "https://a b/"; }),
        with([](TMailSettings& s) {
            // What follows the newline has the form of a setting of its own, key=value.
            s.Accounts[0].OAuth.ClientId = "id\nOAuthTokenEndpoint=https://x/";
        }),
        with([](TMailSettings& s) { s.BrowserCommand = "true\nHost=elsewhere"; }),
    };
    for (const TMailSettings& settings : cases) {
        EXPECT_THROW(SaveSettings(settings, path), ESettingsError);
    }
    // One check after the loop is enough, as the attempts share the path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OAuthSettings, TheProviderIsThePresetWithTheAccountsChanges) {
    TMailAccount account = OAuthAccount();
    TOAuthProvider p = OAuthProviderFor(account);
    EXPECT_EQ(p.Id, "microsoft");
    EXPECT_EQ(p.ClientId, account.OAuth.ClientId);
    // The account sets no scope, so this one comes from the preset.
    EXPECT_NE(p.Endpoints.Scope.find("POP.AccessAsUser.All"), std::string::npos);
    EXPECT_NE(p.Endpoints.Scope.find("offline_access"), std::string::npos);
    EXPECT_TRUE(p.CanSignInWithDevice());

    account.OAuth.Provider = "google";
    account.OAuth.Mechanism = "OAUTHBEARER";
    account.OAuth.ClientSecret = "desktop-secret";
    // The client id set for the first provider is still in the account here.
    p = OAuthProviderFor(account);
    EXPECT_EQ(p.Mechanism, TOAuthMechanism::OAUTHBEARER);
    EXPECT_EQ(p.ClientSecret, "desktop-secret");
    EXPECT_EQ(p.Endpoints.Scope, "https://mail.google.com/");
    EXPECT_FALSE(p.CanSignInWithDevice());  // Google's device flow does not grant mail
    EXPECT_TRUE(p.CanSignInWithBrowser());

    // Drops the secret and mechanism of the step before. No device endpoint is set below, which is
    // why device sign-in must be unavailable.
    account.OAuth = {};
    account.OAuth.Provider = "custom";
    account.OAuth.ClientId = "rook";
    account.OAuth.AuthorizationEndpoint = "https://id.example.org/auth";
    account.OAuth.TokenEndpoint = "https://id.example.org/token";
    account.OAuth.Scope = "mail offline_access";
    p = OAuthProviderFor(account);
    EXPECT_TRUE(p.CanSignInWithBrowser());
    EXPECT_FALSE(p.CanSignInWithDevice());
    EXPECT_EQ(p.Endpoints.Scope, "mail offline_access");
}

}  // namespace
}  // namespace rook::app
