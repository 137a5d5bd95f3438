#pragma once

// Checks that run before a route's handler, in this order: the Host header (DNS-rebinding
// guard), CORS (preflights are answered here, as they carry no token), then the bearer
// token unless the route is open.

#include <string_view>

#include "server/app_context.h"
#include "server/http_message.h"
#include "server/route_table.h"

namespace larkspire::sidecar {

bool host_header_admitted(std::string_view host, int port);
bool origin_admitted(std::string_view origin);
// Constant-time comparison of "Bearer <token>" against the run's token.
bool bearer_admitted(std::string_view authorization, std::string_view token);

// True when the request was answered here (refused, or a preflight); `access` is that of
// the route the request matched, Access::token when it matched none.
bool guard_request(const AppContext& ctx, int port, Access access, const HttpRequest& req,
                   HttpResponse& res);

}  // namespace larkspire::sidecar
