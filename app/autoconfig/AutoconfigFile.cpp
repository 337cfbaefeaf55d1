/*
 * Turns the bytes of an autoconfig file into servers that can be offered, or into one sentence
 * saying why there are none. The work has two stages: a streaming pass collects the raw pop3
 * elements and the OAuth endpoints as text, and once the whole file has proved well-formed, a
 * second stage checks, converts and sorts them. Both share one problem text; while it is empty the
 * work goes on, and the first problem found ends the reading and leaves the server list empty.
 */
#include "app/autoconfig/AutoconfigFile.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace rook::app {

namespace {

// Elements of one file that are read at all; a file with more is not a real one.
constexpr int MaxElements = 10000;

// from must not be empty, or the search would match forever. It goes on behind the inserted text,
// so a replacement that itself contains from is not expanded again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string FillPlaceholders(std::string text, const std::string& address) {
    text = ReplaceAll(std::move(text), "%EMAILADDRESS%", address);
    text = ReplaceAll(std::move(text), "%EMAILLOCALPART%", AddressLocalPart(address));
    return ReplaceAll(std::move(text), "%EMAILDOMAIN%", AddressDomain(address));
}

// Returns 0 for text that is no port. The parse has to stop exactly at the end of the text, so
// "995x" is refused, as are an empty text and a number too big for an int.
int ParsePort(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return 0;
    return port;
}

// One incomingServer element as written, before it is checked.
struct TServerElement {
    std::string Host;
    std::string Port;
    std::string SocketType;
    std::vector<std::string> Authentication;
    std::string User;
};

class TReader {
public:
    TReader(const QByteArray& xml, const std::string& address) : xml_(xml), address_(address) {
        // Only reached if a declaration slipped past the refusal below.
        xml_.setEntityExpansionLimit(0);
    }

    TAutoconfigServers Read() {
        // atEnd is also true after a parse error, so broken XML ends the loop and is told apart by
        // hasError afterwards.
        while (!xml_.atEnd() && problem_.empty()) {
            xml_.readNext();
            if (xml_.tokenType() == QXmlStreamReader::DTD) {
                problem_ = "the file declares a document type, which is refused";
            } else if (xml_.isStartElement()) {
                StartElement();
            }
        }
        if (problem_.empty() && xml_.hasError()) {
            problem_ = "the file is not well-formed XML (" + xml_.errorString().toStdString() +
                       " at line " + std::to_string(xml_.lineNumber()) + ")";
        }
        if (problem_.empty() && !sawClientConfig_) problem_ = "the file is no clientConfig";
        TAutoconfigServers result;
        // Finish can set problem_ itself, so the text is copied into the result only after it.
        // Skipping it after an earlier problem means that servers read before a break in the file
        // are not offered.
        if (problem_.empty()) Finish(result);
        result.Problem = problem_;
        return result;
    }

private:
    // Elements are matched by name at whatever depth Read meets them. An unknown one is entered
    // rather than skipped, which is how the servers inside wrapper elements are reached.
    void StartElement() {
        if (++elements_ > MaxElements) {
            problem_ = "the file has too many elements";
            return;
        }
        const QStringView name = xml_.name();
        if (name == u"clientConfig") {
            sawClientConfig_ = true;
        } else if (name == u"incomingServer") {
            ReadServer();
        } else if (name == u"oAuth2") {
            ReadOAuth2();
        }
    }

    // Leaves the reader on the end tag of the element, so the caller's readNextStartElement goes
    // on with the next sibling. Trimming lets a port written on a line of its own still parse.
    std::string Text() {
        return xml_.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
    }

    void ReadServer() {
        // The match is exact, and an element without a type counts as another protocol. That is
        // remembered only to word the problem if no server is left.
        const bool pop3 = xml_.attributes().value(QStringLiteral("type")) == QStringLiteral("pop3");
        if (!pop3) {
            sawOtherServer_ = true;
            xml_.skipCurrentElement();
            return;
        }
        TServerElement server;
        // Ends at the closing incomingServer tag or at a parse error; in the latter case the
        // half-filled server is still stored, but Read then drops everything. A repeated hostname,
        // port, socketType or username overwrites the earlier one, while authentication elements
        // add up in file order.
        while (xml_.readNextStartElement()) {
            const QStringView name = xml_.name();
            if (name == u"hostname") {
                server.Host = Text();
            } else if (name == u"port") {
                server.Port = Text();
            } else if (name == u"socketType") {
                server.SocketType = Text();
            } else if (name == u"authentication") {
                server.Authentication.push_back(Text());
            } else if (name == u"username") {
                server.User = Text();
            } else {
                xml_.skipCurrentElement();
            }
        }
        servers_.push_back(std::move(server));
    }

