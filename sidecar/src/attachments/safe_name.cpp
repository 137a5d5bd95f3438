#include "attachments/safe_name.h"

#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

constexpr std::size_t kMaxBytes = 200;

// Cuts `s` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string safe_file_name(std::string_view raw, std::string_view fallback) {
  const std::string text = utf8::lossy(raw);
  // Only the last component of a path-like name counts.
  const auto slash = text.find_last_of("/\\");
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view(text)
                                    : std::string_view(text).substr(slash + 1);
  std::string clean;
  for (std::size_t pos = 0; pos < base.size();) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(base, pos);
    if (!cp || *cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp < 0xA0) || *cp == 0x2028 ||
        *cp == 0x2029 || (*cp >= 0x202A && *cp <= 0x202E) || (*cp >= 0x2066 && *cp <= 0x2069)) {
      continue;  // control characters, and bidirectional overrides that disguise extensions
    }
    clean.append(base.substr(start, pos - start));
  }
  // Trim white space and dots at both ends: no hidden files, no "." or "..".
  const auto first = clean.find_first_not_of(" .");
  if (first == std::string::npos) return std::string(fallback);
  clean = clean.substr(first, clean.find_last_not_of(" .") - first + 1);
  if (clean.size() > kMaxBytes) {
    auto [stem, ext] = split_extension(clean);
    clean = std::string(cut_utf8(stem, kMaxBytes - ext.size())) + ext;
  }
  return clean;
}

std::string unique_file_name(const std::string& name, std::set<std::string>& taken) {
  std::string candidate = name;
  const auto [stem, ext] = split_extension(name);
  for (int n = 2; taken.contains(candidate); ++n) {
    candidate = stem + " (" + std::to_string(n) + ")" + ext;
  }
  taken.insert(candidate);
  return candidate;
}

}  // namespace larkspire::sidecar
