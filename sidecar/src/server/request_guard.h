#pragma once

// Checks that run before routing, in this order: the Host header (DNS-rebinding guard),
// CORS (preflights are answered here, as they carry no token), then the bearer token.

#include <httplib.h>

#include <string_view>

#include "server/app_context.h"

namespace larkspire::sidecar {

bool host_header_admitted(std::string_view host, int port);
bool origin_admitted(std::string_view origin);
// Constant-time comparison of "Bearer <token>" against the run's token.
bool bearer_admitted(std::string_view authorization, std::string_view token);

httplib::Server::HandlerResponse guard_request(const AppContext& ctx, int port,
                                               const httplib::Request& req, httplib::Response& res);

}  // namespace larkspire::sidecar
