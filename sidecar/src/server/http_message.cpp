/*
 * Implements the decoding, lookups and answer-filling behind the request and response types. Query
 * and form text is split into fields first and decoded afterwards, and lookups return copies. In
 * an answer, text and file exclude each other: setting one clears the other.
 */
#include "server/http_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace larkspire::sidecar {
namespace {

// ASCII only and independent of the locale, unlike std::tolower.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Map>
auto first_value(const Map& map, std::string_view name) {
  // Needs a map with a transparent comparator, so that a string_view can be looked up without
  // building a string.
  const auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::ranges::lexicographical_compare(
      a, b, [](char x, char y) { return lower(x) < lower(y); });
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both hex digits must exist: in "%4" the test fails and the text stays as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the digits, so decoding happens once: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

HttpParams parse_url_encoded(std::string_view text) {
  HttpParams params;
  while (!text.empty()) {
    const auto amp = text.find('&');
    // Splitting comes before decoding, so an escaped "%26" stays inside its value. "a=b=c" gives
    // the value "b=c", and a field without '=' gets an empty value.
    const auto field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (field.empty()) continue;
    const auto eq = field.find('=');
    const auto name = field.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    params.emplace(percent_decode(name, true), percent_decode(value, true));
  }
  return params;
}

bool HttpRequest::has_param(std::string_view name) const { return params.contains(name); }

std::string HttpRequest::param(std::string_view name) const { return first_value(params, name); }

bool HttpRequest::has_header(std::string_view name) const { return headers.contains(name); }

std::string HttpRequest::header(std::string_view name) const {
  return first_value(headers, name);
}

FileBody::~FileBody() { ::close(fd_); }

void HttpResponse::set_header(std::string_view name, std::string value) {
  // The map allows duplicates, so emplace alone would add a second header beside the old one.
  headers.erase(std::string(name));
  headers.emplace(std::string(name), std::move(value));
}

void HttpResponse::set_content(std::string text, std::string type) {
  body = std::move(text);
  content_type = std::move(type);
  // A file left set would win over the new body.
  file.reset();
}

bool HttpResponse::send_file(const std::string& path, std::string type) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the one sent even if the path changes
  // meanwhile. Directories also open read-only and are refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // From here the FileBody owns the descriptor and closes it; the size is the one at opening.
  file = std::make_shared<const FileBody>(fd, static_cast<std::uint64_t>(st.st_size));
  body.clear();
  content_type = std::move(type);
  return true;
}

}  // namespace larkspire::sidecar
