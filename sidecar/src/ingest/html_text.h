#pragma once

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// A plain-text rendering of an HTML body, for messages that send no text part: tags go,
// block ends become line breaks, scripts and styles vanish, entities are decoded.
std::string html_to_text(std::string_view html);

}  // namespace larkspire::sidecar
