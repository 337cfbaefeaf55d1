#pragma once
// The ordered list of SASL mechanisms a client may log in with, and the login exchange: pick
// the mechanisms the server announces, try them from the last entry to the first, and run each
// one's challenge/response dialogue in base64 lines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Classes.h"
#include "core/RkTCPConnection.h"
#include "pop3/RkSASL.h"

namespace rook {

class TRkDecoderMIME;
class TRkEncoderMIME;

// One entry: a reference to a mechanism, not owned. When the list belongs to a component,
// that component is told when the mechanism is destroyed, so it can drop the entry.
class TRkSASLListEntry : public TCollectionItem {
public:
    explicit TRkSASLListEntry(TCollection* collection) : TCollectionItem(collection) {}
    std::string ClassName() const override { return "TRkSASLListEntry"; }

    TRkSASL* SASL() const { return sasl_; }
    void SetSASL(TRkSASL* value);
    // Copies the mechanism reference of another entry.
    void Assign(const TPersistent& source) override;
    // The mechanism's name, or the default display name without one.
    std::string DisplayName() const override;

private:
    TRkSASL* sasl_ = nullptr;
};

class TRkSASLEntries : public TOwnedCollection {
public:
    // A server that keeps sending continuations longer than this is not running a mechanism.
    static constexpr int MaxChallenges = 64;

    explicit TRkSASLEntries(TComponent* owner);
    std::string ClassName() const override { return "TRkSASLEntries"; }

    TRkSASLListEntry* Add();
    TRkSASLListEntry* Items(int index) const;

    // The whole login; true when a mechanism succeeded, false when none was usable or every
    // one was refused (nothing is sent when none is usable). A refusal never raises; transport
    // failures and a mechanism's own exceptions do (a mechanism that raises in mid-exchange
    // has the exchange cancelled with "*" first, so the server stays in step), and
    // ERkSASLException is raised when the server sends more than MaxChallenges continuations.
    // A mechanism whose login the server accepted is asked ConfirmSuccess() before it counts. When
    // tried is given, it receives the names of the mechanisms tried, in order.
    bool LoginWithSASL(const std::string& command, const std::vector<std::string>& okCodes,
                       const std::vector<std::string>& continueCodes, TRkTCPConnection& connection,
                       const TStringList* capabilityLines, const std::string& capabilityKeyword,
                       TStringList* tried = nullptr);

    // The upper-cased mechanism names announced by "<keyword> a b" or "<keyword>=a" lines, each
    // once; none when capabilityLines is none.
    static std::unique_ptr<TStringList> ParseCapabilityMechanisms(
        const TStringList* capabilityLines, const std::string& keyword);

    // Deletes every entry that refers to component, keeping the order of the others.
    void RemoveMechanism(const TComponent* component);

    // The component the list belongs to, when its owner is one.
    TComponent* OwnerComponent() const;

private:
    static void CancelExchange(TRkTCPConnection& connection) noexcept;
    std::vector<TRkSASL*> Candidates(const TStringList* announced) const;
    bool TryMechanism(const std::string& command, TRkSASL& mechanism, TRkEncoderMIME& encoder,
                      TRkDecoderMIME& decoder, const std::vector<std::string>& okCodes,
                      const std::vector<std::string>& continueCodes, TRkTCPConnection& connection);
};

}  // namespace rook
