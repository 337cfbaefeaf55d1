#include "tls/RkSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "support/TLSTestServer.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {
namespace {

using test::TLSCertFile;
using test::TLSKeyFile;

// Runs f and returns the message of the ERkException it raised ("" when none).
template <class F>
std::string RaisedMessage(F f) {
    try {
        f();
    } catch (const ERkException& e) {
        return e.Message();
    }
    return "";
}

bool LockFreeForOtherThread(TRkCriticalSection* lock) {
    return std::async(std::launch::async,
                      [lock] {
                          if (!lock->TryEnter()) return false;
                          lock->Leave();
                          return true;
                      })
        .get();
}

TEST(OpenSSLCallbacks, LibraryLockCallbackTakesOnlyBitZeroOfTheMode) {
    InstallLibraryLocks(3);
    TRkCriticalSection* lock = LibraryLock(2);
    ASSERT_NE(lock, nullptr);
    LibraryLockCallback(5, 2, __FILE__, __LINE__);
    EXPECT_FALSE(LockFreeForOtherThread(lock)) << "mode 5 has the lock bit: acquired";
    LibraryLockCallback(6, 2, __FILE__, __LINE__);
    EXPECT_TRUE(LockFreeForOtherThread(lock)) << "mode 6 lacks it: released";
    LibraryLockCallback(1, 99, __FILE__, __LINE__);  // a lock OpenSSL never asked for
    StopOpenSSL();
    EXPECT_EQ(LibraryLock(0), nullptr);
}

TEST(OpenSSLCallbacks, KeyPassphraseCallbackCopiesAtMostSizeMinusOne) {
    TRkSSLIOHandlerSocketOpenSSL handler;
    TRkSSLContext context;
    context.OwnerHandler = &handler;
    struct Case {
        const char* what;
        bool assigned;
        std::string pass;
        bool raises;
        int size;
        std::string expected;
    } cases[] = {
        {"no handler", false, "", false, 10, ""},
        {"short pass", true, "secret", false, 10, "secret"},
        {"cut to size - 1", true, "abcdefghijklmnopqrst", false, 10, "abcdefghi"},
        {"handler raises", true, "", true, 10, ""},
    };
    for (const Case& c : cases) {
        handler.OnGetPassword = nullptr;
        if (c.assigned) {
            handler.OnGetPassword = [&c](std::string& password) {
                if (c.raises) throw ERkException("no pass phrase");
                password = c.pass;
            };
        }
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), 'X');
        const int n = KeyPassphraseCallback(buffer, c.size, 0, &context);
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
        EXPECT_EQ(std::string(buffer), c.expected) << c.what;
        EXPECT_EQ(buffer[c.size], 'X') << c.what << ": nothing past size is written";
    }
}

TEST(SSLOptions, AssignCopiesEverySetting) {
    TRkSSLOptions source;
    source.SetRootCertFile("roots.pem");
    source.SetCertFile("cert.pem");
    source.SetKeyFile("key.pem");
    source.SetMethod(sslvTLSv1);
    source.SetMode(sslmBoth);
    source.SetVerifyMode(VerifyModeOf(sslvrfPeer) | VerifyModeOf(sslvrfClientOnce));
    source.SetVerifyDepth(7);
    source.SetVerifyDirs("/etc/ssl/certs");
    source.SetCipherList("HIGH");
    TRkSSLOptions copy;
    copy.Assign(source);
    EXPECT_EQ(copy.RootCertFile(), "roots.pem");
    EXPECT_EQ(copy.CertFile(), "cert.pem");
    EXPECT_EQ(copy.KeyFile(), "key.pem");
    EXPECT_EQ(copy.Method(), sslvTLSv1);
    EXPECT_EQ(copy.Mode(), sslmBoth);
    EXPECT_EQ(copy.VerifyMode(), VerifyModeOf(sslvrfPeer) | VerifyModeOf(sslvrfClientOnce));
    EXPECT_EQ(copy.VerifyDepth(), 7);
    EXPECT_EQ(copy.VerifyDirs(), "/etc/ssl/certs");
    EXPECT_EQ(copy.CipherList(), "HIGH");
    TStringList notOptions;
    EXPECT_THROW(copy.Assign(notOptions), EConvertError);
}

