/*
 * Decides whether a server's certificate is acceptable for a host. The user's trusted fingerprint
 * is compared first, and only without a match does OpenSSL build and verify the chain. The chain
 * check reports through a string in which empty means success, so each of its failures must return
 * some text. That text and the fingerprint then go back to the caller.
 */
#include "imap/server_certificate.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

namespace larkspire::sidecar::imap {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

void free_chain(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using ChainPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_chain>>;

// d2i_X509 advances the pointer it is given, so it gets a local one; unreadable DER yields null.
X509Ptr parse_der(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

bool is_ip_address(std::string_view host) {
  unsigned char buf[sizeof(in6_addr)];
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Needs a non-empty `chain`, which the caller has made sure of.
std::string verify_chain(const std::vector<std::string>& chain, std::string_view host) {
  X509Ptr leaf = parse_der(chain.front());
  if (!leaf) return "the server sent a certificate that cannot be read";
  // These only help to build a path and are no trust anchors, so an unreadable one is skipped. The
  // stack takes over each released certificate and frees it with itself.
  ChainPtr untrusted(sk_X509_new_null());
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (X509Ptr cert = parse_der(chain[i])) sk_X509_push(untrusted.get(), cert.release());
  }
  StorePtr store(X509_STORE_new());
  X509_STORE_set_default_paths(store.get());
  if (const char* extra = std::getenv("LARKSPIRE_CA_FILE"); extra && *extra) {
    if (X509_STORE_load_file(store.get(), extra) != 1) {
      return std::string("the CA file ") + extra + " cannot be read";
    }
  }
  // Declared last and so destroyed first: the context borrows the store, the leaf and the stack.
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    return "the certificate check could not start";
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  const std::string name(host);
  // Certificates list IP addresses apart from DNS names, so each kind of host needs its own match.
  if (is_ip_address(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  if (X509_verify_cert(ctx.get()) == 1) return {};
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

}  // namespace

std::string sha256_fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Two digits a byte with colons between them: the 32 bytes of SHA-256 become 95 characters.
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::expected<void, CertificateProblem> verify_server_certificate(
    const std::vector<std::string>& chain, std::string_view host,
    std::string_view trusted_fingerprint) {
  if (chain.empty()) return std::unexpected(CertificateProblem{"the server sent no certificate", {}});
  std::string fingerprint = sha256_fingerprint(chain.front());
  // The match is on exact text, upper case and colons included, and skips the chain, host and
  // expiry checks.
  if (!trusted_fingerprint.empty() && fingerprint == trusted_fingerprint) return {};
  std::string reason = verify_chain(chain, host);
  if (reason.empty()) return {};
  return std::unexpected(CertificateProblem{std::move(reason), std::move(fingerprint)});
}

}  // namespace larkspire::sidecar::imap
