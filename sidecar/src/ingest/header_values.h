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

}  // namespace larkspire::sidecar
