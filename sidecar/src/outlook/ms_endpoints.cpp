/*
 * Reads the service addresses and the extra CA path from the environment, with the public
 * Microsoft hosts as defaults, and checks ids and tenants before they go into URLs. The
 * environment is read anew on each call.
 */
#include "outlook/ms_endpoints.h"

#include <cstdlib>

namespace larkspire::sidecar::outlook {
namespace {

// A variable set to the empty string counts as unset. Trailing slashes go, because callers append
// paths that start with "/".
std::string from_env(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr && *value != '\0' ? value : otherwise;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// True for 1 to 64 characters, each an ASCII letter, a digit or one of `extra`. Ranges are
// compared directly, so the locale has no say.
bool only(std::string_view text, std::string_view extra) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string_view default_client_id() { return LARKSPIRE_MS_CLIENT_ID; }

std::string login_base() {
  return from_env("LARKSPIRE_MS_LOGIN_BASE", "https://login.microsoftonline.com");
}

std::string graph_base() { return from_env("LARKSPIRE_MS_GRAPH_BASE", "https://graph.microsoft.com"); }

std::optional<std::string> extra_ca_file() {
  const char* file = std::getenv("LARKSPIRE_CA_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

bool valid_client_id(std::string_view id) { return only(id, "-"); }

bool valid_tenant(std::string_view tenant) { return only(tenant, ".-"); }

}  // namespace larkspire::sidecar::outlook
