#include "ingest/mbox_split.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

#include "ingest/header_values.h"

namespace larkspire::sidecar {
namespace {

bool parse_int(std::string_view s, int& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::optional<int> month_of(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    if (token.substr(0, 3) == kMonths[m]) return m;
  }
  return std::nullopt;
}

std::string_view line_without_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A separator without a date: "From MAILER-DAEMON", "From 1844...@xxx", "From -", then the
// message's first header on the next line. At the start of the file any sender will do: no
// message begins with a "From " line.
bool is_dateless_separator(std::string_view line, std::string_view next_line, bool at_start) {
  line.remove_prefix(5);
  const auto sender = line.substr(0, line.find(' '));
  const bool address_like =
      sender == "-" || sender == "MAILER-DAEMON" || sender.find('@') != std::string_view::npos;
  return (at_start || address_like) && is_header_field_line(line_without_end(next_line));
}

// The separator date of the line [pos, next), 0 when it has none; none when it is no
// separator.
std::optional<std::int64_t> separator_at(std::string_view data, std::size_t pos, std::size_t next) {
  const auto line = line_without_end(data.substr(pos, next - pos));
  if (!line.starts_with("From ")) return std::nullopt;
  if (auto date = separator_date(line)) return date;
  const auto eol = data.find('\n', next);
  const auto next_line = data.substr(next, eol == std::string_view::npos ? eol : eol - next);
  if (is_dateless_separator(line, next_line, pos == 0)) return 0;
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> separator_date(std::string_view line) {
  if (!line.starts_with("From ")) return std::nullopt;
  line.remove_prefix(5);
  if (line.empty() || line[0] == ' ') return std::nullopt;
  const auto sender_end = line.find(' ');
  if (sender_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(sender_end);
  std::tm tm{};
  bool have_month = false, have_day = false, have_time = false, have_year = false;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto stop = std::min(line.find(' '), line.size());
    const auto token = line.substr(0, stop);
    line.remove_prefix(stop);
    int value = 0;
    if (!have_month) {
      if (auto m = month_of(token)) {
        tm.tm_mon = *m;
        have_month = true;
      }
    } else if (!have_day && parse_int(token, value) && value >= 1 && value <= 31) {
      tm.tm_mday = value;
      have_day = true;
    } else if (!have_time && token.size() >= 5 && token[2] == ':') {
      int h = 0, m = 0, s = 0;
      if (!parse_int(token.substr(0, 2), h) || !parse_int(token.substr(3, 2), m)) continue;
      if (token.size() >= 8 && token[5] == ':') parse_int(token.substr(6, 2), s);
      tm.tm_hour = h;
      tm.tm_min = m;
      tm.tm_sec = s;
      have_time = true;
    } else if (!have_year && token.size() == 4 && parse_int(token, value)) {
      tm.tm_year = value - 1900;
      have_year = true;
    }
  }
  if (!have_time || !have_year) return std::nullopt;
  if (!have_month || !have_day) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

bool looks_like_mbox(std::string_view data) {
  const auto eol = data.find('\n');
  return separator_at(data, 0, eol == std::string_view::npos ? data.size() : eol + 1).has_value();
}

std::vector<MboxSpan> split_mbox(std::string_view data) {
  std::vector<MboxSpan> spans;
  std::size_t open = 0;  // first byte of the message being read
  std::int64_t open_date = 0;
  // Length of the previous line when it was blank, else none; the start of the file counts
  // as a blank line of length 0.
  std::optional<std::size_t> blank_before = 0;
  std::size_t last_blank = 0;  // length of the last line read when it was blank, else 0
  for (std::size_t pos = 0; pos < data.size();) {
    const auto eol = data.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? data.size() : eol + 1;
    auto line = data.substr(pos, next - pos);
    if (blank_before && line.starts_with("From ")) {
      if (auto date = separator_at(data, pos, next)) {
        // The blank line before a separator belongs to the mbox format, not the message.
        const auto end = pos - *blank_before;
        const auto before = data.substr(open, end > open ? end - open : 0);
        if (pos > 0 && before.find_first_not_of(" \t\r\n") != std::string_view::npos) {
          spans.push_back({open, end, open_date});
        }
        open = next;
        open_date = *date;
        blank_before.reset();
        pos = next;
        continue;
      }
    }
    const bool blank = line == "\n" || line == "\r\n";
    blank_before = blank ? std::optional<std::size_t>(line.size()) : std::nullopt;
    last_blank = blank ? line.size() : 0;
    pos = next;
  }
  // The empty line that ends the last message belongs to the format as well.
  if (data.substr(open).find_first_not_of(" \t\r\n") != std::string_view::npos) {
    spans.push_back({open, std::max(open, data.size() - last_blank), open_date});
  }
  return spans;
}

std::string unquote_from_lines(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  std::size_t pos = 0;
  while (pos < message.size()) {
    auto eol = message.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
    auto line = message.substr(pos, next - pos);
    const auto quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && quotes > 0 &&
        line.substr(quotes).starts_with("From ")) {
      line.remove_prefix(1);
    }
    out.append(line);
    pos = next;
  }
  return out;
}

}  // namespace larkspire::sidecar
