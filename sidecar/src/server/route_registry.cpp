/*
 * Collects the registrations of all areas during static initialisation and runs them later from a
 * sorted copy, so that the order of routes does not depend on which source file is initialised
 * first.
 */
#include "server/route_registry.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace larkspire::sidecar {
namespace {

// Filled by static initialisers, hence a function-local static.
std::vector<std::pair<std::string, RegisterRoutes>>& areas() {
  static std::vector<std::pair<std::string, RegisterRoutes>> list;
  return list;
}

}  // namespace

RouteArea::RouteArea(std::string_view name, RegisterRoutes registration) {
  areas().emplace_back(std::string(name), registration);
}

void register_all_routes(RouteTable& routes, AppContext& ctx) {
  auto sorted = areas();
  // Order matters because RouteTable::find takes the first route that fits.
  std::ranges::sort(sorted, {}, &std::pair<std::string, RegisterRoutes>::first);
  for (const auto& [name, registration] : sorted) registration(routes, ctx);
}

}  // namespace larkspire::sidecar
