/*
 * Runs the OAuth sign-in, refresh and revocation exchanges over HTTPS, asynchronously on the Qt
 * event loop. An operation begins in Start, which cancels a running one, keeps the completion in
 * done_ and creates the object that owns its timers and listener; Post sends the forms and turns
 * each reply into a TAnswer, and Finish tears everything down before it calls the completion. The
 * browser flow waits on a loopback listener for a code and exchanges it, the device flow polls the
 * token endpoint, and both end in TokensArrived, as a refresh does. A set done_ is what marks an
 * operation as running. WaitForResult makes a blocking call of this for callers without a flow of
 * their own.
 */
#include "app/oauth/OAuthClient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace rook::app {

namespace {

// The longest request line and header block the loopback redirect reads, and how long a
// browser connection may take to send it.
constexpr qsizetype MaxRedirectRequestBytes = 16 * 1024;
constexpr int RedirectConnectionTimeoutMs = 10000;
// The device flow's polling interval when the provider names none, and the step slow_down
// adds (RFC 8628 3.2, 3.5); the longest interval taken from a provider.
constexpr int DefaultDeviceInterval = 5;
constexpr int SlowDownStep = 5;
// The bound also keeps interval_ * 1000 in SchedulePoll within an int: at most 300000 ms.
constexpr int MaxDeviceInterval = 300;
// The longest access token lifetime believed: a year.
constexpr qint64 MaxTokenLifetime = 366LL * 24 * 3600;
// The longest provider error text passed on to the user.
constexpr qsizetype MaxProviderText = 200;

using TForm = std::vector<std::pair<QString, QString>>;

// The URL alphabet uses '-' and '_' for '+' and '/', and the padding is left off, as PKCE asks for
// its challenge. 32 bytes give 43 characters.
QString Base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The argument counts random bytes, not characters: 24 bytes become 32 characters and 64 bytes
// become 86, which lies within the 43 to 128 that PKCE allows for a verifier.
QString RandomText(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    // The system generator draws from the operating system's random source, which the state and
    // verifier need because they must not be predictable. Each byte takes the low bits of its own
    // 32-bit draw.
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return Base64Url(data);
}

// application/x-www-form-urlencoded, every byte outside the unreserved set escaped (a '+' in
// a token must not become a blank).
QByteArray EncodeForm(const TForm& form) {
    QByteArray out;
    for (const auto& [name, value] : form) {
        if (!out.isEmpty()) out += '&';
        // A blank becomes %20 and not '+', so scope "mail openid" is sent as scope=mail%20openid.
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// The parameters of a query in application/x-www-form-urlencoded form; the first of a name
// counts.
std::optional<QString> QueryValue(const QByteArray& query, const QByteArray& name) {
    for (const QByteArray& part : query.split('&')) {
        // Only the first '=' separates, so a value may hold more of them: "code=ab==" gives
        // "ab==". A part without '=' is a name with an empty value, which differs from the nullopt
        // of an absent name.
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        if (QByteArray::fromPercentEncoding(key.replace('+', ' ')) != name) continue;
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // '+' is turned into a blank before the percent decoding. In the other order an escaped
        // plus would be lost: "a%2Bb+c" has to give "a+b c".
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value.replace('+', ' ')));
    }
    return std::nullopt;
}

bool SameSecret(const QString& a, const QString& b) {
    // Not an early exit on the first difference: the state is compared without telling how
    // much of it matched.
    if (a.size() != b.size()) return false;
    // The XOR of two equal units is 0, and the OR keeps each bit that differed, so diff is 0 at
    // the end only when all units matched.
    unsigned diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
    return diff == 0;
}

// A provider's text made fit to show: printable ASCII only, bounded, and without anything
// the request carried (a provider that echoes a token must not put it on the screen).
QString CleanProviderText(QString text, const std::vector<QString>& secrets) {
    for (const QString& secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("..."));
    // The secrets are replaced before the text is cut. Cutting first could leave the front part of
    // a secret at the end, where it would no longer match the whole value.
    QString out;
    for (QChar c : text) {
        if (out.size() >= MaxProviderText) break;
        // Control characters, line breaks and non-ASCII units each become one blank, so the
        // message stays on one line; blanks at the ends are trimmed below.
        out += (c.unicode() >= 0x20 && c.unicode() < 0x7f) ? c : QChar(u' ');
    }
    return out.trimmed();
}

QString HtmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// Runs then once after ms, unless owner goes first.
void After(QObject* owner, int ms, Qt::TimerType type, const std::function<void()>& then) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setTimerType(type);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, then] {
        // Must come before then(), which may end the operation and delete the owner together with
        // this timer; touching the timer afterwards would use a deleted object.
        timer->deleteLater();
        then();
    });
    timer->start(ms);
}

