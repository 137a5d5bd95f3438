#pragma once

// Header values that mail in the wild writes loosely, read as other mail readers read them.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// The id inside the first "<...>" of a Message-ID value (or its first word when it has no
// brackets), white space removed: "<a@b@c>" and "<id@host:8080>" stay whole.
std::string message_id_of(std::string_view raw);

// A date value made readable to an RFC 5322 date parser: zone and month names in capitals
// ("cst"), a 12-hour clock ("06:09:22 PM") turned to 24 hours, a zone glued to the time
// ("00:01+0000") set apart.
std::string normalized_date(std::string_view raw);

// The display name of a sender written without angle brackets ("user@example.org Name",
// "Name user@example.org"): the words around the address, quotes and parentheses gone.
// Empty when there are none.
std::string name_around_address(std::string_view value, std::string_view address);

// "Subject: x": a field name of printable characters other than ':', then ':'.
bool is_header_field_line(std::string_view line);

// Where the body starts in a message whose header block ends without the blank line (the
// first line that neither starts nor continues a header field, after at least one field,
// with no field below it); npos for a well-formed message.
std::size_t body_without_blank_line(std::string_view raw);

}  // namespace larkspire::sidecar
