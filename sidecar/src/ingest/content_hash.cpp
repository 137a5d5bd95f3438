#include "ingest/content_hash.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <vector>

namespace larkspire::sidecar {
namespace {

constexpr std::array<std::string_view, 9> kKept = {
    "from",    "to",           "cc",           "date", "subject", "message-id", "mime-version",
    "content-type", "content-transfer-encoding"};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// One header value with its folds undone and every run of white space made one space.
std::string normalized(std::string_view value) {
  std::string out;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string content_hash(std::string_view raw) {
  // The header ends at the first empty line, with either line end.
  std::size_t body = raw.size();
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < raw.size();) {
    const auto eol = raw.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? raw.size() : eol + 1;
    auto line = raw.substr(pos, next - pos);
    if (line == "\n" || line == "\r\n") {
      body = next;
      break;
    }
    lines.push_back(line);
    pos = next;
  }
  // Fields: a line that starts with white space continues the one before.
  std::array<std::string, kKept.size()> values;
  std::size_t current = kKept.size();
  for (const auto line : lines) {
    if (line[0] == ' ' || line[0] == '\t') {
      if (current < kKept.size()) values[current].append(line);
      continue;
    }
    current = kKept.size();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    for (std::size_t k = 0; k < kKept.size(); ++k) {
      if (!same_name(name, kKept[k])) continue;
      current = k;
      if (!values[k].empty()) values[k].push_back('\n');  // a repeated field keeps its order
      values[k].append(line.substr(colon + 1));
    }
  }

  constexpr std::size_t kBytes = 16;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kBytes);
  auto feed = [&](std::string_view s) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  for (std::size_t k = 0; k < kKept.size(); ++k) {
    feed(kKept[k]);
    feed(":");
    feed(normalized(values[k]));
    feed("\n");
  }
  feed("\n");
  // The body with LF line ends and without trailing white space (an mbox separator's blank
  // line, a server's final CRLF).
  auto text = raw.substr(std::min(body, raw.size()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      feed(text.substr(start, i - start));
      start = i + 1;
    }
  }
  feed(text.substr(start));

  unsigned char digest[kBytes];
  crypto_generichash_final(&state, digest, kBytes);
  return std::string(reinterpret_cast<const char*>(digest), kBytes);
}

}  // namespace larkspire::sidecar
