#pragma once

// Text bytes to UTF-8 when the charset a message declares is missing or wrong.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// The charset undeclared 8-bit text most likely uses, by its statistics; `wider` (the whole
// message, say) is looked at instead when `text` holds too few 8-bit bytes to tell. Empty
// when the text is ASCII or valid UTF-8.
std::string guess_charset(std::string_view text, std::string_view wider = {});

// Decodes `bytes` labelled `declared` (may be empty) the way browsers read such labels:
// us-ascii and iso-8859-1 as windows-1252, UTF-8 that a single-byte label hides as UTF-8,
// and bytes the label cannot describe by their guessed charset. NUL bytes are dropped.
std::string text_to_utf8(std::string_view bytes, std::string_view declared,
                         std::string_view wider = {});

}  // namespace larkspire::sidecar
