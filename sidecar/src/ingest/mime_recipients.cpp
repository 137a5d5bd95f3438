#include "ingest/mime_recipients.h"

#include <memory>

#include "common/utf8.h"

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
    if (!item.email.empty() || !item.name.empty()) out.push_back(std::move(item));
  }
}

}  // namespace

void read_recipients(GMimeMessage* message, ParsedMessage& out) {
  append_mailboxes(g_mime_message_get_to(message), out.to);
  append_mailboxes(g_mime_message_get_cc(message), out.cc);
  append_mailboxes(g_mime_message_get_bcc(message), out.bcc);
  // GMime keeps the zone of the header, so the sender's offset survives.
  if (GDateTime* date = g_mime_message_get_date(message)) {
    std::unique_ptr<char, decltype(&g_free)> text(
        g_date_time_format(date, "%Y-%m-%dT%H:%M:%S%:z"), &g_free);
    if (text) out.date_sent = text.get();
  }
}

}  // namespace larkspire::sidecar
