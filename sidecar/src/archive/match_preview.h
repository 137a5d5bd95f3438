#pragma once

// The preview of a search result: the text around the first place where a searched word
// occurs, found with the index's own notion of a word (letters and digits, case and accents
// ignored, Arabic folded).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/search_query.h"

namespace larkspire::sidecar {

// Up to `characters` characters around the first match, cut at white space, "…" where text
// was left out; none when no word occurs in `text`.
std::optional<std::string> match_preview(std::string_view text, const std::vector<SearchWord>& words,
                                         std::size_t characters);

}  // namespace larkspire::sidecar
