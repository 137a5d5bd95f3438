#pragma once

// Folding applied to indexed text and to search words alike, so that Arabic words match
// whatever their harakat, tatweel or alef forms: the word tokenizer would otherwise split a
// word at each haraka.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// Drops harakat (U+064B..U+065F, U+0670) and tatweel (U+0640); maps the alef forms
// (U+0622, U+0623, U+0625, U+0671) to bare alef and alef maqsura (U+0649) to yeh.
std::string fold_for_search(std::string_view text);

}  // namespace larkspire::sidecar
