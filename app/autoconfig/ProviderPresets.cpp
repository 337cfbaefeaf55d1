/*
 * Parses the provider list from the program's built-in resource on first use and answers lookups
 * from it by address domain or by MX host. An entry that fails its checks raises ESettingsError
 * and spoils the whole load, so no partly read list is ever used. A lookup gives a pointer into
 * the one shared list, or null when nothing matches; PresetServer then turns a preset into a found
 * server.
 */
#include "app/autoconfig/ProviderPresets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace rook::app {

namespace {

constexpr const char* PresetsResource = ":/rook/mail-providers.json";

// A value that is missing or not an array gives an empty list; an item that is not a string
// becomes an empty string.
std::vector<std::string> Strings(const QJsonValue& value) {
    std::vector<std::string> strings;
    const QJsonArray items = value.toArray();
    strings.reserve(static_cast<std::size_t>(items.size()));
    for (const auto& item : items) strings.push_back(item.toString().toStdString());
    return strings;
}

TLoginMethod ParseMethod(const std::string& name) {
    if (name == "password-cleartext") return TLoginMethod::Password;
    if (name == "password-encrypted") return TLoginMethod::EncryptedPassword;
    if (name == "OAuth2") return TLoginMethod::OAuth2;
    throw ESettingsError(std::string(PresetsResource) + ": unknown login method " + name);
}

TProviderPreset ParsePreset(const QJsonObject& entry) {
    TProviderPreset preset;
    preset.Name = entry.value("name").toString().toStdString();
    preset.Domains = Strings(entry.value("domains"));
    preset.MXSuffixes = Strings(entry.value("mx"));
    preset.OffersPOP3 = entry.value("pop3").toBool(true);
    // The remaining fields keep their defaults here (empty host, port 0, no methods), so check
    // OffersPOP3 before using a preset as a server.
    if (!preset.OffersPOP3) return preset;
    preset.Host = entry.value("host").toString().toStdString();
    preset.Port = entry.value("port").toInt();
    preset.OAuthProvider = entry.value("oauth").toString().toStdString();
    preset.Security = ParseSecurity(entry.value("security").toString().toStdString());
    for (const std::string& method : Strings(entry.value("authentication")))
        preset.Methods.push_back(ParseMethod(method));
    // A missing port reads as 0 and is refused here along with the out-of-range ones.
    if (!IsHostName(preset.Host) || preset.Port < 1 || preset.Port > 65535 ||
        preset.Methods.empty()) {
        throw ESettingsError(std::string(PresetsResource) + ": incomplete entry " + preset.Name);
    }
    return preset;
}

std::vector<TProviderPreset> LoadPresets() {
    QFile file(PresetsResource);
    if (!file.open(QIODevice::ReadOnly))
        throw ESettingsError(std::string(PresetsResource) + " is missing");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull())
        throw ESettingsError(std::string(PresetsResource) + ": " +
                             error.errorString().toStdString());
    std::vector<TProviderPreset> presets;
    for (const auto& entry : document.object().value("providers").toArray())
        presets.push_back(ParsePreset(entry.toObject()));
    return presets;
}

}  // namespace

const std::vector<TProviderPreset>& ProviderPresets() {
    // Built once, even when several threads ask first; if loading throws, the next call tries
    // again. The list never changes afterwards, so pointers to its entries stay valid.
    static const std::vector<TProviderPreset> presets = LoadPresets();
    return presets;
}

const TProviderPreset* PresetForDomain(const std::string& domain) {
    for (const TProviderPreset& preset : ProviderPresets()) {
        // An exact, case-sensitive match: a subdomain of a listed domain does not count.
        // AddressDomain already gives lower case.
        if (std::find(preset.Domains.begin(), preset.Domains.end(), domain) != preset.Domains.end())
            return &preset;
    }
    return nullptr;
}

const TProviderPreset* PresetForMXHost(const std::string& mxHost) {
    for (const TProviderPreset& preset : ProviderPresets()) {
        for (const std::string& suffix : preset.MXSuffixes) {
            // The first match in file order wins, so a narrower suffix has to stand before a wider
            // one.
            if (IsInDomain(mxHost, suffix)) return &preset;
        }
    }
    return nullptr;
}

TFoundServer PresetServer(const TProviderPreset& preset, const std::string& address) {
    TFoundServer server;
    server.Host = preset.Host;
    server.Port = preset.Port;
    server.Security = preset.Security;
    server.Methods = preset.Methods;
    server.User = address;
    server.Source = TServerSource::Preset;
    server.Origin = preset.Name;
    server.OAuthProvider = preset.OAuthProvider;
    return server;
}

}  // namespace rook::app
