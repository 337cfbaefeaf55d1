#include "sasl/RkSASLCRAMMD5.h"

#include "sasl/RkSASLCrypto.h"

namespace rook {

std::string TRkSASLCRAMMD5::StartAuthentication(const std::string& challenge) {
    return Username() + " " + SASLHexOf(SASLHMAC(TRkSASLDigest::MD5, Password(), challenge));
}

}  // namespace rook
