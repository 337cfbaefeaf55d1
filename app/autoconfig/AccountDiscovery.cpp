/*
 * Finds the POP3 server for an e-mail address by asking several sources at once: a provider
 * preset, settings files over HTTPS, DNS records and direct probes. Each source gets a slot, and
 * the order of the slots is their rank. Complete() ends a slot, Evaluate() picks the first one
 * with servers once all slots before it are done, and Finish() hands the result to the callback
 * from a timer. The work runs on Qt's event loop, so the calling thread needs one, and destroying
 * the search cancels it.
 */
#include "app/autoconfig/AccountDiscovery.h"

#include <QCoreApplication>
#include <QDnsLookup>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <vector>

#include "app/autoconfig/AutoconfigFile.h"
#include "app/autoconfig/ProviderPresets.h"
#include "app/autoconfig/ServiceRecords.h"
#include "app/shared/MailboxListing.h"

namespace rook::app {

namespace {

// A greeting or STLS reply longer than this is not from a POP3 server (RFC 2449: 512).
constexpr qint64 MaxProbeLine = 512;
// Service records taken from one answer; real domains publish a handful.
constexpr qsizetype MaxServiceRecords = 16;

std::string Lower(std::string text) {
    // tolower needs an unsigned char value; a negative char would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A DNS name as a host name: lower case, without the root's dot.
std::string DnsHost(const QString& name) {
    std::string host = Lower(name.toStdString());
    // The root name "." becomes an empty string; back() must not be called on one.
    if (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

// The domains a hosting provider's MX host may publish settings under: the host's parent
// domain and its last two labels (mx1.mail.example.net: mail.example.net, example.net).
std::vector<std::string> MXDomains(const std::string& host, const std::string& addressDomain) {
    std::vector<std::string> domains;
    // Skips a bare top-level label, the address's own domain, which Start() already asks, and
    // duplicates: mx.example.net gives example.net twice.
    const auto add = [&](const std::string& domain) {
        if (domain.find('.') == std::string::npos || domain == addressDomain) return;
        if (std::find(domains.begin(), domains.end(), domain) == domains.end())
            domains.push_back(domain);
    };
    const std::size_t first = host.find('.');
    if (first != std::string::npos) add(host.substr(first + 1));
    const std::size_t last = host.rfind('.');
    // A host of two labels is its own last two labels: example.net first gives "net", which add()
    // drops, and then example.net.
    if (last != std::string::npos && last > 0) {
        const std::size_t second = host.rfind('.', last - 1);
        add(second == std::string::npos ? host : host.substr(second + 1));
    }
    return domains;
}

std::string Seconds(int milliseconds) {
    // Rounds to tenths: 1250 gives 1300 / 100 = 13, shown as "1.3"; 5000 gives 50, shown as "5".
    const int tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

}  // namespace

// One search: its lookups in the order their answers count, each a slot that ends with
// servers or with why it has none.
class TAccountDiscovery::TSearch : public std::enable_shared_from_this<TSearch> {
public:
    TSearch(const TDiscoveryOptions& options, std::string address, TFinished finished)
        : options_(options),
          address_(std::move(address)),
          domain_(AddressDomain(address_)),
          finished_(std::move(finished)) {}

    ~TSearch() {
        // The result callback comes from a separate timer, not from a signal of the work, so the
        // work may be deleted at once even when the callback destroys the discovery.
        for (const auto& slot : slots_) StopWork(*slot, true);
    }
    TSearch(const TSearch&) = delete;
    TSearch& operator=(const TSearch&) = delete;

    void Start() {
        // Started first, since Finish() reads the clock even when the address is refused.
        clock_.start();
        if (domain_.empty() || AddressLocalPart(address_).empty()) {
            message_ = "\"" + address_ + "\" is not an e-mail address (name@domain).";
            Finish(nullptr);
            return;
        }
        // A preset settles the search without any network traffic, whether it names a server or
        // says that the provider has no POP3.
        if (StartPreset()) return;
        // Comes before the first Fetch() or Probe(), because both copy tls_.
        if (!MakeTLSConfiguration()) return;
        network_ = std::make_unique<QNetworkAccessManager>();
        // Each redirect then waits for redirectAllowed, which Fetch() emits only for HTTPS
        // targets.
        network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);

        const std::string query =
            "?emailaddress=" +
            QUrl::toPercentEncoding(QString::fromStdString(address_)).toStdString();
        Fetch(AddSlot("provider", TServerSource::Provider),
              "https://autoconfig." + domain_ + "/mail/config-v1.1.xml", query);
        Fetch(AddSlot("provider", TServerSource::Provider),
              "https://" + domain_ + "/.well-known/autoconfig/mail/config-v1.1.xml", {});
        if (options_.UseDatabase) {
            Fetch(AddSlot("database", TServerSource::Database), options_.DatabaseURL + domain_, {});
        }
        LookUpMX(AddSlot("MX", TServerSource::Database));
        LookUpServices(AddSlot("SRV", TServerSource::DNS), "_pop3s._tcp." + domain_,
                       TSecurity::TLS);
        LookUpServices(AddSlot("SRV", TServerSource::DNS), "_pop3._tcp." + domain_,
                       TSecurity::STARTTLS);
        // The outer loop is the encryption, so the three TLS guesses rank before the three
        // STARTTLS ones.
        for (const TSecurity security : {TSecurity::TLS, TSecurity::STARTTLS}) {
            for (const char* prefix : {"pop.", "pop3.", "mail."}) {
                Probe(AddSlot("probe", TServerSource::Guess), prefix + domain_,
                      StandardPort(security), security);
            }
        }
    }

    // Until the result has been handed over.
    bool Running() const { return static_cast<bool>(finished_); }

private:
    // One source's progress. Done with an empty Servers means that the source gave nothing usable,
    // and Outcome says why; What and Outcome end up in the result's steps.
    struct TSlot {
        std::string What;
        TServerSource Source;
        bool Done = false;
        bool Started = false;
        // The source answered but what it said is refused: worth telling the user.
        bool Refused = false;
        std::vector<TFoundServer> Servers;
        std::string Outcome;
        std::string OriginNote;  // added to each server's origin: which MX host led there
        long long StartedMs = 0;
        long long EndedMs = 0;
        QPointer<QObject> Work;  // the reply, lookup or socket that runs for the slot
    };

    // At the end, or right after another slot (the MX host's sources follow the MX lookup).
    TSlot* AddSlot(const std::string& kind, TServerSource source, TSlot* after = nullptr) {
        // Slots are held by pointer so that the raw TSlot* captured in callbacks stays valid when
        // a later insertion moves the vector's elements.
        auto slot = std::make_unique<TSlot>();
        slot->What = kind;
        slot->Source = source;
        TSlot* raw = slot.get();
        auto at = slots_.end();
        if (after != nullptr) {
            at = std::find_if(slots_.begin(), slots_.end(),
                              [after](const auto& s) { return s.get() == after; });
            if (at != slots_.end()) ++at;
        }
        slots_.insert(at, std::move(slot));
        return raw;
    }

    long long Now() const { return clock_.elapsed(); }

    // Starts the slot's clock and its time limit; work ends with the slot.
    void Begin(TSlot* slot, const std::string& what, QObject* work) {
        slot->What += " " + what;
        slot->Started = true;
        slot->StartedMs = Now();
        slot->Work = work;
        // The timer is not stopped when the slot ends earlier; Complete() then ignores it because
        // Done is set. With context_ as receiver it dies with the search.
        QTimer::singleShot(options_.StepTimeout, &context_, [this, slot] {
            Complete(slot, {}, "no answer within " + Seconds(options_.StepTimeout) + " s");
        });
    }

    void Complete(TSlot* slot, std::vector<TFoundServer> servers, const std::string& outcome,
                  bool refused = false) {
        // The first outcome wins. A late timeout, or a second signal from the same work, changes
        // nothing.
        if (slot->Done || done_) return;
        slot->Done = true;
        slot->EndedMs = Now();
        slot->Refused = refused;
        slot->Outcome = outcome;
        for (TFoundServer& server : servers) server.Source = slot->Source;
        slot->Servers = std::move(servers);
        StopWork(*slot, false);
        // Servers and Outcome must be stored by now, because this may finish the search with this
        // very slot.
        Evaluate();
    }

    // Inside one of the work's own signals it may only be deleted later.
    void StopWork(TSlot& slot, bool now) {
        if (slot.Work.isNull()) return;
        QObject* work = slot.Work.data();
        slot.Work.clear();
        // Only connections to context_ are cut, which are the ones this search made. The work may
        // go on until it is deleted, but nothing it emits arrives here.
        QObject::disconnect(work, nullptr, &context_, nullptr);
        if (now) {
            delete work;
        } else {
            work->deleteLater();
        }
    }

    // The first slot still open blocks the decision, even if a later one has servers. With a
    // provider slot open and SRV found, nothing happens; once the slots before SRV have ended
    // empty, SRV wins. When all are done without servers, the search ends with none.
    void Evaluate() {
        for (const auto& slot : slots_) {
            if (!slot->Done) return;
            if (!slot->Servers.empty()) {
                Finish(slot.get());
                return;
            }
        }
        Finish(nullptr);
    }

    void Finish(const TSlot* winner) {
        // Set before anything else so that a Complete() still to come changes nothing.
        done_ = true;
        TDiscoveryResult result;
        result.ElapsedMs = Now();
        for (const auto& slot : slots_) {
            if (!slot->Done) {
                slot->Outcome = slot->Started ? "stopped: an earlier source answered"
                                              : "not asked: an earlier source answered";
                slot->EndedMs = Now();
                StopWork(*slot, false);
            }
            result.Steps.push_back({slot->What, slot->Outcome, slot->StartedMs, slot->EndedMs});
        }
        if (winner != nullptr) {
            result.Servers = winner->Servers;
        } else {
            result.Message = message_.empty() ? NothingFoundMessage() : message_;
        }
        // Handed over from a zero timer of the application object's, which outlives the
        // search, so that the callback may destroy the discovery; a cancelled search never
        // calls it.
        std::weak_ptr<TSearch> weak = weak_from_this();
        auto* post = new QTimer(QCoreApplication::instance());
        post->setSingleShot(true);
        QObject::connect(post, &QTimer::timeout, post, [post, weak, result = std::move(result)] {
            // Deferred, because the running lambda belongs to this timer.
            post->deleteLater();
            // Holding the shared pointer keeps the search alive to the end of the callback, even
            // if that starts a new search.
            const std::shared_ptr<TSearch> search = weak.lock();
            if (!search || !search->finished_) return;
            const TFinished finished = std::move(search->finished_);
            // A moved-from std::function may still test as set; clearing it makes Running() false
            // before the callback runs.
            search->finished_ = nullptr;
            finished(result);
        });
        post->start(0);
    }

    std::string NothingFoundMessage() const {
        std::string text = "No POP3 server was found for " + domain_ +
                           ". Enter the server by hand, as the provider's help pages give it.";
        for (const auto& slot : slots_) {
            if (slot->Refused) text += "\n" + slot->What + ": " + slot->Outcome;
        }
        return text;
    }

    bool StartPreset() {
        TSlot* slot = AddSlot("preset", TServerSource::Preset);
        // Filled in directly, not through Complete(): with this as the only slot, an empty outcome
        // there would make Evaluate() end the search at once.
        slot->Started = slot->Done = true;
        const TProviderPreset* preset = PresetForDomain(domain_);
        if (preset == nullptr) {
            slot->Outcome = "none for " + domain_;
            return false;
        }
        if (!preset->OffersPOP3) {
            slot->Outcome = preset->Name + " offers no POP3";
            message_ = preset->Name + " does not offer POP3, so Rook cannot check " + address_ +
                       ". Forward its mail to a mailbox that offers POP3, or use an IMAP program.";
            Finish(nullptr);
            return true;
        }
        slot->Outcome = "found " + preset->Name;
        slot->Servers.push_back(PresetServer(*preset, address_));
        Finish(slot);
        return true;
    }

    bool MakeTLSConfiguration() {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setProtocol(QSsl::TlsV1_2OrLater);
        tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (options_.CAFile.empty()) return true;
        const QList<QSslCertificate> roots =
            QSslCertificate::fromPath(QString::fromStdString(options_.CAFile), QSsl::Pem);
        // A configured file that yields no certificate ends the search with a message of its own;
        // otherwise a server signed by that CA would merely appear as refused.
        if (roots.isEmpty()) {
            message_ = "No certificate could be read from " + options_.CAFile + ".";
            Finish(nullptr);
            return false;
        }
        // Added to the default roots, not put in their place.
        tls_.addCaCertificates(roots);
        return true;
    }

    void Fetch(TSlot* slot, const std::string& address, const std::string& query) {
        QNetworkRequest request(QUrl(QString::fromStdString(address + query)));
        request.setSslConfiguration(tls_);
        request.setMaximumRedirectsAllowed(TDiscoveryOptions::MaxRedirects);
        request.setHeader(QNetworkRequest::UserAgentHeader, "Rook");
        QNetworkReply* reply = network_->get(request);
        Begin(slot, address, reply);
        QObject::connect(
            reply, &QNetworkReply::redirected, &context_, [this, slot, reply](const QUrl& to) {
                if (to.scheme() != "https") {
                    Complete(slot, {},
                             "redirected to " + to.toString(QUrl::RemoveQuery).toStdString() +
                                 ", which is not HTTPS: refused",
                             true);
                    return;
                }
                // Without this signal the reply would wait at the redirect until the step's time
                // limit.
                emit reply->redirectAllowed();
            });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &context_,
                         [this, slot](qint64 received, qint64 total) {
                             const auto cap = static_cast<qint64>(MaxAutoconfigBytes);
                             // total is -1 when the length is not known, so the bytes received are
                             // tested as well.
                             if (received > cap || total > cap) {
                                 Complete(slot, {},
                                          "the file is larger than " +
                                              std::to_string(MaxAutoconfigBytes / 1024) +
                                              " KB, which no real one is: refused",
                                          true);
                             }
                         });
        QObject::connect(reply, &QNetworkReply::finished, &context_,
                         [this, slot, reply, address] { Fetched(slot, *reply, address); });
    }

    void Fetched(TSlot* slot, QNetworkReply& reply, const std::string& address) {
        // The status is 0 when no HTTP answer came, as after a failed connect or handshake; the
        // reply's error text is used then.
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply.error() != QNetworkReply::NoError || status != 200) {
            // Of the failures handled here only a TLS one is marked as refused; a missing page or
            // host is ordinary and stays out of the final message.
            const bool tls = reply.error() == QNetworkReply::SslHandshakeFailedError;
            Complete(
                slot, {},
                status != 0 ? "HTTP " + std::to_string(status) : reply.errorString().toStdString(),
                tls);
            return;
        }
        const QByteArray body = reply.read(static_cast<qint64>(MaxAutoconfigBytes) + 1);
        TAutoconfigServers file = ParseAutoconfig(body, address_);
        if (file.Servers.empty()) {
            Complete(slot, {}, file.Problem, true);
            return;
        }
        for (TFoundServer& server : file.Servers) server.Origin = address + slot->OriginNote;
        // Taken before the move below leaves file.Servers empty.
        const std::string outcome = "found " + file.Servers.front().Host;
        Complete(slot, std::move(file.Servers), outcome);
    }

    void LookUpMX(TSlot* slot) {
        auto* lookup = new QDnsLookup(QDnsLookup::MX, QString::fromStdString(domain_));
        Begin(slot, domain_, lookup);
        QObject::connect(lookup, &QDnsLookup::finished, &context_,
                         [this, slot, lookup] { MXFound(slot, *lookup); });
        lookup->lookup();
    }

    void MXFound(TSlot* slot, const QDnsLookup& lookup) {
        if (lookup.error() != QDnsLookup::NoError) {
            Complete(slot, {}, lookup.errorString().toStdString());
            return;
        }
        const QList<QDnsMailExchangeRecord> records = lookup.mailExchangeRecords();
        if (records.isEmpty()) {
            Complete(slot, {}, "no MX records");
            return;
        }
        // The lowest preference value is the preferred host: of 10 and 20 it takes 10, and of
        // equal ones the first.
        const auto best = std::min_element(
            records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.preference() < b.preference(); });
        const std::string host = DnsHost(best->exchange());
        if (!IsHostName(host)) {
            Complete(slot, {}, "the MX host is no host name");
            return;
        }
        // The new slots must exist before this one is completed. Otherwise Evaluate() would see
        // nothing between MX and SRV and could finish with a lower-ranking source.
        StartMXSources(slot, host);
        Complete(slot, {}, "MX host " + host);
    }

