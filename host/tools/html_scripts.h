#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The text of every script element with content in an HTML document, in document order,
// with line endings normalised to "\n". Comments, doctype-like and other raw-text elements
// are skipped, so a "<script" inside them is not taken for an element.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace tools
