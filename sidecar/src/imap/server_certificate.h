#pragma once

// The IMAP library sends credentials over whatever TLS peer it reached; the server's
// certificate is checked here, after the handshake and before anything is sent.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sidecar::imap {

struct CertificateProblem {
  std::string reason;       // English, e.g. "unable to get local issuer certificate"
  std::string fingerprint;  // SHA-256 of the server's certificate, "AB:CD:..."
};

// `chain` holds DER certificates, the server's own first. It verifies against the system
// trust store plus the file named by LARKSPIRE_CA_FILE, for `host` (a name or an IP
// address). A certificate whose fingerprint equals `trusted_fingerprint` (the user chose
// to trust exactly that one) is accepted as it is.
std::expected<void, CertificateProblem> verify_server_certificate(
    const std::vector<std::string>& chain, std::string_view host,
    std::string_view trusted_fingerprint);

// "AB:CD:..." of SHA-256 over `der`.
std::string sha256_fingerprint(std::string_view der);

}  // namespace larkspire::sidecar::imap