// Builds a whole HTTP answer. Title and text are escaped because they can hold text from the
// provider, and both go into one arg() call, so a "%2" inside the title is not taken for a
// placeholder.
QByteArray HttpPage(int status, const char* reason, const QString& title, const QString& text) {
    const QByteArray body =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
            "<body style=\"font-family:sans-serif;margin:3em\"><h1>%1</h1><p>%2</p></body></html>")
            .arg(HtmlEscaped(title), HtmlEscaped(text))
            .toUtf8();
    // The body is already UTF-8 here, so its size is the byte count that Content-Length needs, not
    // a count of characters. "Connection: close" goes with Reply, which closes the socket after
    // one answer.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TOAuthResult Failure(TOAuthError error, const QString& message) {
    TOAuthResult r;
    r.Error = error;
    r.Message = message;
    return r;
}

bool IsHttps(const QString& url) {
    const QUrl u(url);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

// What an HTTPS request to the provider came back with.
struct TAnswer {
    // The other fields hold an HTTP answer only while this is None. An HTTP error status is not a
    // transport failure: a 400 with an OAuth error body arrives with None and Status 400.
    TOAuthError Transport = TOAuthError::None;  // None: an HTTP answer arrived
    QString Message;                            // for a transport failure
    int Status = 0;
    QJsonObject Json;
    bool IsJson = false;
};

// Exactly 200, no other 2xx. It says nothing about the body, so callers still have to check the
// fields they need.
bool Succeeded(const TAnswer& answer) {
    return answer.Transport == TOAuthError::None && answer.Status == 200;
}

// The failure an answer stands for: the transport's, or the provider's error answer: invalid_grant
// means the grant is gone and the user has to sign in again (RFC 6749 5.2).
TOAuthResult ProviderFailure(const TAnswer& answer, const std::vector<QString>& secrets) {
    // Call it before Finish, which clears the values that Secrets() returns. A redirect, which
    // Post does not follow, or an HTML error page ends in the second branch, with its HTTP status
    // in the message.
    if (answer.Transport != TOAuthError::None) return Failure(answer.Transport, answer.Message);
    if (!answer.IsJson || !answer.Json.value(QLatin1String("error")).isString())
        return Failure(
            TOAuthError::Protocol,
            QStringLiteral("The provider gave an answer that is not OAuth (HTTP status %1).")
                .arg(answer.Status));
    const QString error =
        CleanProviderText(answer.Json.value(QLatin1String("error")).toString(), secrets);
    const QString description = CleanProviderText(
        answer.Json.value(QLatin1String("error_description")).toString(), secrets);
    // With a description the detail reads "invalid_scope: unknown scope"; without one it is the
    // code alone.
    const QString detail =
        description.isEmpty() ? error : error + QStringLiteral(": ") + description;
    // The only code that becomes SignInAgain, on which the account forgets its refresh token.
    // Mapping other refusals to it would sign the user out over, say, a wrong client setting.
    if (error == QLatin1String("invalid_grant"))
        return Failure(
            TOAuthError::SignInAgain,
            QStringLiteral("The provider no longer accepts this sign-in (%1). Sign in again.")
                .arg(detail));
    if (error == QLatin1String("access_denied"))
        return Failure(TOAuthError::AccessDenied,
                       QStringLiteral("The sign-in was declined (%1).").arg(detail));
    return Failure(TOAuthError::Protocol, QStringLiteral("The provider refused: %1").arg(detail));
}

std::optional<qint64> JsonSeconds(const QJsonValue& value) {
    // Some providers send numbers as strings.
    if (value.isDouble()) return static_cast<qint64>(value.toDouble());
    // The string "3600" gives 3600, while "soon" or "" gives nothing, and the caller then takes
    // its own default.
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// The tokens of a successful token answer (RFC 6749 5.1), or a failure naming what is wrong.
TOAuthResult ParseTokens(const TAnswer& answer) {
    const QJsonObject& json = answer.Json;
    // A value that is absent or not a string reads as empty, and so does each field of a 200
    // answer that was not JSON, since Json is then empty. Those answers fail at the access token
    // check.
    const QString access = json.value(QLatin1String("access_token")).toString();
    const QString type = json.value(QLatin1String("token_type")).toString();
    if (access.isEmpty())
        return Failure(TOAuthError::Protocol,
                       QStringLiteral("The provider's answer holds no access token."));
    // The type is compared without regard to case, so "bearer" passes. A missing type is refused
    // as well.
    if (type.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        return Failure(TOAuthError::Protocol,
                       QStringLiteral("The provider issued a token of another type than Bearer."));
    TOAuthResult r;
    r.Tokens.AccessToken = access;
    // May stay empty: TokensArrived then puts in the refresh token that the request was made with,
    // if there was one.
    r.Tokens.RefreshToken = json.value(QLatin1String("refresh_token")).toString();
    r.Tokens.Scope = json.value(QLatin1String("scope")).toString();
    r.Tokens.IssuedAt = QDateTime::currentDateTimeUtc();
    // A missing, unreadable, zero or negative lifetime leaves ExpiresAt invalid, which
    // NeedsRefresh takes as "no known end". The cap keeps an absurd number from overflowing the
    // date arithmetic.
    if (const auto lifetime = JsonSeconds(json.value(QLatin1String("expires_in")));
        lifetime && *lifetime > 0)
        r.Tokens.ExpiresAt = r.Tokens.IssuedAt.addSecs(std::min(*lifetime, MaxTokenLifetime));
    return r;
}

}  // namespace

bool TOAuthTokens::NeedsRefresh(const QDateTime& now) const {
    // The case after Clear() or a dropped access token: a refresh is needed whatever the expiry
    // says.
    if (AccessToken.isEmpty()) return true;
    // Without an expiry the token counts as fresh until someone clears it, for example after the
    // mail server refused it.
    if (!ExpiresAt.isValid()) return false;
    const qint64 lifetime =
        IssuedAt.isValid() ? IssuedAt.secsTo(ExpiresAt) : RefreshMarginSeconds * 4;
    // A quarter of the lifetime, at most RefreshMarginSeconds. With a fixed margin a token that
    // lives no longer than the margin would count as stale from the start and be refreshed at
    // every use; with the quarter, one of 40 s gets a margin of no more than 10 s.
    const qint64 margin = std::clamp<qint64>(lifetime / 4, 0, RefreshMarginSeconds);
    // Also true once the expiry has passed, as the difference is then negative.
    return now.secsTo(ExpiresAt) <= margin;
}

void TOAuthTokens::Clear() { *this = TOAuthTokens{}; }

// One operation runs at a time. Its loopback listener and timers are children of operation_
// and go with it; its requests are aborted when it ends.
class TOAuthClient::TImpl {
public:
    TImpl(TOAuthProvider provider, TOptions options)
        : provider_(std::move(provider)), options_(std::move(options)) {
        tls_ = QSslConfiguration::defaultConfiguration();
        // Set explicitly so that a changed application default cannot turn the verification off
        // for these requests.
        tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!options_.RootCertFile.isEmpty()) {
            // Added to the system's certificates, not put in their place. A file that cannot be
            // read gives an empty list and leaves the system's set as it was.
            const auto extra = QSslCertificate::fromPath(options_.RootCertFile, QSsl::Pem);
            auto all = tls_.caCertificates();
            all.append(extra);
            tls_.setCaCertificates(all);
        }
    }

    ~TImpl() {
        // A waiting caller still gets its completion, here with Cancelled, while all members are
        // alive. The completion must not start a new operation on this object.
        Finish(Failure(TOAuthError::Cancelled, QStringLiteral("The sign-in was cancelled.")));
    }

    const TOAuthProvider& Provider() const { return provider_; }
    bool Busy() const { return static_cast<bool>(done_); }

    void Cancel() {
        Finish(Failure(TOAuthError::Cancelled, QStringLiteral("The sign-in was cancelled.")));
    }

    void SignInWithBrowser(const TOpenBrowser& open, TFinished done) {
        if (!Start(std::move(done), provider_.CanSignInWithBrowser(),
                   provider_.Endpoints.AuthorizationEndpoint))
            return;
        // A child of the operation, so Finish closes the port. Port 0 lets the system choose a
        // free one, which goes into redirectUri_ below.
        auto* server = new QTcpServer(operation_.get());
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            Finish(Failure(
                TOAuthError::Network,
                QStringLiteral("Rook could not listen on 127.0.0.1 for the provider's answer: %1")
                    .arg(server->errorString())));
            return;
        }
        // New values for each sign-in: the verifier ties the code to this client at the token
        // endpoint, and the state ties the browser's answer to this request. Both have to be set
        // before AuthorizationUrl() reads them.
        verifier_ = RandomText(64);
        state_ = RandomText(24);
        redirectUri_ = QStringLiteral("http://%1:%2/")
                           .arg(QString::fromStdString(provider_.RedirectHost))
                           .arg(server->serverPort());
        QObject::connect(server, &QTcpServer::newConnection, operation_.get(), [this, server] {
            while (QTcpSocket* socket = server->nextPendingConnection()) Serve(socket);
        });
        // Armed before the browser is opened, so a user who closes the page without an answer
        // still ends the operation.
        Deadline(options_.SignInTimeoutMs,
                 QStringLiteral("The sign-in was not completed within %1 minutes.")
                     .arg(options_.SignInTimeoutMs / 60000));
        // The listener is ready by now, so even an immediate redirect finds it. If open() itself
        // cancelled the sign-in, the Finish below does nothing.
        if (!open(AuthorizationUrl()))
            Finish(Failure(TOAuthError::NotConfigured,
                           QStringLiteral("Rook could not open the web browser.")));
    }

    void SignInWithDevice(const TShowDeviceCode& show, TFinished done) {
        if (!Start(std::move(done), provider_.CanSignInWithDevice(),
                   provider_.Endpoints.DeviceAuthorizationEndpoint))
            return;
        TForm form{{QStringLiteral("client_id"), Text(provider_.ClientId)},
                   {QStringLiteral("scope"), Text(provider_.Endpoints.Scope)}};
        // The provider's extra parameters come after the standard ones and are sent as they are,
        // in the order given.
        for (const TOAuthParameter& p : provider_.DeviceParameters)
            form.emplace_back(Text(p.Name), Text(p.Value));
        Post(provider_.Endpoints.DeviceAuthorizationEndpoint, form,
             [this, show](const TAnswer& answer) {
                 if (!Succeeded(answer)) return Finish(ProviderFailure(answer, Secrets()));
                 const QJsonObject& json = answer.Json;
                 TDeviceCode code;
                 // Kept as a member because each poll sends it and Secrets() has to cover it;
                 // code, which goes to the user, does not carry it.
                 deviceCode_ = json.value(QLatin1String("device_code")).toString();
                 code.UserCode = json.value(QLatin1String("user_code")).toString();
                 // Google names it verification_url.
                 QString uri = json.value(QLatin1String("verification_uri")).toString();
                 if (uri.isEmpty()) uri = json.value(QLatin1String("verification_url")).toString();
                 code.VerificationUri = QUrl(uri);
                 code.VerificationUriComplete =
                     QUrl(json.value(QLatin1String("verification_uri_complete")).toString());
                 // The address is shown for the user to open, so one that is not https counts as
                 // missing.
                 if (deviceCode_.isEmpty() || code.UserCode.isEmpty() || !IsHttps(uri))
                     return Finish(Failure(
                         TOAuthError::Protocol,
                         QStringLiteral("The provider's device code answer is incomplete.")));
                 // The lower limit of 1 keeps a zero or negative value from ending the sign-in at
                 // once, and the upper limit bounds the wait. An absent value counts as the upper
                 // limit.
                 const qint64 expiresIn =
                     std::clamp<qint64>(JsonSeconds(json.value(QLatin1String("expires_in")))
                                            .value_or(MaxDeviceWaitSeconds),
                                        1, MaxDeviceWaitSeconds);
                 code.ExpiresIn = static_cast<int>(expiresIn);
                 interval_ = static_cast<int>(
                     std::clamp<qint64>(JsonSeconds(json.value(QLatin1String("interval")))
                                            .value_or(DefaultDeviceInterval),
                                        1, MaxDeviceInterval));
                 // Runs beside the polling and ends it: the poll timer belongs to the same
                 // operation and goes with it.
                 Deadline(code.ExpiresIn * 1000,
                          QStringLiteral("The code expired before the sign-in was completed."));
                 show(code);
                 // show() may have cancelled the sign-in, and then operation_ is gone and there is
                 // nothing to own a poll timer.
                 if (done_) SchedulePoll();
             });
    }

    void Refresh(const QString& refreshToken, TFinished done) {
        if (!Start(std::move(done), provider_.HasClientId(), provider_.Endpoints.TokenEndpoint))
            return;
        // Kept until Finish for two uses: TokensArrived returns it when the provider sends no new
        // one, and Secrets() removes it from error texts.
        refreshToken_ = refreshToken;
        TForm form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                   {QStringLiteral("refresh_token"), refreshToken}};
        AddClient(form);
        Post(provider_.Endpoints.TokenEndpoint, form,
             [this](const TAnswer& answer) { TokensArrived(answer); });
    }

    void Revoke(const QString& refreshToken, TFinished done) {
        // Nothing to revoke, or nowhere to do it, counts as success. This path calls done
        // directly, without Start, so it does not cancel a running operation.
        if (provider_.Endpoints.RevocationEndpoint.empty() || refreshToken.isEmpty()) {
            done(TOAuthResult{});
            return;
        }
        if (!Start(std::move(done), provider_.HasClientId(),
                   provider_.Endpoints.RevocationEndpoint))
            return;
        refreshToken_ = refreshToken;
        TForm form{{QStringLiteral("token"), refreshToken},
                   {QStringLiteral("token_type_hint"), QStringLiteral("refresh_token")}};
        AddClient(form);
        Post(provider_.Endpoints.RevocationEndpoint, form, [this](const TAnswer& answer) {
            // RFC 7009 2.2: 200 also for a token that was no longer valid.
            if (Succeeded(answer)) return Finish(TOAuthResult{});
            Finish(ProviderFailure(answer, Secrets()));
        });
    }