TEST(SSLIOHandler, DuplicateCarriesOptionsAndEvents) {
    TRkSSLIOHandlerSocketOpenSSL handler;
    handler.SSLOptions()->SetCipherList("HIGH");
    handler.SSLOptions()->SetRootCertFile("roots.pem");
    int statusCalls = 0;
    handler.OnStatusInfo = [&](const std::string&) { ++statusCalls; };
    handler.OnVerifyPeer = [](TRkX509*, bool) { return true; };
    const std::unique_ptr<TRkSSLIOHandlerSocketBase> copy = handler.Duplicate();
    auto* openssl = dynamic_cast<TRkSSLIOHandlerSocketOpenSSL*>(copy.get());
    ASSERT_NE(openssl, nullptr);
    EXPECT_EQ(openssl->Owner(), nullptr);
    EXPECT_NE(openssl->SSLOptions(), handler.SSLOptions());
    EXPECT_EQ(openssl->SSLOptions()->CipherList(), "HIGH");
    EXPECT_EQ(openssl->SSLOptions()->RootCertFile(), "roots.pem");
    openssl->ReportTLSStatus("x");
    EXPECT_EQ(statusCalls, 1);
    EXPECT_TRUE(openssl->AskVerifyPeer(nullptr, false));
}

TEST(SSLContext, MethodSelection) {
    struct Case {
        TRkSSLVersion method;
        TRkSSLMode mode;
        const char* error;
    } cases[] = {
        {sslvSSLv23, sslmClient, ""},
        {sslvSSLv23, sslmServer, ""},
        {sslvSSLv23, sslmBoth, ""},
        {sslvTLSv1, sslmClient, ""},
        {sslvSSLv2, sslmClient, "Error geting SSL method."},
        {sslvSSLv3, sslmBoth, "Error geting SSL method."},
        {sslvSSLv23, sslmUnassigned, "Mode has not been set."},
        {static_cast<TRkSSLVersion>(9), sslmClient, "Error geting SSL method."},
        {sslvSSLv23, static_cast<TRkSSLMode>(7), "Error geting SSL method."},
    };
    TRkSSLContext context;
    for (const Case& c : cases) {
        context.Method = c.method;
        context.Mode = c.mode;
        EXPECT_EQ(RaisedMessage([&] { context.SelectMethod(); }), c.error)
            << c.method << "/" << c.mode;
    }
}

TEST(SSLContext, BuildFailuresCarryTheirFixedTextAndOpenSSLsReason) {
    struct Case {
        const char* what;
        std::string rootCertFile, certFile, keyFile, cipherList, password;
        const char* error;
    } cases[] = {
        {"defaults", "", "", "", "", "", ""},
        {"good files", TLSCertFile("ca"), TLSCertFile("good"), TLSKeyFile("good"), "HIGH", "", ""},
        {"encrypted key, right pass phrase", "", TLSCertFile("good"),
         test::TLSCertDir() + "/good-encrypted.key", "", "rook pass phrase", ""},
        {"encrypted key, wrong pass phrase", "", TLSCertFile("good"),
         test::TLSCertDir() + "/good-encrypted.key", "", "wrong",
         "Could not load key, check password."},
        {"key of another certificate", "", TLSCertFile("good"), TLSKeyFile("expired"), "", "",
         "Could not load key, check password."},
        {"missing root file", test::TLSCertDir() + "/absent.pem", "", "", "", "",
         "Could not load root certificate."},
        {"missing certificate", "", test::TLSCertDir() + "/absent.pem", "", "", "",
         "Could not load certificate."},
        {"rejected cipher list", "", "", "", "NO-SUCH-CIPHER", "", "SetCipher failed."},
    };
    for (const Case& c : cases) {
        TRkSSLIOHandlerSocketOpenSSL handler;
        handler.OnGetPassword = [&c](std::string& password) { password = c.password; };
        TRkSSLContext context;
        context.OwnerHandler = &handler;
        context.RootCertFile = c.rootCertFile;
        context.CertFile = c.certFile;
        context.KeyFile = c.keyFile;
        context.CipherList = c.cipherList;
        std::string reason;
        try {
            context.BuildContext(false);
            EXPECT_STREQ(c.error, "") << c.what;
            EXPECT_NE(context.Handle(), nullptr) << c.what;
            EXPECT_EQ(context.Mode, sslmClient) << c.what << ": an unassigned mode becomes client";
        } catch (const ERkOpenSSLError& e) {
            EXPECT_EQ(e.Message(), c.error) << c.what;
            EXPECT_FALSE(e.Reason().empty()) << c.what;
        }
    }
}

