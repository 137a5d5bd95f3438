#pragma once

// RFC 2047 encoded-words in a raw header value.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// Rewrites each run of adjacent encoded-words of one charset (white space only between them)
// as a single base64 word over the bytes of all of them, so that a decoder that joins the
// words' encoded text before decoding (and stops at the first word's '=' padding) gets every
// word. A character split over two words comes out whole. Everything else stays as it is.
std::string merge_encoded_words(std::string_view raw);

}  // namespace larkspire::sidecar
