#pragma once

// Pieces of markup the sign-in page's sections share.

#include <string>

namespace larkspire::sidecar::auth {

// A box with role "alert" around `text` (markup, not escaped).
void add_error(std::string& body, const char* text);
// A label and a field named `id` ("text", "password", "email", ...); `value` is escaped.
void add_text_field(std::string& body, const char* id, const char* label, const std::string& value,
                    const char* placeholder, bool autofocus, const char* type = "text");

}  // namespace larkspire::sidecar::auth
