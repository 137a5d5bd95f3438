#pragma once

// The words of an office document (DOCX, XLSX, PPTX, ODT, ODS, ODP): its XML parts read
// out of the zip container. Runs inside the sandboxed child only: the input is untrusted
// and may be built to exhaust memory (zip bombs whose declared sizes lie, entity expansion),
// so every read is capped and entities are never substituted.

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspire::sidecar::extract {

// Caps of one document.
inline constexpr std::size_t kMaxMemberBytes = 32u << 20;  // one XML part, uncompressed
inline constexpr std::size_t kMaxUnpackedBytes = 64u << 20;  // all parts together
inline constexpr std::size_t kMaxTextBytes = 1u << 20;     // the text kept

enum class OfficeResult { done, too_large, unsupported, failed };

struct OfficeText {
  OfficeResult result = OfficeResult::failed;
  std::string text;
};

OfficeText office_text(std::string_view zip_bytes);

// Loads what the parser needs from the file system (character conversion modules), before
// the sandbox closes it.
void warm_up_office_text();

}  // namespace larkspire::sidecar::extract
