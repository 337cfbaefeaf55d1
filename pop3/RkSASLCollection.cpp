#include "pop3/RkSASLCollection.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "common/RkScopeExit.h"
#include "message/RkCoderMIME.h"

namespace rook {

namespace {

bool IsOneOf(const std::string& code, const std::vector<std::string>& codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The challenge of a continuation reply: its text lines, trailing blanks and line ends cut,
// base64-decoded.
std::string ChallengeOf(TRkTCPConnection& connection, TRkDecoderMIME& decoder) {
    return decoder.DecodeToText(TrimRightText(connection.LastReply().Text().Text()));
}

}  // namespace

void TRkSASLListEntry::SetSASL(TRkSASL* value) {
    sasl_ = value;
    if (value == nullptr || Collection() == nullptr) return;
    if (auto* entries = dynamic_cast<TRkSASLEntries*>(Collection())) {
        if (TComponent* owner = entries->OwnerComponent()) owner->FreeNotification(value);
    }
}

void TRkSASLListEntry::Assign(const TPersistent& source) {
    if (const auto* entry = dynamic_cast<const TRkSASLListEntry*>(&source)) {
        SetSASL(entry->SASL());
        return;
    }
    TCollectionItem::Assign(source);
}

std::string TRkSASLListEntry::DisplayName() const {
    if (sasl_ != nullptr) return sasl_->MechanismName();
    return TCollectionItem::DisplayName();
}

TRkSASLEntries::TRkSASLEntries(TComponent* owner)
    : TOwnedCollection(owner, [](TCollection* c) { return new TRkSASLListEntry(c); }) {}

TRkSASLListEntry* TRkSASLEntries::Add() {
    return static_cast<TRkSASLListEntry*>(TOwnedCollection::Add());
}

TRkSASLListEntry* TRkSASLEntries::Items(int index) const {
    return static_cast<TRkSASLListEntry*>(TOwnedCollection::Items(index));
}

TComponent* TRkSASLEntries::OwnerComponent() const { return dynamic_cast<TComponent*>(Owner()); }

void TRkSASLEntries::RemoveMechanism(const TComponent* component) {
    for (int i = Count() - 1; i >= 0; --i) {
        if (Items(i)->SASL() == component) Delete(i);
    }
}

std::unique_ptr<TStringList> TRkSASLEntries::ParseCapabilityMechanisms(
    const TStringList* capabilityLines, const std::string& keyword) {
    if (capabilityLines == nullptr) return nullptr;
    auto names = std::make_unique<TStringList>();
    const std::size_t prefixLength = keyword.size() + 1;
    for (const std::string& line : *capabilityLines) {
        std::string upper = UpperCaseText(line);
        if (upper.size() < prefixLength) continue;
        const std::string prefix = upper.substr(0, prefixLength);
        if (!SameTextNoCase(prefix, keyword + " ") && !SameTextNoCase(prefix, keyword + "=")) {
            continue;
        }
        std::string rest = upper.substr(keyword.size());
        if (const auto eq = rest.find('='); eq != std::string::npos) rest[eq] = ' ';
        std::size_t pos = 0;
        while (pos < rest.size()) {
            const std::size_t end = std::min(rest.find(' ', pos), rest.size());
            std::string word = rest.substr(pos, end - pos);
            if (!word.empty() && names->IndexOf(word) < 0) names->Add(std::move(word));
            pos = end + 1;
        }
    }
    return names;
}

std::vector<TRkSASL*> TRkSASLEntries::Candidates(const TStringList* announced) const {
    std::vector<TRkSASL*> candidates;
    for (int i = Count() - 1; i >= 0; --i) {
        TRkSASL* mechanism = Items(i)->SASL();
        if (mechanism == nullptr) continue;
        if (announced != nullptr && !mechanism->IsAvailable(announced)) continue;
        if (std::find(candidates.begin(), candidates.end(), mechanism) != candidates.end()) {
            continue;
        }
        candidates.push_back(mechanism);
    }
    return candidates;
}

bool TRkSASLEntries::LoginWithSASL(const std::string& command,
                                   const std::vector<std::string>& okCodes,
                                   const std::vector<std::string>& continueCodes,
                                   TRkTCPConnection& connection, const TStringList* capabilityLines,
                                   const std::string& capabilityKeyword, TStringList* tried) {
    const std::unique_ptr<TStringList> announced =
        ParseCapabilityMechanisms(capabilityLines, capabilityKeyword);
    const std::vector<TRkSASL*> candidates = Candidates(announced.get());
    if (candidates.empty()) return false;
    TRkEncoderMIME encoder;
    TRkDecoderMIME decoder;
    for (TRkSASL* mechanism : candidates) {
        if (tried != nullptr) tried->Add(mechanism->MechanismName());
        if (TryMechanism(command, *mechanism, encoder, decoder, okCodes, continueCodes,
                         connection)) {
            return true;
        }
    }
    return false;
}

bool TRkSASLEntries::TryMechanism(const std::string& command, TRkSASL& mechanism,
                                  TRkEncoderMIME& encoder, TRkDecoderMIME& decoder,
                                  const std::vector<std::string>& okCodes,
                                  const std::vector<std::string>& continueCodes,
                                  TRkTCPConnection& connection) {
    auto code = [&connection] { return connection.LastReply().Code(); };
    auto refused = [&] { return !IsOneOf(code(), okCodes) && !IsOneOf(code(), continueCodes); };

    connection.SendCommand(command + " " + mechanism.MechanismName(), std::vector<std::int16_t>{});
    if (refused()) return false;
    if (IsOneOf(code(), okCodes)) {
        mechanism.ConfirmSuccess();
        return true;
    }

    // A mechanism that gives up in mid-exchange cancels it (RFC 4422 section 3.5, "*" in
    // POP3), so the server answers that instead of taking the next command for a response.
    const auto answer = [&](auto&& respond) {
        std::string response;
        try {
            response = respond(ChallengeOf(connection, decoder));
        } catch (...) {
            CancelExchange(connection);
            throw;
        }
        connection.SendCommand(encoder.EncodeText(response), -1);
    };
    answer([&](const std::string& challenge) { return mechanism.StartAuthentication(challenge); });
    for (int answered = 1; !refused() && IsOneOf(code(), continueCodes); ++answered) {
        if (answered >= MaxChallenges) {
            mechanism.FinishAuthentication();
            CancelExchange(connection);
            ERkSASLException::RaiseError(FormatText("SASL mechanism %s got more than %d challenges",
                                                    {mechanism.MechanismName(), MaxChallenges}));
        }
        answer([&](const std::string& challenge) {
            return mechanism.ContinueAuthentication(challenge);
        });
    }
    const bool accepted = IsOneOf(code(), okCodes);
    const TRkScopeExit finish([&mechanism] { mechanism.FinishAuthentication(); });
    if (accepted) mechanism.ConfirmSuccess();
    return accepted;
}

void TRkSASLEntries::CancelExchange(TRkTCPConnection& connection) noexcept {
    try {
        connection.SendCommand("*", -1);
    } catch (...) {
        // The mechanism's failure is the news; a connection that cannot take the cancel is
        // closed by the caller's clean-up.
    }
}

}  // namespace rook
