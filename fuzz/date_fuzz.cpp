// Date header values: parsing never raises and leaves a rest that is part of the input,
// zone offsets stay within a day, and conversion to local time raises nothing but the
// time-zone error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkGlobalProtocols.h"

using namespace rook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string rest = text;
    const TDateTime date = ParseMessageDate(rest);
    if (!std::isfinite(date) || rest.size() > text.size()) std::abort();
    // A date that was read leaves its zone: a piece of the input. A date has a year: none
    // without a digit.
    if (date != 0 && text.find(rest) == std::string::npos) std::abort();
    if (date != 0 && text.find_first_of("0123456789") == std::string::npos) std::abort();
    for (const TDateTime zone : {NumericZoneOffset(rest), ZoneOffset(rest), ZoneOffset(text)}) {
        if (!(zone > -1 && zone < 1)) std::abort();
    }
    try {
        if (!std::isfinite(MessageDateToLocal(text))) std::abort();
    } catch (const ERkFailedToRetreiveTimeZoneInfo&) {
    }
    TStringList items;
    SplitCommaList(items, text);
    return 0;
}