    // The sources the MX host leads to, placed after the MX slot in the order of the answers.
    void StartMXSources(TSlot* mxSlot, const std::string& host) {
        // This moves along with each insertion, so the slots stand in the order they are created:
        // MX, its preset, then for each domain the provider before the database.
        TSlot* after = mxSlot;
        const std::string note = " (MX host " + host + ")";
        if (const TProviderPreset* preset = PresetForMXHost(host)) {
            TSlot* slot = AddSlot("preset for MX host " + host, TServerSource::Preset, after);
            // No work runs for a preset, so the slot is filled in directly; the Complete() of the
            // MX slot that follows evaluates it.
            slot->Started = slot->Done = true;
            slot->StartedMs = slot->EndedMs = Now();
            slot->Outcome = "found " + preset->Name;
            TFoundServer server = PresetServer(*preset, address_);
            server.Origin += note;
            slot->Servers.push_back(std::move(server));
            after = slot;
        }
        for (const std::string& domain : MXDomains(host, domain_)) {
            TSlot* provider = AddSlot("provider (MX)", TServerSource::Provider, after);
            provider->OriginNote = note;
            Fetch(provider, "https://autoconfig." + domain + "/mail/config-v1.1.xml", {});
            after = provider;
            if (options_.UseDatabase) {
                TSlot* database = AddSlot("database (MX)", TServerSource::Database, after);
                database->OriginNote = note;
                Fetch(database, options_.DatabaseURL + domain, {});
                after = database;
            }
        }
    }

