#pragma once

// Each area of the HTTP interface adds its routes from its own file:
//
//   namespace { void register_things(RouteTable& routes, AppContext& ctx) { ... } }
//   const RouteArea things_routes{"things", register_things};
//
// so that a new area is a new file and the server core stays untouched. Routes see only
// the types of http_message.h and route_table.h, never the HTTP library.

#include <string_view>

#include "server/app_context.h"
#include "server/route_table.h"

namespace larkspire::sidecar {

using RegisterRoutes = void (*)(RouteTable&, AppContext&);

struct RouteArea {
  RouteArea(std::string_view name, RegisterRoutes registration);
};

// Calls every area's registration, in the order of the area names.
void register_all_routes(RouteTable& routes, AppContext& ctx);

}  // namespace larkspire::sidecar
