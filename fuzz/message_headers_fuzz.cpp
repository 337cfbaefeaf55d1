// Header blocks applied to a message: nothing a sender writes makes ApplyHeaders raise
// (only a broken local time zone could), and a reset empties the message again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"

using namespace rook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TRkMessage message;
    message.ResetMessage();
    message.Headers().SetText(std::string(reinterpret_cast<const char*>(data), size));
    try {
        message.ApplyHeaders();
    } catch (const ERkFailedToRetreiveTimeZoneInfo&) {
    }
    (void)message.From().Text();
    for (int i = 0; i < message.Recipients().Count(); ++i)
        (void)message.Recipients().Items(i)->Text();
    message.ResetMessage();
    if (message.Headers().Count() != 0 || message.BoundaryStack().BoundaryCount() != 0)
        std::abort();
    return 0;
}
