/*
 * Keeps routes in the order they were added and looks them up by trying each pattern in turn, so
 * an earlier route wins over a later one that also fits. A Match points into the table, so adding
 * a route may leave it dangling.
 */
#include "server/route_table.h"

namespace larkspire::sidecar {

void RouteTable::get(std::string pattern, RouteHandler handler, Access access, Runs runs) {
  add("GET", std::move(pattern), std::move(handler), access, runs);
}

void RouteTable::post(std::string pattern, RouteHandler handler, Access access, Runs runs) {
  add("POST", std::move(pattern), std::move(handler), access, runs);
}

void RouteTable::add(std::string method, std::string pattern, RouteHandler handler,
                     Access access, Runs runs) {
  // A malformed pattern throws std::regex_error here, at registration.
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), access, runs});
}

RouteTable::Match RouteTable::find(std::string_view method, const std::string& path) const {
  const std::string_view wanted = method == "HEAD" ? "GET" : method;
  Match match;
  for (const auto& route : routes_) {
    std::smatch groups;
    if (!std::regex_match(path, groups, route.pattern)) continue;
    // The path fits but the method does not: note the method once and keep looking. DELETE on a
    // path with GET and POST routes ends with "GET, POST" and no route.
    if (route.method != wanted) {
      if (match.allowed.find(route.method) == std::string::npos) {
        match.allowed += (match.allowed.empty() ? "" : ", ") + route.method;
      }
      continue;
    }
    match.route = &route;
    // Group 0 is the whole path, so captures start from group 1.
    for (std::size_t i = 1; i < groups.size(); ++i) match.captures.push_back(groups[i].str());
    match.allowed.clear();
    return match;
  }
  return match;
}

}  // namespace larkspire::sidecar
