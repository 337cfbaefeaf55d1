// OpenSSL's failures in words: the error queue, the result code and the certificate check.
#include <cerrno>
#include <cstring>

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

namespace {

// Text of every entry of OpenSSL's error queue, oldest first; empties the queue.
std::string TakeErrorQueue() {
    std::string text;
    while (unsigned long code = OpenSSL.ERR_get_error()) {
        const char* reason = OpenSSL.ERR_reason_error_string(code);
        std::string entry;
        if (reason) {
            entry = reason;
        } else {
            char buffer[256];
            OpenSSL.ERR_error_string_n(code, buffer, sizeof buffer);
            entry = buffer;
        }
        if (text.find(entry) != std::string::npos) continue;
        if (!text.empty()) text += "; ";
        text += entry;
    }
    return text;
}

// The one place that turns an OpenSSL failure into words: the result of a call on ssl (or
// of a context operation when ssl is null), read before anything else touches the queue. A

}  // namespace

std::string OpenSSLFailureReason(PSSL ssl, int result, bool handshake) {
    const int savedErrno = errno;
    const int code = ssl ? OpenSSL.SSL_get_error(ssl, result) : ossl::ErrorSSL;
    std::string reason = TakeErrorQueue();
    if (ssl && handshake) {
        const long verify = OpenSSL.SSL_get_verify_result(ssl);
        if (verify != 0) {
            std::string verifyText = OpenSSL.X509_verify_cert_error_string(verify);
            reason = reason.empty() ? verifyText : reason + ": " + verifyText;
        }
    }
    if (!reason.empty()) return reason;
    switch (code) {
        case ossl::ErrorZeroReturn:
            return "the peer closed the TLS session";
        case ossl::ErrorWantRead:
        case ossl::ErrorWantWrite:
            return "no answer from the peer within the time limit";
        case ossl::ErrorSyscall:
            if (savedErrno != 0) return std::strerror(savedErrno);
            return "the peer closed the connection";
        default:
            return FormatText("OpenSSL error %d", {code});
    }
}

}  // namespace rook
