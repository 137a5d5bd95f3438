#pragma once

// Turns whatever a person types into a full-text query that cannot fail: every word becomes
// a quoted string (FTS operators lose their meaning), words are ANDed, and text between a
// pair of double quotes stays one phrase.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// Empty when the text holds no letter or digit at all.
std::string build_search_query(std::string_view text);

}  // namespace larkspire::sidecar
