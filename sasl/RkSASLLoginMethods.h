#pragma once
// The login methods by name, as a setting spells them: "password" (USER and PASS), "apop", or
// a SASL mechanism name; and the choice of the strongest one a server offers.
#include <memory>
#include <string>
#include <vector>

#include "pop3/RkPOP3.h"
#include "sasl/RkSASLUserPass.h"

namespace rook {

inline constexpr const char* LoginMethodAuto = "auto";
inline constexpr const char* LoginMethodPassword = "password";
inline constexpr const char* LoginMethodAPOP = "apop";

inline constexpr const char* RSUnknownLoginMethod = "Unknown login method \"%s\".";

// The SASL mechanisms of this library, strongest first.
const std::vector<std::string>& SASLMechanismNames();
// A new mechanism of that name (any letter case); null when the library has none.
std::unique_ptr<TRkSASLUserPass> NewSASLMechanism(const std::string& name);
// Whether method names a login method: "password", "apop" or a mechanism of this library.
bool IsLoginMethod(const std::string& method);
// Whether the method sends nothing a listener could replay or crack (SCRAM, CRAM-MD5, APOP
// rank above PLAIN and USER/PASS); the order the choice of StrongestLoginMethod follows.
int LoginMethodStrength(const std::string& method);

// The strongest method the connected client's server offers, of SCRAM-SHA-256, SCRAM-SHA-1,
// CRAM-MD5, APOP (a greeting with a timestamp), PLAIN and USER/PASS ("password": only where
// the server lists USER or lists no capabilities at all); empty when it offers none of them.
// Bearer-token mechanisms are never picked: they need a token, not a password.
std::string StrongestLoginMethod(const TRkPOP3& client);

// Sets client up to log in by method with user and secret; a SASL mechanism is made into
// mechanism, which must outlive the login. Raises ERkSASLException with RSUnknownLoginMethod
// for a name that is none.
void UseLoginMethod(TRkPOP3& client, const std::string& method, const std::string& user,
                    const std::string& secret, std::unique_ptr<TRkSASLUserPass>& mechanism);

}  // namespace rook
