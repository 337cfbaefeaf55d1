#include "tls/RkSSLOpenSSLHeaders.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace rook {
namespace {

// Every test leaves the binding as the real libraries give it.
class OpenSSLBinding : public ::testing::Test {
protected:
    void TearDown() override {
        UnbindOpenSSL();
        RestoreOpenSSLLibraryNames();
        BindOpenSSL();
    }
};

TEST_F(OpenSSLBinding, SystemLibrariesBindEveryRequiredEntryPoint) {
    ASSERT_TRUE(BindOpenSSL());
    std::set<std::string> unbound;
    for (const TRkOpenSSLEntryInfo& entry : OpenSSLEntryTable()) {
        if (entry.Required) {
            EXPECT_TRUE(entry.Bound) << entry.BoundName;
        } else if (!entry.Bound) {
            unbound.insert(entry.BoundName);
        }
    }
    // Only names a current build dropped may stay empty; the ones the TLS layer calls are set.
    for (const std::string& name : unbound) {
        EXPECT_TRUE(name.starts_with("SSLv") || name.starts_with("CRYPTO_") ||
                    name == "RAND_screen" || name == "ERR_free_strings" || name.starts_with("DES_"))
            << name;
    }
    EXPECT_NE(OpenSSL.TLS_client_method, nullptr);
    EXPECT_NE(OpenSSL.SSL_set1_host, nullptr);
    EXPECT_NE(OpenSSL.X509_STORE_CTX_get_ex_data, nullptr);
    EXPECT_NE(OpenSSL.SSL_get_ex_data_X509_STORE_CTX_idx, nullptr);
}

TEST_F(OpenSSLBinding, MissingOrIncompleteLibrariesDoNotBind) {
    struct Case {
        const char* what;
        std::vector<std::string> ssl;
        std::vector<std::string> crypto;
    } cases[] = {
        {"neither library", {"libssl-absent.so.99"}, {"libcrypto-absent.so.99"}},
        {"no SSL library", {"libssl-absent.so.99"}, {"libcrypto.so.3"}},
        // The crypto library standing in for the SSL one lacks SSL_CTX_new and the rest.
        {"SSL names missing", {"libcrypto.so.3"}, {"libcrypto.so.3"}},
    };
    for (const Case& c : cases) {
        UnbindOpenSSL();
        SetOpenSSLLibraryNames(c.ssl, c.crypto);
        EXPECT_FALSE(BindOpenSSL()) << c.what;
        EXPECT_EQ(OpenSSL.SSL_CTX_new, nullptr) << c.what;
    }
    UnbindOpenSSL();
    RestoreOpenSSLLibraryNames();
    EXPECT_TRUE(BindOpenSSL()) << "a later bind looks the names up again";
}

TEST_F(OpenSSLBinding, UnversionedDefaultNamesServeWhenTheVersionedOnesAreMissing) {
    // The default names with every versioned file made unloadable, as on a system whose
    // OpenSSL carries another version number.
    const auto withoutVersioned = [](TRkOpenSSLLibrary library) {
        std::vector<std::string> names = DefaultOpenSSLLibraryNames(library);
        for (std::string& name : names) {
            if (!name.ends_with(".so")) name += "-absent";
        }
        return names;
    };
    UnbindOpenSSL();
    SetOpenSSLLibraryNames(withoutVersioned(TRkOpenSSLLibrary::SSL),
                           withoutVersioned(TRkOpenSSLLibrary::Crypto));
    EXPECT_TRUE(BindOpenSSL());
}

TEST_F(OpenSSLBinding, EntryLookupIsPerLibraryAndExact) {
    ASSERT_TRUE(BindOpenSSL());
    EXPECT_NE(SSLEntry("SSL_CTX_new"), nullptr);
    EXPECT_NE(CryptoEntry("ERR_get_error"), nullptr);
    EXPECT_EQ(CryptoEntry("SSL_CTX_new"), nullptr);
    EXPECT_EQ(SSLEntry("ssl_ctx_new"), nullptr);
    EXPECT_EQ(SSLEntry("SSL_library_init"), nullptr);
    UnbindOpenSSL();
    EXPECT_EQ(SSLEntry("SSL_CTX_new"), nullptr);
    EXPECT_EQ(OpenSSL.SSL_CTX_new, nullptr);
}

}  // namespace
}  // namespace rook