    void LookUpServices(TSlot* slot, const std::string& name, TSecurity security) {
        auto* lookup = new QDnsLookup(QDnsLookup::SRV, QString::fromStdString(name));
        Begin(slot, name, lookup);
        QObject::connect(
            lookup, &QDnsLookup::finished, &context_,
            [this, slot, lookup, name, security] { ServicesFound(slot, *lookup, name, security); });
        lookup->lookup();
    }

    // A server that DNS or a probe gave: a password login with the whole address (RFC 6186
    // §4 has clients try the address first).
    TFoundServer PasswordServer(const std::string& host, int port, TSecurity security,
                                const std::string& origin) const {
        TFoundServer server;
        server.Host = host;
        server.Port = port;
        server.Security = security;
        server.Methods = {TLoginMethod::Password};
        server.User = address_;
        server.Origin = origin;
        return server;
    }

    void ServicesFound(TSlot* slot, const QDnsLookup& lookup, const std::string& name,
                       TSecurity security) {
        if (lookup.error() != QDnsLookup::NoError) {
            Complete(slot, {}, lookup.errorString().toStdString());
            return;
        }
        std::vector<TServiceRecord> records;
        // The cap applies to the answer as received, before OrderServiceRecords() sees it.
        for (const QDnsServiceRecord& record : lookup.serviceRecords().mid(0, MaxServiceRecords)) {
            records.push_back(
                {DnsHost(record.target()), record.port(), record.priority(), record.weight()});
        }
        if (records.empty()) {
            Complete(slot, {}, "no records");
            return;
        }
        std::vector<TFoundServer> servers;
        for (const TServiceRecord& record : OrderServiceRecords(std::move(records))) {
            // Records without a usable host name or port are dropped. If that leaves none, the
            // outcome differs from that of an answer without records.
            if (!IsHostName(record.Target) || record.Port < 1) continue;
            servers.push_back(PasswordServer(record.Target, record.Port, security, name));
        }
        if (servers.empty()) {
            Complete(slot, {}, "the domain says it offers no such service");
            return;
        }
        const std::string outcome =
            "found " + EndpointText(servers.front().Host, servers.front().Port);
        Complete(slot, std::move(servers), outcome);
    }

