// Built apart from the other tests, so the linker takes from the library archive only what
// this file uses and none of the modules that use the registries: what the registries hold
// here is what any program gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/RkMessageCoder.h"
#include "tls/RkSSL.h"

using namespace rook;

TEST(RegistriesWithoutTheirUsers, HoldTheReadersDecodersAndTheOpenSSLHandler) {
    EXPECT_EQ(TRkMessageDecoderList::Names(), (std::vector<std::string>{"MIME", "UUE"}));
    EXPECT_NE(TRkMessageDecoderList::ByName("uue"), nullptr);

    TRkSSLRegistry& registry = TLSRegistry();
    ASSERT_EQ(registry.Count(), 1);
    EXPECT_EQ(registry.Entry(0)->ProductName, "OpenSSL");
    EXPECT_NE(registry.Entry(0)->ClientClass, nullptr);
}