private:
    static QString Text(const std::string& s) { return QString::fromStdString(s); }

    // Begins an operation; false (after finishing it) when the provider lacks what it needs.
    bool Start(TFinished done, bool configured, const std::string& endpoint) {
        // The earlier operation's completion runs here with Cancelled, before done_ takes the new
        // one; the other way round the new caller would get the cancellation.
        Cancel();
        done_ = std::move(done);
        // Exists before the checks below, which report through Finish like any later failure. The
        // caller's completion can therefore run before Start returns.
        operation_ = std::make_unique<QObject>();
        if (!provider_.HasClientId()) {
            Finish(Failure(TOAuthError::NotConfigured,
                           QString::fromStdString(MissingClientIdText(provider_))));
            return false;
        }
        // The token endpoint is checked along with the operation's own, so a sign-in does not send
        // the user to the browser and fail only at the exchange. An empty one is left to the
        // configured flag.
        if (!configured || !IsHttps(Text(endpoint)) ||
            (!provider_.Endpoints.TokenEndpoint.empty() &&
             !IsHttps(Text(provider_.Endpoints.TokenEndpoint)))) {
            Finish(
                Failure(TOAuthError::NotConfigured,
                        QStringLiteral(
                            "The provider's endpoints are not set, or not https:// addresses.")));
            return false;
        }
        return true;
    }

    // Ends the operation: the completion runs once, after the operation's objects are gone.
    void Finish(const TOAuthResult& result) {
        // Makes a second call harmless, for instance when a deadline and an answer come close
        // together or Cancel is called while nothing runs.
        if (!done_) return;
        // Moved out first, so that the object counts as idle while the completion runs and the
        // completion may start the next operation.
        TFinished done = std::move(done_);
        done_ = nullptr;
        // Must precede the aborts. abort() emits finished, and the handler in Post is bound to
        // operation_; with that gone, no answer arrives for an ended operation.
        operation_.reset();
        for (const QPointer<QNetworkReply>& reply : replies_) {
            if (!reply) continue;
            // The finished handler can no longer schedule the deletion, so it is done here. A
            // reply that is already deleted reads as null and was skipped above.
            reply->abort();
            reply->deleteLater();
        }
        replies_.clear();
        verifier_.clear();
        state_.clear();
        deviceCode_.clear();
        refreshToken_.clear();
        code_.clear();
        // Has to stay last: the completion may start a new operation, whose verifier, state and
        // tokens would be wiped by any clearing after it.
        done(result);
    }

    void Deadline(int ms, const QString& message) {
        After(operation_.get(), ms, Qt::CoarseTimer,
              [this, message] { Finish(Failure(TOAuthError::TimedOut, message)); });
    }

    // What the running operation sent that must never be shown back.
    std::vector<QString> Secrets() const {
        // Flows leave the members they do not use empty, and CleanProviderText skips empty ones;
        // replacing an empty string would put dots throughout the text.
        return {verifier_, state_, deviceCode_, refreshToken_, code_, Text(provider_.ClientSecret)};
    }

    void AddClient(TForm& form) const {
        form.emplace_back(QStringLiteral("client_id"), Text(provider_.ClientId));
        // Public clients have no secret, and the parameter is then left out instead of being sent
        // empty.
        if (!provider_.ClientSecret.empty())
            form.emplace_back(QStringLiteral("client_secret"), Text(provider_.ClientSecret));
    }

    QUrl AuthorizationUrl() const {
        // The S256 challenge of PKCE. Only this hash passes through the browser; the verifier
        // itself goes to the token endpoint in ExchangeCode, where the provider hashes it and
        // compares.
        const QByteArray challenge =
            QCryptographicHash::hash(verifier_.toLatin1(), QCryptographicHash::Sha256);
        TForm form{{QStringLiteral("response_type"), QStringLiteral("code")},
                   {QStringLiteral("client_id"), Text(provider_.ClientId)},
                   {QStringLiteral("redirect_uri"), redirectUri_},
                   {QStringLiteral("scope"), Text(provider_.Endpoints.Scope)},
                   {QStringLiteral("state"), state_},
                   {QStringLiteral("code_challenge"), Base64Url(challenge)},
                   {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
        for (const TOAuthParameter& p : provider_.AuthorizationParameters)
            form.emplace_back(Text(p.Name), Text(p.Value));
        QUrl url(Text(provider_.Endpoints.AuthorizationEndpoint));
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty()) query += '&';
        // The text is already percent-encoded, and strict parsing takes it as it stands, without
        // trying to repair it.
        url.setQuery(QString::fromLatin1(query + EncodeForm(form)), QUrl::StrictMode);
        return url;
    }

    // One connection of the browser to the loopback redirect.
    void Serve(QTcpSocket* socket) {
        // The page must reach the browser even when the operation ends with it, so the socket
        // outlives the operation and goes when the browser has read it, or after the limit.
        socket->setParent(&lingering_);
        // Shared with the handler below, since a request may arrive in several pieces and each
        // readyRead adds to the same buffer.
        auto buffer = std::make_shared<QByteArray>();
        // The timer is a child of the socket, so it disappears with a connection that closes
        // earlier. It also ends one that sends nothing.
        After(socket, RedirectConnectionTimeoutMs, Qt::CoarseTimer, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->read(MaxRedirectRequestBytes + 1 - buffer->size());
            // A blank line ends the headers, and the rest is not looked at, because a GET carries
            // all it has to say in its request line.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // Waits for more while the headers are incomplete and within the limit. The read above
            // takes at most one byte more than the limit, which is enough to notice an excess.
            if (end < 0 && buffer->size() <= MaxRedirectRequestBytes) return;
            const QByteArray request = buffer->left(end < 0 ? buffer->size() : end);
            // Too long a request is passed on as an empty line, which splits into one part instead
            // of three and gets the 400 page.
            Answer(socket, end < 0 ? QByteArray() : request.left(request.indexOf("\r\n")));
        });
    }

    void Reply(QTcpSocket* socket, const QByteArray& page) {
        // No further data on this connection is handled, so one connection cannot be answered
        // twice.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->write(page);
        socket->flush();
        // Closes only after the written page has gone out, where abort() would drop what is still
        // waiting.
        socket->disconnectFromHost();
    }

    // Answers the browser's request line and, for the redirect itself, goes on with the flow.
    void Answer(QTcpSocket* socket, const QByteArray& requestLine) {
        // "GET /?code=abc&state=xyz HTTP/1.1" gives three parts; the second splits below into path
        // "/" and query "code=abc&state=xyz".
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || parts[0] != "GET")
            return Reply(socket,
                         HttpPage(400, "Bad Request", QStringLiteral("Bad request"),
                                  QStringLiteral(
                                      "This address only takes the provider's answer for Rook.")));
        const QByteArray& target = parts[1];
        const qsizetype q = target.indexOf('?');
        const QByteArray path = q < 0 ? target : target.left(q);
        const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
        const auto state = QueryValue(query, "state");
        // Browsers also ask for things like /favicon.ico. These get a 404 and the sign-in keeps
        // waiting. The same goes for connections that outlived their operation, when done_ is
        // empty and state_ is already cleared.
        if (path != "/" || !done_ || (!state && !QueryValue(query, "error")))
            return Reply(socket, HttpPage(404, "Not Found", QStringLiteral("Not found"),
                                          QStringLiteral("There is nothing here.")));
        // Checked before anything else in the query is used. An error without a state is refused
        // here too, and a mismatch ends the sign-in instead of waiting for another answer.
        if (!state || !SameSecret(*state, state_)) {
            Reply(socket,
                  HttpPage(400, "Bad Request", QStringLiteral("Sign-in refused"),
                           QStringLiteral(
                               "This answer does not belong to the sign-in Rook started, so Rook "
                               "did not accept it. Return to Rook and sign in again.")));
            return Finish(
                Failure(TOAuthError::StateMismatch,
                        QStringLiteral(
                            "The provider's answer did not belong to the sign-in Rook started (its "
                            "state did not match), so it was refused. Sign in again.")));
        }
        if (const auto error = QueryValue(query, "error")) {
            // The redirect's parameters are put into the shape of a JSON error answer, so that the
            // browser and the token endpoint share one mapping and one cleaning of texts.
            TAnswer answer;
            answer.IsJson = true;
            answer.Json.insert(QLatin1String("error"), *error);
            answer.Json.insert(QLatin1String("error_description"),
                               QueryValue(query, "error_description").value_or(QString()));
            // Built before Finish clears the secrets, and used for both the page and the result.
            const TOAuthResult failure = ProviderFailure(answer, Secrets());
            Reply(socket,
                  HttpPage(200, "OK", QStringLiteral("Sign-in not completed"),
                           failure.Message +
                               QStringLiteral(" You can close this page and return to Rook.")));
            return Finish(failure);
        }
        // Compared only when the answer names an issuer and the settings do too; otherwise the
        // flow goes on. The texts must be identical, so a trailing slash on one side alone counts
        // as another issuer.
        const auto iss = QueryValue(query, "iss");
        if (iss && !provider_.Endpoints.Issuer.empty() &&
            *iss != Text(provider_.Endpoints.Issuer)) {
            // RFC 9207: an answer from another authorization server than the one asked.
            Reply(socket,
                  HttpPage(400, "Bad Request", QStringLiteral("Sign-in refused"),
                           QStringLiteral(
                               "The answer came from another provider than the one Rook asked.")));
            return Finish(Failure(
                TOAuthError::Protocol,
                QStringLiteral("The answer came from another provider than the one Rook asked.")));
        }
        // Stored in a member so that ExchangeCode can send it and Secrets() can remove it from an
        // error text of the token endpoint.
        code_ = QueryValue(query, "code").value_or(QString());
        if (code_.isEmpty()) {
            Reply(socket,
                  HttpPage(400, "Bad Request", QStringLiteral("Sign-in not completed"),
                           QStringLiteral("The provider's answer held no authorization code.")));
            return Finish(
                Failure(TOAuthError::Protocol,
                        QStringLiteral("The provider's answer held no authorization code.")));
        }
        Reply(
            socket,
            HttpPage(
                200, "OK", QStringLiteral("Signed in"),
                QStringLiteral(
                    "Rook has received the sign-in. You can close this page and return to Rook.")));
        // The page has been sent by now, so a failure of the exchange shows only in the result,
        // not in the browser.
        ExchangeCode();
    }

    void ExchangeCode() {
        // The redirect address has to equal the one in the authorization request, port included,
        // which is why redirectUri_ is kept and not built again.
        TForm form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                   {QStringLiteral("code"), code_},
                   {QStringLiteral("redirect_uri"), redirectUri_},
                   {QStringLiteral("code_verifier"), verifier_}};
        AddClient(form);
        Post(provider_.Endpoints.TokenEndpoint, form,
             [this](const TAnswer& answer) { TokensArrived(answer); });
    }

    void SchedulePoll() {
        // A coarse timer may fire early, and a poll before the interval is a slow_down.
        After(operation_.get(), interval_ * 1000, Qt::PreciseTimer, [this] { Poll(); });
    }

    // The next poll is scheduled only from the answer to this one, so two polls do not overlap
    // even when the provider answers slowly.
    void Poll() {
        TForm form{{QStringLiteral("grant_type"),
                    QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                   {QStringLiteral("device_code"), deviceCode_}};
        AddClient(form);
        Post(provider_.Endpoints.TokenEndpoint, form, [this](const TAnswer& answer) {
            // Left empty for a success and for a transport failure. Both then reach TokensArrived,
            // which ends the operation with tokens or with that failure.
            const QString error = Succeeded(answer) || answer.Transport != TOAuthError::None
                                      ? QString()
                                      : answer.Json.value(QLatin1String("error")).toString();
            if (error == QLatin1String("authorization_pending")) return SchedulePoll();
            if (error == QLatin1String("slow_down")) {
                // The longer interval stays for the rest of the sign-in: 5 s becomes 10, then 15,
                // and 298 stops at 300.
                interval_ = std::min(interval_ + SlowDownStep, MaxDeviceInterval);
                return SchedulePoll();
            }
            if (error == QLatin1String("expired_token"))
                return Finish(
                    Failure(TOAuthError::TimedOut,
                            QStringLiteral("The code expired before the sign-in was completed.")));
            TokensArrived(answer);
        });
    }

    void TokensArrived(const TAnswer& answer) {
        // The failure is complete before Finish runs, so the secrets are still there for the
        // cleaning of its text.
        if (!Succeeded(answer)) return Finish(ProviderFailure(answer, Secrets()));
        TOAuthResult result = ParseTokens(answer);
        // A refresh answer may leave the refresh token out, which means the old one stays valid.
        // In the sign-in flows refreshToken_ is empty, so the result then honestly holds none.
        // Finish clears the member, so this has to come first.
        if (result.Ok() && result.Tokens.RefreshToken.isEmpty())
            result.Tokens.RefreshToken = refreshToken_;
        Finish(result);
    }

    // POSTs the form and hands the answer on, unless the operation ended meanwhile.
    void Post(const std::string& endpoint, const TForm& form,
              const std::function<void(const TAnswer&)>& then) {
        const QUrl url(Text(endpoint));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("Accept", "application/json");
        request.setSslConfiguration(tls_);
        // When it strikes, Qt aborts the reply with OperationCanceledError, which ReadAnswer
        // reports as TimedOut if no HTTP status had arrived.
        request.setTransferTimeout(options_.RequestTimeoutMs);
        // Redirects are not followed, so the form with its tokens or secrets goes to the
        // configured endpoint alone. A 302 comes back as a status other than 200 and is reported
        // as a failure.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        // Answers hold tokens, so they are kept out of any cache, and none is served from one.
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // The reply is no child of the operation: an operation may end inside the reply's own
        // finished signal, and the reply must not be deleted there.
        QNetworkReply* reply = network_.post(request, EncodeForm(form));
        // Lets Finish abort the request. The guarded pointer turns null when the reply is deleted,
        // so entries of earlier polls do no harm.
        replies_.emplace_back(reply);
        auto sslError = std::make_shared<QString>();
        // No error is ignored here, so the handshake still fails. The handler only keeps the first
        // reason, which is more telling than the general error of the reply.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [sslError](const QList<QSslError>& errors) {
                             if (!errors.isEmpty() && sslError->isEmpty())
                                 *sslError = errors.first().errorString();
                         });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply](qint64 received, qint64) {
                             // Stops a download that has grown past the limit instead of buffering
                             // all of it.
                             if (received > MaxAnswerBytes) reply->abort();
                         });
        QObject::connect(reply, &QNetworkReply::finished, operation_.get(),
                         [reply, url, sslError, then] {
                             // Scheduled before then(), which may end the operation and start
                             // another. The reply itself stays valid until control is back in the
                             // event loop.
                             reply->deleteLater();
                             then(ReadAnswer(*reply, url, *sslError));
                         });
    }

    static TAnswer ReadAnswer(QNetworkReply& reply, const QUrl& url, const QString& sslError) {
        TAnswer answer;
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QString host = url.host();
        // Asked first, because a failed handshake has no HTTP status either and would otherwise be
        // reported as an unreachable host.
        if (!sslError.isEmpty()) {
            answer.Transport = TOAuthError::Certificate;
            answer.Message =
                QStringLiteral("The certificate of %1 did not verify (%2); nothing was sent to it.")
                    .arg(host, sslError);
        } else if (!status.isValid()) {
            answer.Transport = reply.error() == QNetworkReply::OperationCanceledError
                                   ? TOAuthError::TimedOut
                                   : TOAuthError::Network;
            answer.Message =
                answer.Transport == TOAuthError::TimedOut
                    ? QStringLiteral("%1 did not answer in time.").arg(host)
                    : QStringLiteral("Rook could not reach %1: %2").arg(host, reply.errorString());
        } else {
            answer.Status = status.toInt();
            // One byte more than allowed is enough to tell a body at the limit from one beyond it.
            const QByteArray body = reply.read(MaxAnswerBytes + 1);
            if (body.size() > MaxAnswerBytes) {
                answer.Transport = TOAuthError::Protocol;
                answer.Message = QStringLiteral("The answer of %1 is too large.").arg(host);
            } else {
                QJsonParseError parseError{};
                const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
                // Valid JSON that is not an object, such as an array, counts as no JSON, so Json
                // can be read as an object throughout.
                answer.IsJson = parseError.error == QJsonParseError::NoError && doc.isObject();
                if (answer.IsJson) answer.Json = doc.object();
            }
        }
        return answer;
    }

    TOAuthProvider provider_;
    TOptions options_;
    QSslConfiguration tls_;
    QNetworkAccessManager network_;
    // Not part of the operation, so pages still being sent survive Finish; they go with this
    // object at the latest.
    QObject lingering_;  // answered browser connections, until the browser has read the page
    std::unique_ptr<QObject> operation_;
    std::vector<QPointer<QNetworkReply>> replies_;
    TFinished done_;
    QString verifier_;
    QString state_;
    QString redirectUri_;
    QString code_;
    QString deviceCode_;
    QString refreshToken_;
    int interval_ = DefaultDeviceInterval;
};

