// One OpenSSL context built from a handler's options: method, trusted roots, own
// certificate and key, cipher list and peer verification.
#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

TRkSSLContext::TRkSSLContext() {
    if (ContextsCreated <= 0 && !StartOpenSSL()) {
        ERkOSSLCouldNotLoadSSLLibrary::RaiseError(RSSLCouldNotLoadSSLLibrary);
    }
    ++ContextsCreated;
}

TRkSSLContext::~TRkSSLContext() { FreeContext(); }

void TRkSSLContext::FreeContext() {
    if (handle_ && OpenSSL.SSL_CTX_free) OpenSSL.SSL_CTX_free(handle_);
    handle_ = nullptr;
}

PSSL_METHOD TRkSSLContext::SelectMethod() const {
    if (Mode == sslmUnassigned) ERkOSSLModeNotSet::RaiseError(RSSLModeNotSet);
    using TMethodEntry = PSSL_METHOD (*)();
    TMethodEntry table[4][3] = {
        {OpenSSL.SSLv2_client_method, OpenSSL.SSLv2_server_method, OpenSSL.SSLv2_method},
        {OpenSSL.TLS_client_method, OpenSSL.TLS_server_method, OpenSSL.TLS_method},
        {OpenSSL.SSLv3_client_method, OpenSSL.SSLv3_server_method, OpenSSL.SSLv3_method},
        {OpenSSL.TLSv1_client_method, OpenSSL.TLSv1_server_method, OpenSSL.TLSv1_method},
    };
    if (Method < sslvSSLv2 || Method > sslvTLSv1 || Mode < sslmClient || Mode > sslmBoth) {
        ERkOSSLGetMethodError::RaiseError(RSSLGetMethodError);
    }
    // The SSL 2 and SSL 3 methods are gone from current builds: their slots stay empty.
    TMethodEntry entry = table[Method][Mode - sslmClient];
    PSSL_METHOD method = entry ? entry() : nullptr;
    if (!method) ERkOSSLGetMethodError::RaiseError(RSSLGetMethodError);
    return method;
}

void TRkSSLContext::ApplyVerifyMode(TRkSSLVerifyModeSet mode, bool withCallback) {
    if (!handle_) return;
    int flags = 0;
    if (VerifyModeHas(mode, sslvrfPeer)) flags |= ossl::VerifyPeer;
    if (VerifyModeHas(mode, sslvrfFailIfNoPeerCert)) flags |= ossl::VerifyFailIfNoPeerCert;
    if (VerifyModeHas(mode, sslvrfClientOnce)) flags |= ossl::VerifyClientOnce;
    OpenSSL.SSL_CTX_set_verify(handle_, flags, withCallback ? PeerCertificateCallback : nullptr);
    // A depth of 0 means "not set": OpenSSL would otherwise refuse every chain with a CA.
    if (VerifyDepth > 0) OpenSSL.SSL_CTX_set_verify_depth(handle_, VerifyDepth);
}

bool TRkSSLContext::LoadRootCertificates() { return UseSharedRootStore(handle_, RootCertFile); }

bool TRkSSLContext::LoadCertificate() {
    return OpenSSL.SSL_CTX_use_certificate_file(handle_, CText(CertFile), ossl::FileTypePEM) > 0;
}

bool TRkSSLContext::LoadPrivateKey() {
    return OpenSSL.SSL_CTX_use_PrivateKey_file(handle_, CText(KeyFile), ossl::FileTypePEM) > 0 &&
           OpenSSL.SSL_CTX_check_private_key(handle_) > 0;
}

void TRkSSLContext::BuildContext(bool asServer) {
    FreeContext();
    if (Mode == sslmUnassigned) Mode = asServer ? sslmServer : sslmClient;
    PSSL_METHOD method = SelectMethod();
    handle_ = OpenSSL.SSL_CTX_new(method);
    if (!handle_) {
        ERkOSSLCreatingContextError::RaiseError(RSSLCreatingContextError);
    }
    OpenSSL.SSL_CTX_set_default_passwd_cb(handle_, KeyPassphraseCallback);
    OpenSSL.SSL_CTX_set_default_passwd_cb_userdata(handle_, this);
    // POP3 ends its data with a line of its own, so a peer that drops the socket without a
    // closing alert is an ordinary end of the connection.
    OpenSSL.SSL_CTX_set_options(handle_, ossl::OptIgnoreUnexpectedEOF);
    // OpenSSL's default roots and RootCertFile, parsed once per process rather than for every
    // connection.
    if (!LoadRootCertificates()) {
        RaiseWithReason<ERkOSSLLoadingRootCertError>(RSSLLoadingRootCertError);
    }
    if (!CertFile.empty() && !LoadCertificate()) {
        RaiseWithReason<ERkOSSLLoadingCertError>(RSSLLoadingCertError);
    }
    if (!KeyFile.empty() && !LoadPrivateKey()) {
        RaiseWithReason<ERkOSSLLoadingKeyError>(RSSLLoadingKeyError);
    }
    if (ReportStates) OpenSSL.SSL_CTX_set_info_callback(handle_, TLSStateCallback);
    if (!CipherList.empty() && OpenSSL.SSL_CTX_set_cipher_list(handle_, CText(CipherList)) <= 0) {
        RaiseWithReason<ERkOSSLSettingCipherError>(RSSLSettingCipherError);
    }
    if (VerifyMode != 0) {
        ApplyVerifyMode(asServer ? VerifyMode : VerifyMode | VerifyModeOf(sslvrfPeer), AskVerify);
    } else if (!asServer) {
        // A client always checks the server: chain against the trusted roots, and the name.
        OpenSSL.SSL_CTX_set_verify(handle_, ossl::VerifyPeer,
                                   AskVerify ? PeerCertificateCallback : nullptr);
    }
    if (asServer) {
        const std::int32_t id = SessionIdContext;
        OpenSSL.SSL_CTX_set_session_id_context(handle_, reinterpret_cast<const unsigned char*>(&id),
                                               sizeof id);
    }
    // Only a server sends the list; a client context would parse the file again for nothing.
    if (asServer && !RootCertFile.empty()) {
        OpenSSL.SSL_CTX_set_client_CA_list(handle_,
                                           OpenSSL.SSL_load_client_CA_file(CText(RootCertFile)));
    }
}

}  // namespace rook
