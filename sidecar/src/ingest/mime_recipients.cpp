/*
 * Turns the To, Cc and Bcc headers of a GMime message into flat lists of names and addresses in
 * UTF-8. Each header is taken raw, its encoded-words are merged and its folding undone, and only
 * then is it parsed; the resulting list is walked recursively, so members of nested groups land in
 * the same vector in header order.
 */
#include "ingest/mime_recipients.h"

#include <memory>

#include "common/utf8.h"
#include "ingest/encoded_words.h"

namespace larkspire::sidecar {
namespace {

std::string text_of(const char* s) { return s ? utf8::lossy(s) : std::string(); }

void append_mailboxes(InternetAddressList* list, std::vector<ParsedAddress>& out) {
  if (list == nullptr) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      // "undisclosed-recipients:;" is a group without members and adds nothing.
      append_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    ParsedAddress item{
        text_of(internet_address_get_name(address)),
        text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))};
    // A mailbox with just a name or just an address is kept; one with neither is dropped.
    if (!item.email.empty() || !item.name.empty()) out.push_back(std::move(item));
  }
}

// Parsed from the raw value, its encoded-words merged first (see encoded_words.h).
void append_header(GMimeMessage* message, const char* name, GMimeParserOptions* options,
                   std::vector<ParsedAddress>& out) {
  GMimeHeader* header =
      g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), name);
  // A missing header ends as null here too, and `out` stays as it was.
  const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
  if (raw == nullptr) return;
  // The merged string is a temporary that lives until the unfolding has made its own copy, which
  // is GLib memory and so goes to g_free.
  std::unique_ptr<char, decltype(&g_free)> value(
      g_mime_utils_header_unfold(merge_encoded_words(raw).c_str()), &g_free);
  std::unique_ptr<InternetAddressList, decltype(&g_object_unref)> list(
      internet_address_list_parse(options, value.get()), &g_object_unref);
  append_mailboxes(list.get(), out);
}

}  // namespace

void read_recipients(GMimeMessage* message, GMimeParserOptions* options, ParsedMessage& out) {
  append_header(message, "To", options, out.to);
  append_header(message, "Cc", options, out.cc);
  append_header(message, "Bcc", options, out.bcc);
}

}  // namespace larkspire::sidecar
