#include "pop3/RkHash.h"

#include "common/RkGlobal.h"

namespace rook {

TRkDigest128 TRkHash128::DigestOfText(std::string_view text) {
    TMemoryStream stream;
    StreamWriteText(stream, text);
    stream.SetPosition(0);
    return DigestOfStream(stream);
}

std::string TRkHash128::DigestToHex(const TRkDigest128& digest) {
    return WordsToHex(digest.data(), static_cast<int>(digest.size()) - 1);
}

}  // namespace rook
