// The mechanisms against the exchanges their RFCs publish, and their answers to servers that
// do not play along.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "message/RkCoderMIME.h"
#include "sasl/RkSASLCRAMMD5.h"
#include "sasl/RkSASLCrypto.h"
#include "sasl/RkSASLLogin.h"
#include "sasl/RkSASLOAuth.h"
#include "sasl/RkSASLPlain.h"
#include "sasl/RkSASLSCRAM.h"
#include "tls/RkSSLOpenSSLHeaders.h"

namespace rook {
namespace {

std::string Base64(const std::string& bytes) { return TRkEncoderMIME().EncodeText(bytes); }

TEST(SASLPlain, ResponseCarriesAuthorizationIdentityUserAndPassword) {
    TRkSASLPlain plain;
    plain.SetUsername("tim");
    plain.SetPassword("tanstaaftanstaaf");
    EXPECT_EQ(plain.MechanismName(), "PLAIN");
    EXPECT_EQ(plain.StartAuthentication(""), std::string("\0tim\0tanstaaftanstaaf", 21));
    plain.SetAuthorizationIdentity("Ursel");
    plain.SetUsername("Kurt");
    plain.SetPassword("xipj3plmq");
    // RFC 4616 section 4.
    EXPECT_EQ(plain.StartAuthentication(""), std::string("Ursel\0Kurt\0xipj3plmq", 20));
    plain.SetPassword(std::string("a\0b", 3));
    EXPECT_THROW(plain.StartAuthentication(""), ERkSASLException);
}

TEST(SASLLogin, UserNameThenPasswordWhateverThePrompts) {
    TRkSASLLogin login;
    login.SetUsername("alice");
    login.SetPassword("secret");
    EXPECT_EQ(login.StartAuthentication("Username:"), "alice");
    EXPECT_EQ(login.ContinueAuthentication("Password:"), "secret");
    EXPECT_EQ(login.ContinueAuthentication("anything"), "");
    login.FinishAuthentication();
    EXPECT_EQ(login.StartAuthentication("User Name"), "alice");
    EXPECT_EQ(login.ContinueAuthentication("Password"), "secret");
}

TEST(SASLCRAMMD5, ReproducesTheExchangeOfRFC2195) {
    TRkSASLCRAMMD5 cram;
    cram.SetUsername("tim");
    cram.SetPassword("tanstaaftanstaaf");
    EXPECT_EQ(cram.StartAuthentication("<1896.697170952@postoffice.reston.mci.net>"),
              "tim b913a602c7eda7a495b4e6e7334d3890");
}

struct TSCRAMVector {
    const char* Name;
    std::unique_ptr<TRkSASLSCRAM> (*Make)();
    const char* ClientNonce;
    const char* ClientFirst;
    const char* ServerFirst;
    const char* ClientFinal;
    const char* ServerFinal;
};

// RFC 5802 section 5 and RFC 7677 section 3: user "user", password "pencil".
const TSCRAMVector SCRAMVectors[] = {
    {"SCRAM-SHA-1", [] { return std::unique_ptr<TRkSASLSCRAM>(new TRkSASLSCRAMSHA1); },
     "fyko+d2lbbFgONRv9qkxdawL", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"SCRAM-SHA-256", [] { return std::unique_ptr<TRkSASLSCRAM>(new TRkSASLSCRAMSHA256); },
     "rOprNGfwEbeRWgbNEkqO", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

std::unique_ptr<TRkSASLSCRAM> StartedAt(const TSCRAMVector& v) {
    auto scram = v.Make();
    scram->SetUsername("user");
    scram->SetPassword("pencil");
    scram->SetClientNonce(v.ClientNonce);
    EXPECT_EQ(scram->StartAuthentication(""), v.ClientFirst);
    return scram;
}

TEST(SASLSCRAM, ReproducesThePublishedExchanges) {
    for (const TSCRAMVector& v : SCRAMVectors) {
        SCOPED_TRACE(v.Name);
        auto scram = StartedAt(v);
        EXPECT_EQ(scram->MechanismName(), v.Name);
        EXPECT_EQ(scram->ContinueAuthentication(v.ServerFirst), v.ClientFinal);
        EXPECT_EQ(scram->ContinueAuthentication(v.ServerFinal), "");
        EXPECT_NO_THROW(scram->ConfirmSuccess());
    }
}

std::string Hex(const std::string& bytes) { return SASLHexOf(bytes); }

// OpenSSL's own PBKDF2, the reference for the mechanism's.
std::string ReferencePBKDF2(TRkSASLDigest digest, const std::string& password,
                            const std::string& salt, int iterations) {
    using TPBKDF2 =
        int (*)(const char*, int, const unsigned char*, int, int, const void*, int, unsigned char*);
    using TGetMD = const void* (*)();
    const auto pbkdf2 = reinterpret_cast<TPBKDF2>(CryptoEntry("PKCS5_PBKDF2_HMAC"));
    const auto md = reinterpret_cast<TGetMD>(
        CryptoEntry(digest == TRkSASLDigest::SHA1 ? "EVP_sha1" : "EVP_sha256"));
    if (!pbkdf2 || !md) throw std::runtime_error("no PKCS5_PBKDF2_HMAC");
    std::string out(digest == TRkSASLDigest::SHA1 ? 20 : 32, '\0');
    if (pbkdf2(password.data(), static_cast<int>(password.size()),
               reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
               iterations, md(), static_cast<int>(out.size()),
               reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return out;
}

// The published vectors (RFC 6070 for SHA-1, RFC 7914 section 11 for SHA-256; where they ask
// for less than a digest, their first bytes), then keys on both sides of HMAC's 64-byte block,
// empty and long salts, one and two rounds, each beside OpenSSL's own PBKDF2.
TEST(SASLCrypto, PBKDF2MatchesThePublishedVectorsAndOpenSSL) {
    EXPECT_EQ(Hex(SASLPBKDF2(TRkSASLDigest::SHA1, "password", "salt", 4096)),
              "4b007901b765489abead49d926f721d065a429c1");
    EXPECT_EQ(Hex(SASLPBKDF2(TRkSASLDigest::SHA1, std::string("pass\0word", 9),
                             std::string("sa\0lt", 5), 4096))
                  .substr(0, 32),
              "56fa6aa75548099dcc37d7f03425e0c3");
    EXPECT_EQ(Hex(SASLPBKDF2(TRkSASLDigest::SHA256, "passwd", "salt", 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    ASSERT_TRUE(BindOpenSSL());
    for (const TRkSASLDigest digest : {TRkSASLDigest::SHA1, TRkSASLDigest::SHA256}) {
        for (const std::size_t keyLength : {0u, 1u, 63u, 64u, 65u, 200u}) {
            for (const std::string& salt :
                 {std::string(), std::string("salt of sixteen."), std::string(100, '\x9c')}) {
                for (const int rounds : {1, 2, 4096}) {
                    std::string key(keyLength, '\0');
                    for (std::size_t i = 0; i < keyLength; ++i) key[i] = static_cast<char>(i * 7);
                    SCOPED_TRACE(std::to_string(keyLength) + "-byte key, " +
                                 std::to_string(salt.size()) + "-byte salt, " +
                                 std::to_string(rounds) + " rounds");
                    EXPECT_EQ(Hex(SASLPBKDF2(digest, key, salt, rounds)),
                              Hex(ReferencePBKDF2(digest, key, salt, rounds)));
                }
            }
        }
    }
}

TEST(SASLSCRAM, AServerThatCannotProveItKnowsThePasswordIsRefused) {
    for (const TSCRAMVector& v : SCRAMVectors) {
        SCOPED_TRACE(v.Name);
        auto scram = StartedAt(v);
        scram->ContinueAuthentication(v.ServerFirst);
        // The other vector's signature: well formed, of the wrong exchange.
        const TSCRAMVector& other = &v == &SCRAMVectors[0] ? SCRAMVectors[1] : SCRAMVectors[0];
        EXPECT_THROW(scram->ContinueAuthentication(other.ServerFinal), ERkSASLServerNotVerified);
        EXPECT_THROW(scram->ConfirmSuccess(), ERkSASLServerNotVerified);

        // An acceptance with no server-final message at all.
        scram = StartedAt(v);
        scram->ContinueAuthentication(v.ServerFirst);
        EXPECT_THROW(scram->ConfirmSuccess(), ERkSASLServerNotVerified);
    }
}

TEST(SASLSCRAM, ServerRefusalGetsTheEmptyResponse) {
    auto scram = StartedAt(SCRAMVectors[1]);
    scram->ContinueAuthentication(SCRAMVectors[1].ServerFirst);
    EXPECT_EQ(scram->ContinueAuthentication("e=invalid-proof"), "");
    EXPECT_THROW(scram->ConfirmSuccess(), ERkSASLServerNotVerified);
}

TEST(SASLSCRAM, MalformedServerFirstMessagesAreRefused) {
    const std::string nonce = SCRAMVectors[1].ClientNonce;
    const std::string cases[] = {
        "",
        "garbage",
        "r=someoneelse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",           // nonce not extended from ours
        "r=" + nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",         // nothing of the server's
        "m=ext,r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",  // mandatory extension
        "r=" + nonce + "x,s=not base64!,i=4096",
        "r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0",
        "r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=-1",
        "r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000001",  // past MaxIterations
        "r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999999999999999",
        "r=" + nonce + "x,i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==",
    };
    for (const std::string& serverFirst : cases) {
        SCOPED_TRACE(serverFirst);
        auto scram = StartedAt(SCRAMVectors[1]);
        EXPECT_THROW(scram->ContinueAuthentication(serverFirst), ERkSASLMalformedChallenge);
    }
}

TEST(SASLSCRAM, NamesAreEscapedPreparedAndNoncesFresh) {
    TRkSASLSCRAMSHA256 scram;
    scram.SetUsername("a=b,c");
    scram.SetAuthorizationIdentity("admin");
    scram.SetClientNonce("abc");
    EXPECT_EQ(scram.StartAuthentication(""), "n,a=admin,n=a=3Db=2Cc,r=abc");
    // SASLprep maps the soft hyphen to nothing and the Roman numeral nine to "IX".
    scram.SetUsername("I\xC2\xAD\xE2\x85\xA8");
    scram.SetAuthorizationIdentity("");
    scram.SetClientNonce("abc");
    EXPECT_EQ(scram.StartAuthentication(""), "n,,n=IIX,r=abc");

    scram.SetUsername("user");
    const std::string first = scram.StartAuthentication("");
    const std::string second = scram.StartAuthentication("");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("n,,n=user,r=", 0), 0u);
    EXPECT_GE(first.size(), std::string("n,,n=user,r=").size() + 32);
}

TEST(SASLPrep, MapsAndProhibitsAsRFC4013Says) {
    const std::pair<std::string, std::string> mapped[] = {
        {"user", "user"},
        {"I\xC2\xADX", "IX"},    // soft hyphen mapped to nothing
        {"\xC2\xAA", "a"},       // ordinal indicator, NFKC
        {"\xE2\x85\xA8", "IX"},  // Roman numeral nine, NFKC
        {"a\xC2\xA0"
         "b",
         "a b"},  // no-break space to space
    };
    for (const auto& [in, out] : mapped) EXPECT_EQ(SASLPrep(in), out) << in;
    for (const std::string& prohibited : {std::string("\x07"), std::string("\xD8\xA7"
                                                                           "1")}) {
        EXPECT_THROW(SASLPrep(prohibited), ERkSASLException);
    }
}

TEST(SASLOAuth, ResponsesInTheFormsTheServersExpect) {
    TRkSASLOAuthBearer bearer;
    bearer.SetUsername("user@example.com");
    bearer.SetAccessToken("vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==");
    bearer.SetHost("server.example.com");
    bearer.SetPort(143);
    EXPECT_EQ(bearer.MechanismName(), "OAUTHBEARER");
    // RFC 7628 section 4.1.
    EXPECT_EQ(bearer.StartAuthentication(""),
              "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
              "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");

    TRkSASLXOAuth2 xoauth2;
    xoauth2.SetUsername("someuser@example.com");
    xoauth2.SetAccessToken("ya29.vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg");
    EXPECT_EQ(xoauth2.MechanismName(), "XOAUTH2");
    EXPECT_EQ(xoauth2.StartAuthentication(""),
              "user=someuser@example.com\x01"
              "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg\x01\x01");
}

TEST(SASLOAuth, AnErrorChallengeIsKeptAndAnsweredSoTheServerCanEnd) {
    const std::string status = R"({"status":"invalid_token","scope":"mail"})";
    TRkSASLOAuthBearer bearer;
    bearer.SetUsername("u");
    bearer.SetAccessToken("t");
    bearer.StartAuthentication("");
    EXPECT_EQ(bearer.ContinueAuthentication(status), "\x01");
    EXPECT_EQ(bearer.ErrorStatus(), status);
    bearer.StartAuthentication("");
    EXPECT_EQ(bearer.ErrorStatus(), "");

    TRkSASLXOAuth2 xoauth2;
    xoauth2.SetUsername("u");
    xoauth2.SetAccessToken("t");
    xoauth2.StartAuthentication("");
    EXPECT_EQ(xoauth2.ContinueAuthentication(status), "");
    EXPECT_EQ(xoauth2.ErrorStatus(), status);
}

TEST(SASLOAuth, ControlCharactersAndAMissingTokenAreRefused) {
    TRkSASLXOAuth2 xoauth2;
    xoauth2.SetUsername("u");
    EXPECT_THROW(xoauth2.StartAuthentication(""), ERkSASLException);
    xoauth2.SetAccessToken("t\x01user=admin");
    EXPECT_THROW(xoauth2.StartAuthentication(""), ERkSASLException);
    TRkSASLOAuthBearer bearer;
    bearer.SetUsername("u\x01");
    bearer.SetAccessToken("t");
    EXPECT_THROW(bearer.StartAuthentication(""), ERkSASLException);
}

TEST(SASLCrypto, LongResponsesEncodeAsOneLine) {
    // A real access token is a kilobyte or two; the AUTH response must stay one line.
    const std::string encoded = Base64(std::string(3000, 'x'));
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoded.size(), 4000u);
}

}  // namespace
}  // namespace rook
