#pragma once

// The outgoing HTTPS connections to the identity platform and to Graph. Certificates are
// always verified: against the system's CAs and, for tests, the extra CA of
// LARKSPIRE_CA_FILE.

#include <httplib.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace larkspire::sidecar::outlook {

struct HttpsBase {
  std::string host;
  int port = 443;
  std::string path;  // prefix of every request path, without a trailing "/"; may be empty

  std::string origin() const;  // "https://host[:port]"
};

// Only https URLs are accepted: nothing that carries a token goes out in the clear.
std::expected<HttpsBase, std::string> parse_https_base(std::string_view url);

// One keep-alive connection; use one per thread.
std::unique_ptr<httplib::SSLClient> https_client(const HttpsBase& base);

// "connection refused", "the server's certificate was not accepted", ...
std::string describe_failure(const httplib::Result& result);

}  // namespace larkspire::sidecar::outlook
