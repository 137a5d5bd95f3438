#pragma once

// One message's bytes to the fields the archive keeps, all text in UTF-8.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sidecar {

struct ParsedAttachment {
  std::string filename;  // as the message names it; not yet safe for the file system
  std::string content_type;
  std::string data;
};

// One mailbox of an address header; groups are flattened into their members.
struct ParsedAddress {
  std::string name;  // may be empty
  std::string email;
};

// The message as the archive stores it: hashed and its index texts folded on the parsing
// threads (archive_form.h), compressed by the writer's compress() with the archive's
// dictionary.
struct ArchiveForm {
  // The texts of the message's full-text entry that parsing gives, folded as the index
  // takes them (archive/index_entry.h); each recipient column holds "name email" of every
  // recipient of its header.
  struct IndexTexts {
    std::string subject, sender_name, sender_email, body_plain;
    std::string to_recipients, cc_recipients, bcc_recipients;
  };
  std::string content_hash;  // 16 bytes (content_hash.h)
  std::string original;      // the exact bytes; once compressed, one zstd frame
  std::size_t original_size = 0;
  std::uint32_t dictionary_id = 0;  // of the compressed original; 0: none
  // Once compressed: one zstd frame (empty for an empty body), made against the original when
  // body_against_original. The formatted body is read from the original.
  std::string body_plain;
  bool body_against_original = false;
  bool compressed = false;
  IndexTexts index;
};

struct ParsedMessage {
  std::string message_id;  // without angle brackets; derived from the content when missing
  std::string sender_name;
  std::string sender_email;
  std::string subject;
  std::int64_t date = 0;  // seconds since the epoch, UTC
  std::int64_t size_bytes = 0;  // of the whole message as received
  std::string body_plain;
  std::string body_html;
  std::vector<ParsedAttachment> attachments;
  // Recipients, in header order (read by mime_recipients.h). Bcc appears on sent copies.
  std::vector<ParsedAddress> to;
  std::vector<ParsedAddress> cc;
  std::vector<ParsedAddress> bcc;
  // The Date header in ISO 8601 with the sender's own offset ("2024-02-05T10:00:00+05:30");
  // empty without a Date header.
  std::string date_sent;
  ArchiveForm stored;
};

// `fallback_date` stands in when neither Date nor Received gives one (the Maildir file's
// time, the mbox separator's date). Fails with a reason when the bytes are no message.
std::expected<ParsedMessage, std::string> parse_message(std::string_view raw,
                                                        std::int64_t fallback_date);

}  // namespace larkspire::sidecar
