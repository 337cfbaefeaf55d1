#pragma once
// The abstract SASL mechanism. A concrete mechanism derives from TRkSASL, names itself and
// answers the server's challenges; it keeps whatever state its dialogue needs between calls.
// Challenges and responses are raw bytes held in text (one byte per character).
#include <string>

#include "common/Classes.h"
#include "common/RkException.h"
#include "core/RkComponent.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkSASLException, ERkException);
RK_DECLARE_EXCEPTION(ERkSASLMechNeeded, ERkSASLException);

inline constexpr const char* RSSASLMechNeeded = "Need SASL mechanisms to login with it!!";

class TRkSASL : public TRkBaseComponent {
public:
    explicit TRkSASL(TComponent* owner = nullptr) : TRkBaseComponent(owner) {}
    std::string ClassName() const override { return "TRkSASL"; }

    // The first response, for the server's first challenge.
    virtual std::string StartAuthentication(const std::string& challenge) = 0;
    // Every further response; the base answers with nothing.
    virtual std::string ContinueAuthentication(const std::string& challenge);
    // The server accepted the login; a mechanism that expected the server to prove something
    // and saw no proof raises here, and the login fails.
    virtual void ConfirmSuccess();
    // The dialogue has ended; the mechanism may drop its state.
    virtual void FinishAuthentication();
    // Whether mechanismNames (none: never) holds MechanismName(), ignoring letter case.
    virtual bool IsAvailable(const TStringList* mechanismNames);
    // The mechanism's SASL name; empty in the base.
    virtual std::string MechanismName();
};

}  // namespace rook
