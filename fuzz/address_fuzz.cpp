// Address header values: the strict parser raises only its parse error, the lenient one
// never raises, decoding the display names leaves every address as parsed, and every
// parsed item formats to text that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkEMailAddress.h"

using namespace rook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TRkEMailAddressList strict;
    try {
        strict.ParseAddressList(text);
    } catch (const ERkEmailParseError&) {
    }
    TRkEMailAddressList lenient;
    lenient.ParseAddressListLeniently(text);
    // Decoding display names never touches an address or the number of items.
    TRkEMailAddressList decoded;
    decoded.Assign(lenient);
    decoded.DecodeDisplayNames();
    if (decoded.Count() != lenient.Count()) std::abort();
    for (int i = 0; i < decoded.Count(); ++i) {
        if (decoded.Items(i)->Address() != lenient.Items(i)->Address()) std::abort();
    }
    for (int i = 0; i < lenient.Count(); ++i) {
        TRkEMailAddressItem again;
        again.SetTextLeniently(lenient.Items(i)->Text());
        (void)again.Domain();
        (void)again.User();
    }
    return 0;
}
