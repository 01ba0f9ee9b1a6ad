#include "ftp/tls.hpp"

#include <openssl/x509v3.h>

#include "ftp/certificate.hpp"
#include "ftp/system_socket.hpp"

#include <asio/ip/address.hpp>

namespace vistamat::ftp {

namespace {

int keeper_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Replaces OpenSSL's verification of the server's chain for every
// connection of the context, the data connections' included.
int check_server(X509_STORE_CTX* store, void* argument) {
    const auto& pinned_key = *static_cast<const std::string*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    PeerCertificate::remember(ssl, leaf);
    if (pinned_key.empty()) return X509_verify_cert(store);
    // A pin replaces the chain and the name, never adds to them: the one
    // key trusted for this server is the only thing that can pass.
    if (leaf != nullptr && key_fingerprint(leaf) == pinned_key) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

SessionKeeper::~SessionKeeper() {
    if (session_ != nullptr) SSL_SESSION_free(session_);
}

void SessionKeeper::watch(SSL* control) { SSL_set_ex_data(control, keeper_index(), this); }

int SessionKeeper::on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* keeper = static_cast<SessionKeeper*>(SSL_get_ex_data(ssl, keeper_index()));
    if (keeper == nullptr) return 0;  // a data connection's session: OpenSSL frees it
    if (keeper->session_ != nullptr) SSL_SESSION_free(keeper->session_);
    keeper->session_ = session;
    return 1;  // ours now
}

asio::ssl::context make_client_context(const std::string& pinned_key) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    load_system_roots(context);
    asio::error_code ignored;
    context.set_verify_mode(asio::ssl::verify_peer, ignored);
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(native, &SessionKeeper::on_new_session);
    SSL_CTX_set_cert_verify_callback(native, &check_server, const_cast<std::string*>(&pinned_key));
    return context;
}

Result<void> prepare_client(SSL* ssl, const std::string& server_name) {
    // OpenSSL takes C strings: a NUL inside would cut the name it checks.
    if (server_name.empty() || server_name.find('\0') != std::string::npos) {
        return Error{"TLS: no usable server name"};
    }
    asio::error_code not_an_address;
    asio::ip::make_address(server_name, not_an_address);
    if (!not_an_address) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) != 1) {
            return Error{"TLS: bad server address " + server_name};
        }
        return {};
    }
    if (SSL_set_tlsext_host_name(ssl, server_name.c_str()) != 1 || SSL_set1_host(ssl, server_name.c_str()) != 1) {
        return Error{"TLS: bad server name " + server_name};
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return {};
}

}  // namespace vistamat::ftp
