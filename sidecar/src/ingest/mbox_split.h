#pragma once

// Splitting an mbox file into messages. A line is a separator only when it starts with
// "From ", follows a blank line (or starts the file) and either carries a sender and a date
// or, as some writers leave the date out ("From MAILER-DAEMON", "From - "), an address-like
// sender (any sender on the file's first line) and a header line right below it: an
// unquoted "From " inside a body then stays part of that body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sidecar {

struct MboxSpan {
  std::size_t begin;            // first byte after the separator line
  std::size_t end;              // one past the message's last byte (before the blank line)
  std::int64_t separator_date;  // 0 when the separator's date does not parse
};

// True when `data` (its first lines at least) starts like an mbox file.
bool looks_like_mbox(std::string_view data);

// Text before the first separator comes as a span of its own, so that nothing is dropped
// unseen (it is imported, or counted as malformed).
std::vector<MboxSpan> split_mbox(std::string_view data);

// Undoes mboxrd quoting: ">From ", ">>From " ... lose one ">".
std::string unquote_from_lines(std::string_view message);

// The date of a separator line ("From sender Wed Jan  5 10:20:30 2024"), if plausible.
std::optional<std::int64_t> separator_date(std::string_view line);

}  // namespace larkspire::sidecar