    // A POP3 server answering at host: its greeting over TLS, or its greeting, "+OK" to STLS
    // and a TLS handshake, the certificate checked either way. Nothing else is sent.
    void Probe(TSlot* slot, const std::string& host, int port, TSecurity security) {
        auto* socket = new QSslSocket;
        socket->setSslConfiguration(tls_);
        // Names the host the certificate must match, for the direct TLS connect and for the
        // handshake after STLS alike.
        socket->setPeerVerifyName(QString::fromStdString(host));
        Begin(slot, EndpointText(host, port), socket);
        // Captures by value, so host, port and security outlive this call.
        const auto found = [this, slot, host, port, security] {
            const std::string endpoint = EndpointText(host, port);
            Complete(slot, {PasswordServer(host, port, security, endpoint)}, "found " + endpoint);
        };
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &context_,
                         [this, slot, socket](QAbstractSocket::SocketError error) {
                             Complete(slot, {}, socket->errorString().toStdString(),
                                      error == QAbstractSocket::SslHandshakeFailedError);
                         });
        // Arrives before the general handshake error, so the step keeps the certificate's own
        // reason. ignoreSslErrors is not called, so the handshake fails.
        QObject::connect(
            socket, &QSslSocket::sslErrors, &context_,
            [this, slot](const QList<QSslError>& errors) {
                Complete(slot, {},
                         "certificate refused: " + errors.front().errorString().toStdString(),
                         true);
            });
        // Greeting, then (STARTTLS) the reply to STLS; after the handshake the server is found.
        auto stage = std::make_shared<int>(0);
        // With direct TLS the greeting is still to come, so only STARTTLS is settled by the
        // handshake.
        QObject::connect(socket, &QSslSocket::encrypted, &context_, [found, security] {
            if (security == TSecurity::STARTTLS) found();
        });
        QObject::connect(
            socket, &QIODevice::readyRead, &context_, [this, slot, socket, stage, security, found] {
                // One signal may bring several lines or part of one. Done is tested on each turn
                // because Complete() inside the loop ends the slot, and with it the need to read
                // on.
                while (!slot->Done && socket->canReadLine()) {
                    const QByteArray line = socket->readLine(MaxProbeLine);
                    if (!line.startsWith("+OK")) {
                        Complete(slot, {},
                                 *stage == 0 ? "no POP3 greeting"
                                             : "STLS refused: " + line.trimmed().toStdString());
                        return;
                    }
                    // For STARTTLS, stage is 0 at the greeting, which is answered with STLS, and 1
                    // at the reply to that, which starts the handshake.
                    if (security == TSecurity::TLS) {
                        found();
                    } else if ((*stage)++ == 0) {
                        socket->write("STLS\r\n");
                    } else {
                        socket->startClientEncryption();
                    }
                }
                // If the slot is still open, only an unfinished line is left here. More than 512
                // bytes without a line end are not taken for a POP3 greeting.
                if (!slot->Done && socket->bytesAvailable() > MaxProbeLine)
                    Complete(slot, {}, "no POP3 greeting");
            });
        if (security == TSecurity::TLS) {
            socket->connectToHostEncrypted(QString::fromStdString(host),
                                           static_cast<quint16>(port));
        } else {
            socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
        }
    }

