/*
 * Repairs loosely written header values and finds a body that no blank line announces. The
 * functions keep no state and work on the text they are given. The date and name functions share
 * one path: words splits at white space, the words are edited, and join puts the remaining ones
 * back with single spaces. The body search relies on is_header_field_line to tell fields from
 * other text.
 */
#include "ingest/header_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace larkspire::sidecar {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && !is_space(s[pos])) ++pos;
    if (pos > start) out.emplace_back(s.substr(start, pos - start));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Callers drop a word by emptying it, which keeps the indexes of the others valid while they
    // loop.
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

// Moves the hour of "H:MM" or "H:MM:SS" to a 24-hour clock; false when `time` is no time.
bool to_24_hours(std::string& time, bool pm) {
  const auto colon = time.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2) return false;
  int hour = 0;
  const auto [end, ec] = std::from_chars(time.data(), time.data() + colon, hour);
  // The digits must fill everything up to the colon, and an hour outside 1 to 12 is already on a
  // 24-hour clock or wrong. `time` is untouched whenever false is returned.
  if (ec != std::errc() || end != time.data() + colon || hour < 1 || hour > 12) return false;
  // 12 AM becomes 0, 12 PM stays 12 and 6 PM becomes 18.
  hour = hour % 12 + (pm ? 12 : 0);
  time = (hour < 10 ? "0" : "") + std::to_string(hour) + time.substr(colon);
  return true;
}

}  // namespace

bool is_header_field_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon)) {
    // Bytes of 0x80 and up fail whether char is signed or not: as negative values they are below '
    // ', otherwise above '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::size_t body_without_blank_line(std::string_view raw) {
  // Gives the line at `pos` without its line end and sets `next` to the start of the following
  // one, or to the end of the text, so the loops always advance.
  const auto line_at = [&](std::size_t pos, std::size_t& next) {
    const auto eol = raw.find('\n', pos);
    next = eol == std::string_view::npos ? raw.size() : eol + 1;
    auto line = raw.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
  };
  bool fields = false;
  for (std::size_t pos = 0, next = 0; pos < raw.size(); pos = next) {
    const auto line = line_at(pos, next);
    if (line.empty()) return std::string_view::npos;
    // An indented line continues a field only when there has been one; at the very top it is
    // ordinary text.
    const bool continued = fields && (line[0] == ' ' || line[0] == '\t');
    if (continued || is_header_field_line(line)) {
      fields = true;
      continue;
    }
    if (!fields) return std::string_view::npos;
    // A stray line among the headers is skipped (GMime does): only text with no header
    // below it before a blank line is the body.
    for (std::size_t at = next, after = 0; at < raw.size(); at = after) {
      const auto below = line_at(at, after);
      if (below.empty()) break;
      if (is_header_field_line(below)) return std::string_view::npos;
    }
    // For "Subject: x\nHello\nthere" this is 11, the offset of "Hello". With "To: y" in place of
    // "there", the result would have been npos.
    return pos;
  }
  return std::string_view::npos;
}

std::string message_id_of(std::string_view raw) {
  std::string_view id = raw;
  if (const auto open = raw.find('<'); open != std::string_view::npos) {
    id = raw.substr(open + 1);
    // Without a closing '>' find gives npos, and the id runs to the end of the value.
    id = id.substr(0, id.find('>'));
  } else {
    // The minimum turns npos into the length, so a blank value yields an empty id instead of an
    // out-of-range substr.
    const auto start = std::min(raw.size(), raw.find_first_not_of(" \t\r\n"));
    id = raw.substr(start);
    id = id.substr(0, std::min(id.size(), id.find_first_of(" \t\r\n")));
  }
  std::string out(id);
  std::erase_if(out, [](char c) { return is_space(c); });
  return out;
}

std::string normalized_date(std::string_view raw) {
  auto parts = words(raw);
  // "00:01+0000": the zone apart from the time.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Starting at 1 leaves a zone that stands alone, such as "+0000", in one piece, including one
    // just split off by this loop.
    const auto sign = parts[i].find_first_of("+-", 1);
    // The colon must come before the sign, so "01-Jan-2020" is not split.
    if (sign != std::string::npos && parts[i].find(':') < sign) {
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts[i].substr(sign));
      parts[i].resize(sign);
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& part = parts[i];
    // Capitals come first because the AM and PM comparisons below are exact.
    std::ranges::transform(part, part.begin(), [](unsigned char c) { return std::toupper(c); });
    // "06:09:22PM" or "06:09:22 PM"
    for (const char* suffix : {"AM", "PM"}) {
      const bool pm = suffix[0] == 'P';
      // "06:09:22 PM" turns the previous word into "18:09:22" and empties this one. If the
      // previous word is no 12-hour time, both stay.
      if (part == suffix && i > 0 && to_24_hours(parts[i - 1], pm)) {
        part.clear();
      } else if (part.size() > 2 && part.ends_with(suffix)) {
        // Works on a copy, so a word that merely ends in AM or PM keeps its letters when the rest
        // is no time.
        std::string time = part.substr(0, part.size() - 2);
        if (to_24_hours(time, pm)) part = time;
      }
    }
  }
  return join(parts);
}

std::string name_around_address(std::string_view value, std::string_view address) {
  std::vector<std::string> rest;
  for (auto word : words(value)) {
    std::erase_if(word, [](char c) { return c == '"' || c == '(' || c == ')' || c == ','; });
    if (word != address) rest.push_back(std::move(word));
  }
  return join(rest);
}

}  // namespace larkspire::sidecar
