/*
 * Connects the sign-in tests to a running authorization server. Load parses the env file that
 * describes it, OAuthTestServers keeps the result for the whole process, and TBrowserUser and
 * RevokeAllGrants take their addresses and credentials from there. ProviderEvents instead reads
 * its file anew on each call, so it sees what was logged since. A TBrowserUser writes an options
 * file for a Python script that plays the user; its command is handed to the code under test or
 * started through Run, and Report picks up what the script wrote.
 */
#include "OAuthTestServers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestPaths.h"
#include "support/TestServers.h"

namespace rook::test {

namespace {

// Missing and empty files look the same to callers: Load throws, ProviderEvents returns no events
// and Report keeps waiting.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Either fills in every value or throws, so callers do not get a half-filled struct. A port, count
// or lifetime that does not begin with a number makes std::stoi throw.
TOAuthTestServers Load() {
    const std::string path = BinaryDir() + "/oauth-test-servers/oauth.env";
    const std::string text = ReadFile(path);
    if (text.empty())
        throw std::runtime_error(
            path +
            " is missing: the OAuth test servers are not running (ctest starts "
            "them; by hand: scripts/oauth-test-server start " +
            BinaryDir() + "/oauth-test-servers)");
    const auto env = ParseServerEnv(text);
    // An empty value counts as a missing one, and the error names the key.
    auto get = [&](const char* key) {
        auto it = env.find(key);
        if (it == env.end() || it->second.empty())
            throw std::runtime_error(path + " has no " + key);
        return it->second;
    };
    TOAuthTestServers s;
    s.Issuer = get("OAUTH_ISSUER");
    s.UntrustedIssuer = get("OAUTH_UNTRUSTED_ISSUER");
    s.ClientId = get("OAUTH_CLIENT_ID");
    s.ShortClientId = get("OAUTH_SHORT_CLIENT_ID");
    s.ShortTtl = std::stoi(get("OAUTH_SHORT_TTL"));
    s.SecretClientId = get("OAUTH_SECRET_CLIENT_ID");
    s.ClientSecret = get("OAUTH_CLIENT_SECRET");
    s.Scope = get("OAUTH_SCOPE");
    s.Login = get("OAUTH_LOGIN");
    // One value lists the logins separated by white space, and their order decides which case gets
    // which. With only two words the third extraction fails and leaves WindowRevokeLogin empty, so
    // testing the last one covers them all.
    std::istringstream more(get("OAUTH_MORE_LOGINS"));
    more >> s.LibraryRevokeLogin >> s.RookListRevokeLogin >> s.WindowRevokeLogin;
    if (s.WindowRevokeLogin.empty())
        throw std::runtime_error(path + " names too few OAUTH_MORE_LOGINS");
    s.Password = get("OAUTH_PASSWORD");
    s.Events = get("OAUTH_EVENTS");
    s.UntrustedEvents = get("OAUTH_UNTRUSTED_EVENTS");
    s.RevokeUrl = get("OAUTH_REVOKE_URL");
    s.CAFile = get("CA_FILE");
    s.PopHost = get("POP3_HOST");
    s.PopsPort = std::stoi(get("POP3S_PORT"));
    // The key contains the login, so Login must be read before this: for alice it is
    // USER_alice_COUNT.
    s.MessageCount = std::stoi(get(("USER_" + s.Login + "_COUNT").c_str()));
    return s;
}

}  // namespace

// The paths are appended as they are, so Issuer must not end in a slash. The mail host and port
// are set to the test server's.
app::TOAuthProvider TOAuthTestServers::Provider(const std::string& clientId) const {
    app::TOAuthEndpoints e;
    e.Issuer = Issuer;
    e.AuthorizationEndpoint = Issuer + "/auth";
    e.TokenEndpoint = Issuer + "/token";
    e.DeviceAuthorizationEndpoint = Issuer + "/device/auth";
    e.RevocationEndpoint = Issuer + "/token/revocation";
    e.Scope = Scope;
    app::TOAuthProvider p = app::CustomOAuthProvider(e);
    p.ClientId = clientId;
    // The other clients go without a secret.
    if (clientId == SecretClientId) p.ClientSecret = ClientSecret;
    p.Host = PopHost;
    p.Port = PopsPort;
    return p;
}

// The first call loads. If Load throws, the static stays uninitialised and the next call tries
// again.
const TOAuthTestServers& OAuthTestServers() {
    static const TOAuthTestServers servers = Load();
    return servers;
}

// Lines that do not parse as a JSON object, such as one still being written, are skipped.
std::vector<QJsonObject> ProviderEvents(const std::string& path) {
    std::vector<QJsonObject> events;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject()) events.push_back(doc.object());
    }
    return events;
}

// The stream closes when the constructor ends, so the options are on disk before anyone can ask
// for the command. The file has one setting per line, so the values must not contain newlines.
TBrowserUser::TBrowserUser(const std::string& dir, const std::string& login, TBrowserTamper tamper,
                           const std::string& userCode)
    : report_(dir + "/browser-report"), options_(dir + "/browser-options") {
    const TOAuthTestServers& s = OAuthTestServers();
    std::ofstream out(options_);
    out << "CA_FILE=" << s.CAFile << "\nLOGIN=" << login << "\nPASSWORD=" << s.Password
        << "\nREPORT=" << report_ << "\nTAMPER="
        << (tamper == TBrowserTamper::State       ? "state"
            : tamper == TBrowserTamper::Challenge ? "challenge"
                                                  : "none")
        << "\nUSER_CODE=" << userCode << "\n";
    // The paths go in unquoted and Run splits the command into words, so neither may contain a
    // space.
    command_ = QStringLiteral("python3 %1/tests/oauth/browser-user.py %2")
                   .arg(QString::fromStdString(SourceDir()), QString::fromStdString(options_));
}

// Each pass counts as 50 ms, so the default of 20000 allows 400 tries. Running out gives a fixed
// text instead of an exception, which then shows up in the failed expectation.
std::string TBrowserUser::Report(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        std::string text = ReadFile(report_);
        if (!text.empty()) return text;
        // The loopback page of a finished sign-in still leaves through the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return "no report";
}

// Returns -1 when the script cannot be started or takes longer than a minute. The wait does not
// run this process's event loop, so a loopback page served from here would get no answer
// meanwhile.
int TBrowserUser::Run(const QUrl& url) const {
    QProcess p;
    QStringList words = QProcess::splitCommand(command_);
    const QString program = words.takeFirst();
    // The address is passed as one argument of its own, with no shell in between, so its & and ?
    // need no quoting.
    p.start(program, words << url.toString(QUrl::FullyEncoded));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitCode();
}

void RevokeAllGrants(const std::string& account) {
    const TOAuthTestServers& s = OAuthTestServers();
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromStdString(s.RevokeUrl + account)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities for this request alone; the default configuration is left
    // as it was.
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(s.CAFile)));
    request.setSslConfiguration(tls);
    request.setTransferTimeout(10000);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network.post(request, QByteArray());
    QEventLoop loop;
    // The reply finishes from the event loop, so connecting after post misses nothing. The
    // transfer timeout also ends in finished, which keeps exec from hanging on a silent server.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer the attribute is invalid and converts to 0, so connection errors and
    // timeouts end in the exception below as well.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status != 200) throw std::runtime_error("revoking the grants of " + account + " failed");
}

}  // namespace rook::test