    const TDiscoveryOptions options_;
    const std::string address_;
    const std::string domain_;
    TFinished finished_;
    // The receiver of every connection: what it holds ends with the search.
    QObject context_;
    std::unique_ptr<QNetworkAccessManager> network_;
    QSslConfiguration tls_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<TSlot>> slots_;
    // Final text for the user; empty unless the search ended before asking the network sources.
    std::string message_;
    bool done_ = false;
};

TAccountDiscovery::TAccountDiscovery(TDiscoveryOptions options) : options_(std::move(options)) {}

TAccountDiscovery::~TAccountDiscovery() = default;

void TAccountDiscovery::Start(const std::string& address, TFinished finished) {
    // The search must be owned by a shared pointer before its Start(), because Finish() takes
    // weak_from_this(). Assigning it lets go of a search still under way, whose callback is then
    // not called.
    search_ = std::make_shared<TSearch>(options_, address, std::move(finished));
    search_->Start();
}

void TAccountDiscovery::Cancel() { search_.reset(); }

bool TAccountDiscovery::Running() const { return search_ && search_->Running(); }

TDiscoveryResult DiscoverAccount(const std::string& address, const TDiscoveryOptions& options) {
    QEventLoop loop;
    TDiscoveryResult result;
    // Declared last, so it is destroyed first, while loop and result, which the callback refers
    // to, still exist.
    TAccountDiscovery discovery(options);
    discovery.Start(address, [&](const TDiscoveryResult& found) {
        result = found;
        loop.quit();
    });
    // The callback comes from a timer even if Start() ends the search at once, so quit() cannot
    // run before exec() and be lost. Other events of the application are handled meanwhile.
    loop.exec();
    return result;
}

}  // namespace rook::app
