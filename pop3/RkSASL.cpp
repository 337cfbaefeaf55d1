#include "pop3/RkSASL.h"

#include "common/RkGlobal.h"

namespace rook {

std::string TRkSASL::ContinueAuthentication(const std::string&) { return {}; }

void TRkSASL::ConfirmSuccess() {}

void TRkSASL::FinishAuthentication() {}

bool TRkSASL::IsAvailable(const TStringList* mechanismNames) {
    if (mechanismNames == nullptr) return false;
    const std::string name = MechanismName();
    for (const std::string& line : *mechanismNames) {
        if (SameTextNoCase(line, name)) return true;
    }
    return false;
}

std::string TRkSASL::MechanismName() { return {}; }

}  // namespace rook
