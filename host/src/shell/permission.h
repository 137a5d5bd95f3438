#pragma once

// The permission table of the window shell's own facilities and the check the bridge makes
// before it runs a facility command ("plugin:" + facility + "|" + command).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

// Which pages may use a grant: those of the application's own origin, or remote pages
// whose address matches one of the listed glob patterns.
struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::vector<std::string> remote_urls;
};

struct Grant {
  ExecutionContext context;
  std::vector<std::string> windows;   // globs on the calling window's label
  std::vector<std::string> webviews;  // globs on the calling web view's label
  std::vector<std::string> scopes;    // references to extra allow/deny data
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> granted;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  // When unset, application commands (keys without the "plugin:" prefix) are never looked up.
  bool lists_app_commands = false;
};

struct Caller {
  std::string_view window;
  std::string_view webview;
  std::string_view origin;  // of the page that sent the call, e.g. "larkspire://localhost"
};

struct PermissionVerdict {
  bool allowed = false;
  std::vector<const Grant*> grants;  // the matching grants, whose scopes go to the command
};

// `local_origin` is the application's own origin; only pages of it match a local grant.
PermissionVerdict check_permission(const PermissionTable& table, std::string_view key,
                                   const Caller& caller, std::string_view local_origin);

// Shell-style glob: "*" any run, "?" one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace larkspire::shell