    void ReadOAuth2() {
        TOAuth2Endpoints endpoints;
        while (xml_.readNextStartElement()) {
            const QStringView name = xml_.name();
            if (name == u"issuer") {
                endpoints.Issuer = Text();
            } else if (name == u"scope") {
                endpoints.Scope = Text();
            } else if (name == u"authURL") {
                endpoints.AuthURL = Text();
            } else if (name == u"tokenURL") {
                endpoints.TokenURL = Text();
            } else {
                xml_.skipCurrentElement();
            }
        }
        // With several oAuth2 elements the last one counts, for the whole file.
        oauth2_ = std::move(endpoints);
    }

    // Why a pop3 element is not offered, or empty when it is.
    std::string Check(const TServerElement& element, TFoundServer& server) const {
        // Placeholders are filled before the check because a raw "%" is not allowed in a host
        // name. An address without a usable domain turns "pop.%EMAILDOMAIN%" into "pop.", which is
        // then refused.
        server.Host = FillPlaceholders(element.Host, address_);
        std::transform(server.Host.begin(), server.Host.end(), server.Host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!IsHostName(server.Host)) return "a POP3 server without a usable host name";
        server.Port = ParsePort(element.Port);
        if (server.Port == 0) return "a POP3 server without a usable port";
        if (element.SocketType == "SSL") {
            server.Security = TSecurity::TLS;
        } else if (element.SocketType == "STARTTLS") {
            server.Security = TSecurity::STARTTLS;
        } else {
            return "only a POP3 server without TLS (" + server.Host + ":" + element.Port +
                   "), which is never used";
        }
        // Unknown methods are passed over, so a server is refused only when none of its methods is
        // known.
        for (const std::string& method : element.Authentication) {
            if (method == "password-cleartext" || method == "plain") {
                server.Methods.push_back(TLoginMethod::Password);
            } else if (method == "password-encrypted" || method == "secure") {
                server.Methods.push_back(TLoginMethod::EncryptedPassword);
            } else if (method == "OAuth2") {
                server.Methods.push_back(TLoginMethod::OAuth2);
            }
        }
        if (server.Methods.empty()) return "a POP3 server with no login method Rook offers";
        // A missing or empty username means the full address.
        server.User =
            FillPlaceholders(element.User.empty() ? "%EMAILADDRESS%" : element.User, address_);
        return {};
    }

    void Finish(TAutoconfigServers& result) {
        std::string firstRefusal;
        for (const TServerElement& element : servers_) {
            TFoundServer server;
            const std::string refusal = Check(element, server);
            if (!refusal.empty()) {
                if (firstRefusal.empty()) firstRefusal = refusal;
                continue;
            }
            // The endpoints are attached here and not in ReadServer because the oAuth2 element may
            // come after the servers. If the file has none, the field stays empty.
            if (std::find(server.Methods.begin(), server.Methods.end(), TLoginMethod::OAuth2) !=
                server.Methods.end()) {
                server.OAuth2 = oauth2_;
            }
            result.Servers.push_back(std::move(server));
        }
        // Stable, so file order survives within each group: STARTTLS a, TLS b, TLS c becomes b, c,
        // a.
        std::stable_sort(result.Servers.begin(), result.Servers.end(),
                         [](const TFoundServer& a, const TFoundServer& b) {
                             return a.Security == TSecurity::TLS && b.Security != TSecurity::TLS;
                         });
        // Refusals matter only when no server is left, and then the first one in file order is
        // reported.
        if (!result.Servers.empty()) return;
        if (!firstRefusal.empty()) {
            problem_ = "the file names " + firstRefusal;
        } else {
            problem_ = sawOtherServer_ ? "the file names no POP3 server (only other protocols)"
                                       : "the file names no POP3 server";
        }
    }

    QXmlStreamReader xml_;
    const std::string& address_;
    std::string problem_;
    int elements_ = 0;
    bool sawClientConfig_ = false;
    bool sawOtherServer_ = false;
    std::vector<TServerElement> servers_;
    std::optional<TOAuth2Endpoints> oauth2_;
};

}  // namespace

TAutoconfigServers ParseAutoconfig(const QByteArray& xml, const std::string& address) {
    // Checked before any parsing; a file of exactly MaxAutoconfigBytes is still read.
    if (static_cast<std::size_t>(xml.size()) > MaxAutoconfigBytes) {
        return {{},
                "the file is larger than " + std::to_string(MaxAutoconfigBytes / 1024) +
                    " KB, which no real one is"};
    }
    return TReader(xml, address).Read();
}

}  // namespace rook::app
