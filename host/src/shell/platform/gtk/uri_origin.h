#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace larkspire::shell::gtk {

// "scheme://host[:port]" of an address as WebKit sees it; empty for none or one without an
// origin. The port is part of it: "larkspire://localhost:8080" is another origin.
inline std::string origin_of_uri(const char* uri) {
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  webkit_security_origin_unref(origin);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace larkspire::shell::gtk
