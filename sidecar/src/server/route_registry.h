#pragma once

// Each area of the HTTP interface registers its routes from its own file:
//
//   namespace { void register_things(httplib::Server& svr, AppContext& ctx) { ... } }
//   const RouteArea things_routes{"things", register_things};
//
// so that a new area is a new file and the server core stays untouched.

#include <httplib.h>

#include <string_view>

#include "server/app_context.h"

namespace larkspire::sidecar {

using RegisterRoutes = void (*)(httplib::Server&, AppContext&);

struct RouteArea {
  RouteArea(std::string_view name, RegisterRoutes registration);
};

// Calls every area's registration, in the order of the area names.
void register_all_routes(httplib::Server& svr, AppContext& ctx);

}  // namespace larkspire::sidecar