// The trusted roots are parsed once per process: contexts that trust the same roots share one
// store, other roots get another, and a root file that changed on disk is read again.
TEST(SSLContext, ContextsThatTrustTheSameRootsShareOneStore) {
    test::TempDir dir;
    const std::string roots = dir.Path() + "/roots.pem";
    std::filesystem::copy_file(TLSCertFile("ca"), roots);
    // Each context stays alive, and with it its store, so no address is reused.
    std::vector<std::unique_ptr<TRkSSLContext>> contexts;
    auto storeOf = [&contexts](const std::string& rootCertFile) {
        contexts.push_back(std::make_unique<TRkSSLContext>());
        contexts.back()->RootCertFile = rootCertFile;
        contexts.back()->BuildContext(false);
        return OpenSSL.SSL_CTX_get_cert_store(contexts.back()->Handle());
    };
    const PX509_STORE systemRoots = storeOf("");
    const PX509_STORE fileRoots = storeOf(roots);
    EXPECT_EQ(storeOf(""), systemRoots);
    EXPECT_EQ(storeOf(roots), fileRoots);
    EXPECT_NE(fileRoots, systemRoots);
    {
        std::ofstream more(roots, std::ios::app);
        more << std::ifstream(TLSCertFile("selfsigned")).rdbuf();
    }
    const PX509_STORE rereadRoots = storeOf(roots);
    EXPECT_NE(rereadRoots, fileRoots);
    EXPECT_EQ(storeOf(roots), rereadRoots);
    EXPECT_EQ(storeOf(""), systemRoots);
}

TEST(SSLContext, WithoutLoadableOpenSSLNoContextIsMade) {
    StopOpenSSL();
    SetOpenSSLLibraryNames({"libssl-absent.so.99"}, {"libcrypto-absent.so.99"});
    EXPECT_FALSE(StartOpenSSL());
    EXPECT_EQ(RaisedMessage([] { TRkSSLContext context; }), "Could not load SSL library.");
    EXPECT_EQ(ContextsCreated, 0) << "a failed start is tried again by the next context";
    RestoreOpenSSLLibraryNames();
    EXPECT_EQ(RaisedMessage([] { TRkSSLContext context; }), "");
    EXPECT_GE(ContextsCreated, 1);
}

TEST(SSLRegistry, OpenSSLIsRegisteredWithItsClientClass) {
    TRkSSLRegistry& registry = TLSRegistry();
    TRkSSLRegEntry* found = nullptr;
    for (int i = 0; i < registry.Count(); ++i) {
        if (registry.Entry(i)->ProductName == "OpenSSL") found = registry.Entry(i);
    }
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->ClientClass, nullptr);
    std::unique_ptr<TRkSSLIOHandlerSocketBase> handler(found->ClientClass(nullptr));
    EXPECT_NE(dynamic_cast<TRkSSLIOHandlerSocketOpenSSL*>(handler.get()), nullptr);
}

}  // namespace
}  // namespace rook
