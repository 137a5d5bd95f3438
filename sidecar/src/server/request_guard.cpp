/*
 * Decides from the method and headers whether a request may go on to its handler. guard_request
 * runs the checks in turn and stops at the first one that settles the request, with the answer
 * already in the response. When it returns false the response may still carry CORS headers, which
 * the handler's answer then keeps.
 */
#include "server/request_guard.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>

#include "server/json_reply.h"

namespace larkspire::sidecar {
namespace {

constexpr std::array<std::string_view, 3> kOrigins = {
    "larkspire://localhost", "http://localhost:5173", "http://127.0.0.1:5173"};

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool host_header_admitted(std::string_view host, int port) {
  // The port must be present and equal: for port 8123, "localhost:8123" passes, while "localhost"
  // and "localhost:18123" do not.
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

bool origin_admitted(std::string_view origin) {
  return std::ranges::find(kOrigins, origin) != kOrigins.end();
}

bool bearer_admitted(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // The sizes must agree before the comparison below, which reads token.size() bytes after the
  // scheme. An empty token admits nobody.
  if (token.empty() || authorization.size() != kScheme.size() + token.size()) return false;
  if (!iequals(authorization.substr(0, kScheme.size()), kScheme)) return false;
  return sodium_memcmp(authorization.data() + kScheme.size(), token.data(), token.size()) == 0;
}

bool guard_request(const AppContext& ctx, int port, Access access, const HttpRequest& req,
                   HttpResponse& res) {
  if (!host_header_admitted(req.header("Host"), port)) {
    reply_error(res, 403, "This server only answers requests addressed to its loopback address.");
    return true;
  }

  // CORS headers are set before the token is checked, so that a page from an admitted origin can
  // read a 401 as well.
  const auto origin = req.header("Origin");
  const bool cors = origin_admitted(origin);
  if (cors) {
    res.set_header("Access-Control-Allow-Origin", origin);
    // The allowed origin is echoed from the request, so caches must keep the answers for different
    // origins apart.
    res.set_header("Vary", "Origin");
  }
  if (req.method == "OPTIONS") {
    if (!cors) {
      reply_error(res, 403, "Cross-origin requests are not allowed from this origin.");
      return true;
    }
    res.set_header("Access-Control-Allow-Methods", "GET, POST");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
    return true;
  }

  if (access != Access::open && !bearer_admitted(req.header("Authorization"), ctx.token)) {
    reply_error(res, 401, "A valid bearer token is required.");
    return true;
  }
  return false;
}

}  // namespace larkspire::sidecar
