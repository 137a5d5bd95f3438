/*
 * Splits a base URL into host, port and path prefix, opens a TLS client for it, and turns
 * transport errors into phrases for messages. A base is parsed first, and the client is then built
 * from its host and port alone; the path prefix is left for the caller to put before each request
 * path.
 */
#include "outlook/https_client.h"

#include <openssl/x509_vfy.h>

#include <charconv>
#include <chrono>

#include "outlook/ms_endpoints.h"

namespace larkspire::sidecar::outlook {

std::string HttpsBase::origin() const {
  return "https://" + host + (port == 443 ? std::string() : ":" + std::to_string(port));
}

std::expected<HttpsBase, std::string> parse_https_base(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::unexpected("\"" + std::string(url) + "\" is not an https URL");
  url.remove_prefix(kScheme.size());
  HttpsBase base;
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  base.path = slash == std::string_view::npos ? "" : std::string(url.substr(slash));
  while (!base.path.empty() && base.path.back() == '/') base.path.pop_back();
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto digits = authority.substr(colon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // rejects "80a". An empty port gives an error code, and 70000 fits an int but fails the range
    // check.
    if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
      return std::unexpected("the port of \"" + std::string(url) + "\" is not a number");
    }
    base.port = port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::unexpected("\"" + std::string(url) + "\" names no host");
  base.host = std::string(authority);
  return base;
}

std::unique_ptr<httplib::SSLClient> https_client(const HttpsBase& base) {
  auto client = std::make_unique<httplib::SSLClient>(base.host, base.port);
  client->enable_server_certificate_verification(true);
  if (auto ca = extra_ca_file()) {
    // The client takes the store; the system's CAs are added to it when it connects.
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr && X509_STORE_load_locations(store, ca->c_str(), nullptr) == 1) {
      client->set_ca_cert_store(store);
    } else if (store != nullptr) {
      // A store that failed to load was never handed to the client, so it has to be freed here.
      X509_STORE_free(store);
    }
  }
  client->set_connection_timeout(std::chrono::seconds(15));
  client->set_read_timeout(std::chrono::seconds(60));
  client->set_write_timeout(std::chrono::seconds(30));
  client->set_keep_alive(true);
  client->set_decompress(true);
  return client;
}

// Meant for a result that carries no response; an HTTP error status is a response and doesn't come
// through here.
std::string describe_failure(const httplib::Result& result) {
  switch (result.error()) {
    case httplib::Error::SSLServerVerification:
      return "the server's certificate was not accepted";
    case httplib::Error::SSLConnection:
      return "the secure connection could not be set up";
    case httplib::Error::Connection:
      return "the server could not be reached";
    case httplib::Error::Read:
      return "the server's answer broke off";
    default:
      return httplib::to_string(result.error());
  }
}

}  // namespace larkspire::sidecar::outlook