TOAuthClient::TOAuthClient(TOAuthProvider provider, TOptions options)
    : impl_(std::make_unique<TImpl>(std::move(provider), std::move(options))) {}

// Defined here, where TImpl is complete. A running operation ends with Cancelled in its
// destructor.
TOAuthClient::~TOAuthClient() = default;

const TOAuthProvider& TOAuthClient::Provider() const { return impl_->Provider(); }
void TOAuthClient::SignInWithBrowser(const TOpenBrowser& open, TFinished done) {
    impl_->SignInWithBrowser(open, std::move(done));
}
void TOAuthClient::SignInWithDevice(const TShowDeviceCode& show, TFinished done) {
    impl_->SignInWithDevice(show, std::move(done));
}
void TOAuthClient::Refresh(const QString& refreshToken, TFinished done) {
    impl_->Refresh(refreshToken, std::move(done));
}
void TOAuthClient::Revoke(const QString& refreshToken, TFinished done) {
    impl_->Revoke(refreshToken, std::move(done));
}
void TOAuthClient::Cancel() { impl_->Cancel(); }
bool TOAuthClient::Busy() const { return impl_->Busy(); }

// Starts an operation and runs a nested event loop until it completes. Timers, sockets and user
// input go on meanwhile, so a Cancel from the interface can end the wait. start must see to it
// that the completion is called, or this does not return.
TOAuthResult WaitForResult(const std::function<void(TOAuthClient::TFinished)>& start) {
    QEventLoop loop;
    std::optional<TOAuthResult> result;
    // The references to loop and result hold because this function does not return before the
    // completion has run.
    start([&](const TOAuthResult& r) {
        result = r;
        loop.quit();
    });
    // The completion may already have run inside start, for example for a provider that is not
    // configured. A quit() before exec() has no effect, so entering the loop then would wait
    // forever.
    if (!result) loop.exec();
    return *result;
}

bool OpenWithCommand(const QString& command, const QUrl& url) {
    // Splits at blanks and respects quotes, without a shell: "browser --new" becomes the program
    // "browser" with the arguments "--new" and the address. The '&' signs of the address therefore
    // have no special meaning.
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) return false;
    const QString program = words.takeFirst();
    words.append(url.toString(QUrl::FullyEncoded));
    // True means only that the program was started; it runs on independently, and whether the page
    // opened is not known.
    return QProcess::startDetached(program, words);
}

QString DescribeExpiry(const TOAuthTokens& tokens) {
    // The same state that NeedsRefresh treats as fresh: the provider gave no usable lifetime.
    if (!tokens.ExpiresAt.isValid()) return QStringLiteral("no expiry given");
    return QStringLiteral("access expires %1")
        .arg(tokens.ExpiresAt.toLocalTime().toString(QStringLiteral("d MMM yyyy HH:mm")));
}

}  // namespace rook::app
