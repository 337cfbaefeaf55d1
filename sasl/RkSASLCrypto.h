#pragma once
// The cryptography the SASL mechanisms need, from OpenSSL's crypto library through the TLS
// layer's run-time binding (nothing links against OpenSSL), and SASLprep (RFC 4013) from GNU
// Libidn, bound at run time the same way. Each raises ERkSASLException when its library is
// missing; the message names the library, never the data.
#include <string>
#include <string_view>

#include "pop3/RkSASL.h"

namespace rook {

enum class TRkSASLDigest { MD5, SHA1, SHA256 };

// Every result is raw bytes held in text.
std::string SASLDigestOf(TRkSASLDigest digest, std::string_view data);
std::string SASLHMAC(TRkSASLDigest digest, std::string_view key, std::string_view data);
// PBKDF2 with HMAC of digest; the result is as long as one digest.
std::string SASLPBKDF2(TRkSASLDigest digest, std::string_view password, std::string_view salt,
                       int iterations);
// Bytes from OpenSSL's random generator.
std::string SASLRandomBytes(int count);
// Equal texts, compared in time that does not depend on where they differ.
bool SASLSameBytes(std::string_view a, std::string_view b);
// A name as SCRAM and the GS2 header carry it (RFC 5802 saslname): "=" and "," escaped.
std::string SASLEscapedName(const std::string& name);
// Lower-case hexadecimal digits of bytes.
std::string SASLHexOf(std::string_view bytes);

// SASLprep of a UTF-8 query string (unassigned code points allowed, RFC 4013 section 2).
// Printable ASCII passes unchanged without the library. Text that the profile prohibits, or
// that is no UTF-8, raises ERkSASLException with what is wrong; the text itself is not shown.
std::string SASLPrep(const std::string& text);

}  // namespace rook
