#include <winsock2.h>
#include <mstcpip.h>
#include <wincrypt.h>
#include <windows.h>

#include <openssl/x509.h>

#include "ftp/system_socket.hpp"

namespace vistamat::ftp {

void set_keep_alive(asio::ip::tcp::socket& socket, std::chrono::seconds idle, std::chrono::seconds interval, int) {
    // Windows takes idle and interval in milliseconds through one ioctl
    // (TCP_KEEPIDLE and TCP_KEEPCNT are missing from older systems and
    // refused by wine); the number of probes is the system's, 10.
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
    settings.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
    DWORD returned = 0;
    ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
               nullptr);
}

void load_system_roots(asio::ssl::context& context) {
    asio::error_code ignored;
    context.set_default_verify_paths(ignored);
    // OpenSSL knows no Windows store: the user's and the machine's trusted
    // roots are copied into the context's store, read at each connection
    // attempt so that a root added by the system or the operator counts at
    // once.
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) return;
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(roots, certificate)) != nullptr) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (x509 == nullptr) continue;
        // A root already there (from SSL_CERT_FILE) is refused; that is fine.
        X509_STORE_add_cert(store, x509);
        X509_free(x509);
    }
    ::CertCloseStore(roots, 0);
}

}  // namespace vistamat::ftp
