// The published TLS settings of a handler.
#include "tls/RkSSLOpenSSL.h"

namespace rook {

void TRkSSLOptions::Assign(const TPersistent& source) {
    const auto* options = dynamic_cast<const TRkSSLOptions*>(&source);
    if (!options) {
        TPersistent::Assign(source);
        return;
    }
    rootCertFile_ = options->rootCertFile_;
    certFile_ = options->certFile_;
    keyFile_ = options->keyFile_;
    method_ = options->method_;
    mode_ = options->mode_;
    verifyMode_ = options->verifyMode_;
    verifyDepth_ = options->verifyDepth_;
    verifyDirs_ = options->verifyDirs_;
    cipherList_ = options->cipherList_;
}

}  // namespace rook
