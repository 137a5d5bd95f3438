/*
 * Decides whether a caller may run a command, by looking up the command's exact key and matching
 * globs against the caller. Where a look-up is needed, a denied key is refused first; otherwise
 * some grant must fit both the page's origin and the label of the window or web view. The matching
 * grants are returned with the verdict.
 */
#include "shell/permission.h"

#include <algorithm>

namespace larkspire::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Retry with the latest star taking one more character: for "a*b" on "acbb" it takes
      // nothing, then "c", then "cb", after which the last "b" matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& g) { return glob_match(g, text); });
}

bool context_matches(const ExecutionContext& context, const Caller& caller,
                     std::string_view local_origin) {
  if (context.kind == ExecutionContext::Kind::local) return caller.origin == local_origin;
  return any_glob(context.remote_urls, caller.origin);
}

}  // namespace

PermissionVerdict check_permission(const PermissionTable& table, std::string_view key,
                                   const Caller& caller, std::string_view local_origin) {
  if (!key.starts_with("plugin:") && !table.lists_app_commands) {
    return PermissionVerdict{true, {}};
  }
  // A denial refuses every caller: the contexts and globs stored under it are not read.
  if (table.denied.contains(key)) return {};
  const auto it = table.granted.find(key);
  if (it == table.granted.end()) return {};
  PermissionVerdict verdict;
  for (const Grant& grant : it->second) {
    if (!context_matches(grant.context, caller, local_origin)) continue;
    if (any_glob(grant.windows, caller.window) || any_glob(grant.webviews, caller.webview)) {
      // Points into the table, which must outlive the verdict and keep its grants in place.
      verdict.grants.push_back(&grant);
    }
  }
  verdict.allowed = !verdict.grants.empty();
  return verdict;
}

}  // namespace larkspire::shell
