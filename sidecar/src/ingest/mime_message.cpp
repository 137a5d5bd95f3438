#include "ingest/mime_message.h"

#include <gmime/gmime.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "common/utf8.h"
#include "ingest/html_text.h"
#include "ingest/mime_recipients.h"

namespace larkspire::sidecar {
namespace {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

struct DateUnref {
  void operator()(GDateTime* d) const { g_date_time_unref(d); }
};

// Raw 8-bit headers and bodies without a charset are tried in this order.
const char* kFallbackCharsets[] = {"UTF-8", "windows-1256", "iso-8859-1", nullptr};

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    g_mime_init();
    auto* o = g_mime_parser_options_new();
    g_mime_parser_options_set_fallback_charsets(o, kFallbackCharsets);
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return options;
}

std::string text_of(const char* s) { return s ? utf8::lossy(s) : std::string(); }

// Bytes that claim no charset, or lie about it, go through the fallback charsets.
std::string to_utf8(GString text) {
  if (!text) return {};
  const std::string_view raw(text.get());
  if (utf8::valid(raw)) return std::string(raw);
  GString decoded(g_mime_utils_decode_8bit(parser_options(), raw.data(), raw.size()));
  return decoded ? utf8::lossy(decoded.get()) : utf8::lossy(raw);
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string mime_type_of(GMimeObject* object) {
  GString type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
  return type ? text_of(type.get()) : "application/octet-stream";
}

void first_mailbox(InternetAddressList* list, ParsedMessage& out) {
  if (list == nullptr) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      if (!out.sender_email.empty()) return;
      continue;
    }
    out.sender_name = text_of(internet_address_get_name(address));
    out.sender_email =
        text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    return;
  }
}

std::int64_t date_of(GMimeMessage* message, std::int64_t fallback) {
  if (GDateTime* date = g_mime_message_get_date(message)) return g_date_time_to_unix(date);
  // The newest Received header says when the message arrived.
  if (const char* received = g_mime_object_get_header(GMIME_OBJECT(message), "Received")) {
    if (const char* semi = std::strrchr(received, ';')) {
      std::unique_ptr<GDateTime, DateUnref> date(g_mime_utils_header_decode_date(semi + 1));
      if (date) return g_date_time_to_unix(date.get());
    }
  }
  return fallback;
}

class BodyCollector {
 public:
  explicit BodyCollector(ParsedMessage& out) : out_(out) {}

  void walk(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
      auto* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      // Alternatives are ordered from plainest to richest: the last one of a kind wins.
      const bool alternative = g_mime_content_type_is_type(g_mime_object_get_content_type(object),
                                                           "multipart", "alternative");
      for (int k = 0; k < count; ++k) {
        walk(g_mime_multipart_get_part(multipart, alternative ? count - 1 - k : k));
      }
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      add_embedded_message(object);
      return;
    }
    if (!GMIME_IS_PART(object)) return;
    auto* part = GMIME_PART(object);
    const char* filename = g_mime_part_get_filename(part);
    const bool attachment = g_mime_part_is_attachment(part) || filename != nullptr;
    if (!attachment && GMIME_IS_TEXT_PART(object)) {
      auto* ct = g_mime_object_get_content_type(object);
      const bool html = g_mime_content_type_is_type(ct, "text", "html");
      const bool plain = g_mime_content_type_is_type(ct, "text", "plain");
      std::string& target = html ? out_.body_html : out_.body_plain;
      if ((html || plain) && target.empty()) {
        target = to_utf8(GString(g_mime_text_part_get_text(GMIME_TEXT_PART(object))));
        return;
      }
      if (html || plain) return;
    }
    add_part(part, filename);
  }

 private:
  void add_part(GMimePart* part, const char* filename) {
    ParsedAttachment item;
    item.content_type = mime_type_of(GMIME_OBJECT(part));
    item.filename = filename ? text_of(filename) : std::string();
    if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
      GPtr<GMimeStream> stream(g_mime_stream_mem_new());
      g_mime_data_wrapper_write_to_stream(content, stream.get());
      item.data = stream_bytes(stream.get());
    }
    out_.attachments.push_back(std::move(item));
  }

  void add_embedded_message(GMimeObject* object) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner == nullptr) return;
    ParsedAttachment item;
    item.content_type = "message/rfc822";
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    const char* subject = g_mime_message_get_subject(inner);
    item.filename = name ? text_of(name) : (subject && *subject ? text_of(subject) : "message");
    if (!item.filename.ends_with(".eml")) item.filename += ".eml";
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
    item.data = stream_bytes(stream.get());
    out_.attachments.push_back(std::move(item));
  }

  ParsedMessage& out_;
};

std::string content_hash_id(std::string_view raw) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  char hex[2 * 16 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, 16);
  return std::string("larkspire-") + hex + "@archive.invalid";
}

}  // namespace

std::expected<ParsedMessage, std::string> parse_message(std::string_view raw,
                                                        std::int64_t fallback_date) {
  GMimeParserOptions* options = parser_options();
  if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected("empty message");
  }
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
  if (!message) return std::unexpected("not a mail message");

  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  const bool has_mail_header = g_mime_header_list_contains(headers, "From") ||
                               g_mime_header_list_contains(headers, "Date") ||
                               g_mime_header_list_contains(headers, "Subject") ||
                               g_mime_header_list_contains(headers, "Message-ID");
  if (!has_mail_header) return std::unexpected("no From, Date, Subject or Message-ID header");

  ParsedMessage out;
  out.message_id = text_of(g_mime_message_get_message_id(message.get()));
  if (out.message_id.empty()) out.message_id = content_hash_id(raw);
  out.size_bytes = static_cast<std::int64_t>(raw.size());
  first_mailbox(g_mime_message_get_from(message.get()), out);
  out.subject = text_of(g_mime_message_get_subject(message.get()));
  out.date = date_of(message.get(), fallback_date);
  read_recipients(message.get(), out);
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) {
    BodyCollector(out).walk(body);
  }
  if (out.body_plain.empty() && !out.body_html.empty())
    out.body_plain = html_to_text(out.body_html);
  return out;
}

}  // namespace larkspire::sidecar
