/*
 * Turns the raw bytes of one message into a ParsedMessage with its headers, text and HTML bodies
 * and attachments. parse_message picks the parser options from the bytes, lets GMime build the
 * part tree, reads the headers and then sends BodyCollector through the tree. The walk returns
 * text as Pieces in reading order, while files go straight into the output as they are met.
 * Forwarded messages and signed content re-enter the same walk one level deeper. plain_of and
 * html_of finally join the Pieces into the two bodies.
 */
#include "ingest/mime_message.h"

#include <gmime/gmime.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/markup_escape.h"
#include "common/utf8.h"
#include "ingest/attached_files.h"
#include "ingest/encoded_words.h"
#include "ingest/gmime_init.h"
#include "ingest/header_values.h"
#include "ingest/html_text.h"
#include "ingest/mime_recipients.h"
#include "ingest/text_charset.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar {
namespace {

// GPtr owns one reference and drops it at the end of its scope. It is for objects the library
// hands over; those from getters, such as the header list or a child part, are borrowed and stay
// raw pointers.
struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Strings allocated by GLib or GMime have to go back through g_free; the default deleter would use
// delete.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

struct DateUnref {
  // unique_ptr calls its deleter for non-null pointers only, so a date that did not parse never
  // gets here.
  void operator()(GDateTime* d) const { g_date_time_unref(d); }
};

struct OptionsFree {
  void operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }
};
using OptionsPtr = std::unique_ptr<GMimeParserOptions, OptionsFree>;

// Nested multiparts, forwarded messages and signed content deeper than this are kept as
// attachments without looking inside.
constexpr int kDeepest = 24;
// Enough of a message to tell the charset of its undeclared text.
constexpr std::size_t kCharsetSample = 64 * 1024;

OptionsPtr new_options(const char* fallback) {
  // GMime has to be initialised before its first use, and for a message that use is the making of
  // the options.
  gmime_init_once();
  OptionsPtr o(g_mime_parser_options_new());
  // UTF-8 comes first because text in a single-byte charset seldom happens to be valid UTF-8,
  // while a single-byte charset would accept almost any bytes. The null ends the list.
  const char* charsets[] = {"UTF-8", fallback, nullptr};
  g_mime_parser_options_set_fallback_charsets(o.get(), charsets);
  g_mime_parser_options_set_rfc2047_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_address_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  return o;
}

// Raw 8-bit header text is read in the charset that the message's own bytes suggest.
OptionsPtr options_for(std::string_view raw) {
  auto end = raw.find("\n\n");
  // A message with CRLF line ends has "\r\n\r\n" instead. With no blank line at all `end` stays
  // npos, and min() below cuts the header slice to the sample size.
  if (end == std::string_view::npos) end = raw.find("\r\n\r\n");
  const auto guessed =
      guess_charset(raw.substr(0, std::min(end, kCharsetSample)), raw.substr(0, kCharsetSample));
  // UTF-8 is in the list already, so that guess, like no guess, leaves the second place to
  // windows-1252.
  return new_options(guessed.empty() || guessed == "UTF-8" ? "windows-1252" : guessed.c_str());
}

// GMime returns null for a missing value; as an empty string it needs no separate test in the
// callers.
std::string text_of(const char* s) { return s ? utf8::lossy(s) : std::string(); }

std::string trimmed(std::string_view s) { return std::string(ascii_trimmed(s)); }

// The raw value of the first header of that name: several Date or Subject headers happen,
// and readers show the first.
std::string first_raw_header(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0) {
      const char* raw = g_mime_header_get_raw_value(header);
      return raw ? raw : "";
    }
  }
  return {};
}

std::string unfolded(const std::string& raw) {
  GString value(g_mime_utils_header_unfold(raw.c_str()));
  return value ? value.get() : "";
}

std::string header_text(GMimeObject* object, const char* name, GMimeParserOptions* options) {
  const auto raw = first_raw_header(object, name);
  if (raw.empty()) return {};
  // Merging has to come before decoding, as no encoded-words are left to merge afterwards.
  const auto merged = unfolded(merge_encoded_words(raw));
  GString decoded(g_mime_utils_header_decode_text(options, merged.c_str()));
  return trimmed(text_of(decoded.get()));
}

std::string stream_bytes(GMimeStream* stream) {
  // The array belongs to the stream, so the bytes are copied out before the stream goes. The
  // explicit length keeps zero bytes inside binary files.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string mime_type_of(GMimeObject* object) {
  GString type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
  return type ? text_of(type.get()) : "application/octet-stream";
}

// Goes into groups depth first. An empty group such as "undisclosed-recipients:;" returns false
// and the search moves on to the next address; `out` is written only when a mailbox is found.
bool first_mailbox(InternetAddressList* list, ParsedMessage& out) {
  if (list == nullptr) return false;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      if (first_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out))
        return true;
      continue;
    }
    out.sender_name = trimmed(text_of(internet_address_get_name(address)));
    out.sender_email =
        text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    return true;
  }
  return false;
}

void read_sender(GMimeObject* message, GMimeParserOptions* options, ParsedMessage& out) {
  const auto raw = first_raw_header(message, "From");
  if (raw.empty()) return;
  const auto merged = unfolded(merge_encoded_words(raw));
  GPtr<InternetAddressList> list(internet_address_list_parse(options, merged.c_str()));
  first_mailbox(list.get(), out);
  // What follows is only for senders without a parsed name. An address alone in angle brackets
  // meets neither condition below, so its name stays empty.
  if (!out.sender_name.empty()) return;
  GString decoded(g_mime_utils_header_decode_text(options, merged.c_str()));
  const auto text = text_of(decoded.get());
  const auto open = text.find('<');
  if (open == std::string::npos) {
    // "user@example.org Name": the words beside the address are the name.
    out.sender_name = name_around_address(text, out.sender_email);
  } else if (out.sender_email.empty()) {
    // "MAILER DAEMON <>": a name before an empty address.
    out.sender_name = name_around_address(text.substr(0, open), "");
  }
}

std::unique_ptr<GDateTime, DateUnref> parsed_date(const std::string& value) {
  if (value.empty()) return nullptr;
  return std::unique_ptr<GDateTime, DateUnref>(
      g_mime_utils_header_decode_date(normalized_date(value).c_str()));
}

// `date` from the first Date header, else from the newest (first) Received header, else
// `fallback`; `date_sent` with the sender's own offset, from the Date header only.
void read_date(GMimeObject* message, std::int64_t fallback, ParsedMessage& out) {
  // Set first, so that each way out below without a usable date leaves the fallback in place.
  out.date = fallback;
  if (auto date = parsed_date(unfolded(first_raw_header(message, "Date")))) {
    out.date = g_date_time_to_unix(date.get());
    // %:z writes the offset with a colon: 10:20:30 +0100 on 5 January 2024 becomes
    // "2024-01-05T10:20:30+01:00", while `date` holds the same moment as Unix seconds.
    GString text(g_date_time_format(date.get(), "%Y-%m-%dT%H:%M:%S%:z"));
    if (text) out.date_sent = text.get();
    return;
  }
  const auto received = unfolded(first_raw_header(message, "Received"));
  // The date of a Received header follows its last semicolon; a comment earlier in the header may
  // contain others.
  const auto semi = received.rfind(';');
  if (semi == std::string::npos) return;
  if (auto date = parsed_date(received.substr(semi + 1)))
    out.date = g_date_time_to_unix(date.get());
}

// The subject, sender and date of a message.
void read_headers(GMimeMessage* message, GMimeParserOptions* options, std::int64_t fallback_date,
                  ParsedMessage& out) {
  auto* object = GMIME_OBJECT(message);
  read_sender(object, options, out);
  out.subject = header_text(object, "Subject", options);
  read_date(object, fallback_date, out);
}

// One stretch of body text in reading order; an alternative has both renderings.
struct Piece {
  // Empty for a part that is HTML only; plain_of then derives the text from `html`.
  std::string plain;
  // Empty for plain text; has_html and html_of go by this.
  std::string html;
};
using Pieces = std::vector<Piece>;

void add_paragraph(std::string& out, std::string_view text) {
  // Blank text is dropped before the separator is written, so it leaves no gap between its
  // neighbours.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  if (!out.empty()) {
    // Makes sure of a blank line between paragraphs: both "a" and "a\n" followed by "b" give
    // "a\n\nb".
    if (!out.ends_with('\n')) out.push_back('\n');
    out.push_back('\n');
  }
  out.append(text);
}

std::string plain_of(const Pieces& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    add_paragraph(out, piece.plain.empty() ? html_to_text(piece.html) : piece.plain);
  }
  return out;
}

bool has_html(const Pieces& pieces) {
  return std::ranges::any_of(pieces, [](const Piece& p) { return !p.html.empty(); });
}

// Plain pieces beside HTML ones keep their line breaks in the HTML rendering.
std::string html_of(const Pieces& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    // Without this test a blank plain piece would show as an empty <pre> block.
    if (piece.html.empty() && piece.plain.find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    if (!out.empty()) out.push_back('\n');
    // Plain text is escaped so that "a < b" is shown as written and not read as markup.
    out += piece.html.empty() ? "<pre>" + markup_escape(piece.plain) + "</pre>" : piece.html;
  }
  return out;
}

// `none` sends a part to add_part, to be unpacked or kept as a file; the other two are read into
// the body.
enum class TextKind { none, plain, html };

// "Content-Type: text" without a subtype is text/plain to every reader.
bool is_bare_text_type(GMimeObject* object) {
  const auto raw = ascii_lower(trimmed(text_of(g_mime_object_get_header(object, "Content-Type"))));
  // "text; charset=x" passes, while "text/plain" fails on its fifth character, '/'. The length
  // test covers a header of just "text".
  return raw.starts_with("text") && (raw.size() == 4 || raw[4] == ';' || raw[4] == ' ');
}

TextKind text_kind(GMimeObject* object) {
  // Tested on the raw header before GMime's parsed type is consulted, so a bare "text" is settled
  // whatever GMime made of it.
  if (is_bare_text_type(object)) return TextKind::plain;
  auto* ct = g_mime_object_get_content_type(object);
  if (g_ascii_strcasecmp(g_mime_content_type_get_media_type(ct), "text") != 0) {
    return TextKind::none;
  }
  const auto subtype = ascii_lower(text_of(g_mime_content_type_get_media_subtype(ct)));
  if (subtype == "html") return TextKind::html;
  // Text for programs, not for reading: these stay attachments.
  for (const char* data : {"calendar", "vcard", "x-vcard", "directory", "rtf"}) {
    if (subtype == data) return TextKind::none;
  }
  // Every other text subtype is read as plain text, so text/csv or text/x-patch shows in the body.
  return TextKind::plain;
}

std::string charset_of(GMimeObject* object, GMimeParserOptions* options) {
  if (is_bare_text_type(object)) {
    const auto raw = trimmed(text_of(g_mime_object_get_header(object, "Content-Type")));
    // Puts in the missing subtype and parses again: "text; charset=koi8-r" becomes "text/plain;
    // charset=koi8-r", from which the charset can be read.
    GPtr<GMimeContentType> type(
        g_mime_content_type_parse(options, ("text/plain" + raw.substr(4)).c_str()));
    return type ? text_of(g_mime_content_type_get_parameter(type.get(), "charset")) : "";
  }
  return text_of(g_mime_object_get_content_type_parameter(object, "charset"));
}

// Writing the content through its data wrapper undoes the transfer encoding, such as base64. The
// result is still in the part's own charset. A part without content gives an empty string.
std::string part_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return stream_bytes(stream.get());
}

// The file name, from the raw parameters when they hold encoded-words (which GMime's own
// decoder cuts short, see encoded_words.h).
std::string filename_of(GMimeObject* object, GMimeParserOptions* options) {
  const auto disposition = first_raw_header(object, "Content-Disposition");
  // Content-Disposition is asked before Content-Type, and each only when its raw value holds an
  // encoded-word. If neither yields a name, GMime's own lookup at the end decides. `object` must
  // be a GMimePart for that last call.
  if (disposition.find("=?") != std::string::npos) {
    const auto merged = unfolded(merge_encoded_words(disposition));
    GPtr<GMimeContentDisposition> parsed(g_mime_content_disposition_parse(options, merged.c_str()));
    if (const char* name =
            parsed ? g_mime_content_disposition_get_parameter(parsed.get(), "filename") : nullptr) {
      return text_of(name);
    }
  }
  const auto type = first_raw_header(object, "Content-Type");
  if (type.find("=?") != std::string::npos) {
    const auto merged = unfolded(merge_encoded_words(type));
    GPtr<GMimeContentType> parsed(g_mime_content_type_parse(options, merged.c_str()));
    if (const char* name =
            parsed ? g_mime_content_type_get_parameter(parsed.get(), "name") : nullptr) {
      return text_of(name);
    }
  }
  return text_of(g_mime_part_get_filename(GMIME_PART(object)));
}

// The name counts as well, because such packages also arrive under a general type. `type` has to
// be in lower case already.
bool is_tnef(const std::string& type, const std::string& filename) {
  return type == "application/ms-tnef" || type == "application/vnd.ms-tnef" ||
         ascii_lower(filename) == "winmail.dat";
}

bool is_opaque_signed(GMimeObject* object, const std::string& type, const std::string& filename) {
  if (type != "application/pkcs7-mime" && type != "application/x-pkcs7-mime") return false;
  const auto smime =
      ascii_lower(text_of(g_mime_object_get_content_type_parameter(object, "smime-type")));
  // Encrypted content names another smime-type and stays a file. When the parameter is missing, a
  // name ending in .p7m is enough to try.
  return smime == "signed-data" || (smime.empty() && ascii_lower(filename).ends_with(".p7m"));
}

class BodyCollector {
 public:
  // Keeps a reference, a view and a pointer, so the output, the raw message and the options must
  // all outlive the collector.
  BodyCollector(ParsedMessage& out, std::string_view raw, GMimeParserOptions* options)
      : out_(out), sample_(raw.substr(0, kCharsetSample)), options_(options) {}

  Pieces walk(GMimeObject* object, int depth) {
    if (depth > kDeepest) return {};
    if (GMIME_IS_MULTIPART(object)) return walk_multipart(GMIME_MULTIPART(object), depth);
    if (GMIME_IS_MESSAGE_PART(object)) return walk_message(object, depth);
    // Past this point the object is a leaf part, which filename_of and the cast below depend on.
    if (!GMIME_IS_PART(object)) return {};
    auto* part = GMIME_PART(object);
    const std::string filename = filename_of(object, options_);
    const TextKind kind = text_kind(object);
    // Text not marked as an attachment is read in place, with or without a file name.
    if (kind == TextKind::none || g_mime_part_is_attachment(part)) {
      return add_part(part, filename, depth);
    }
    // Both forms are needed: `text` is converted for reading, while `bytes` keeps the original for
    // the file that a named part also becomes.
    std::string bytes = part_bytes(part);
    std::string text = text_to_utf8(bytes, charset_of(object, options_), sample_);
    if (kind == TextKind::plain) {
      // HTML is not searched for uuencoded files. The files found carry no type, and add_file
      // gives them the general one.
      for (auto& file : cut_uuencoded(text)) {
        add_file(std::move(file.name), "", std::move(file.data));
      }
    }
    // An inline text file (a patch, a log, a page) is read in place and stays a file too.
    if (!filename.empty()) add_file(filename, mime_type_of(object), std::move(bytes));
    if (kind == TextKind::html) return {Piece{{}, std::move(text)}};
    return {Piece{std::move(text), {}}};
  }

 private:
  Pieces walk_multipart(GMimeMultipart* multipart, int depth) {
    const int count = g_mime_multipart_get_count(multipart);
    if (count == 0) {
      // No boundary, or one that never comes: the text is all there is.
      const char* prologue = g_mime_multipart_get_prologue(multipart);
      if (prologue == nullptr) return {};
      // No part exists to declare a charset, so it is passed as empty, with the sample of the
      // message to judge by.
      return {Piece{text_to_utf8(prologue, "", sample_), {}}};
    }
    // All children are walked, even those of an alternative that will not be shown, because the
    // walk also records their files.
    std::vector<Pieces> children;
    for (int k = 0; k < count; ++k) {
      children.push_back(walk(g_mime_multipart_get_part(multipart, k), depth + 1));
    }
    // Mixed, related, signed and other multiparts are flattened: the pieces of all children follow
    // each other in order.
    if (!g_mime_content_type_is_type(g_mime_object_get_content_type(GMIME_OBJECT(multipart)),
                                     "multipart", "alternative")) {
      Pieces all;
      for (auto& child : children) std::ranges::move(child, std::back_inserter(all));
      return all;
    }
    // Alternatives go from plainest to richest: the last plain one and the last rich one.
    const Pieces* plain = nullptr;
    // Both point into `children`, which must not change from here on. For plain, HTML and calendar
    // children, `plain` is the first and `rich` the second; the calendar part became a file, has
    // no pieces and moves neither.
    const Pieces* rich = nullptr;
    for (const auto& child : children) {
      if (has_html(child)) {
        rich = &child;
      } else if (!plain_of(child).empty()) {
        plain = &child;
      }
    }
    // One Piece with both renderings, so each body shows this content once. As two pieces it would
    // appear twice in either body.
    if (plain && rich) return {Piece{plain_of(*plain), html_of(*rich)}};
    if (rich) return *rich;
    if (plain) return *plain;
    return {};
  }

  // A forwarded message: kept whole as a file, its text read in place, its files listed.
  Pieces walk_message(GMimeObject* object, int depth) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner == nullptr) return {};
    ParsedMessage headers;
    // The fallback date of 0 has no effect, as only the sender and subject are used from
    // `headers`.
    read_headers(inner, options_, 0, headers);
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    // Without a name of its own the file is called after the subject, or "message" when that is
    // empty too; the next line completes it to "message.eml".
    std::string filename =
        name ? text_of(name) : (headers.subject.empty() ? "message" : headers.subject);
    if (!filename.ends_with(".eml")) filename += ".eml";
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
    add_file(std::move(filename), "message/rfc822", stream_bytes(stream.get()));

    std::string intro;
    if (!headers.sender_email.empty() || !headers.sender_name.empty()) {
      intro =
          "From: " + headers.sender_name +
          (headers.sender_name.empty() ? headers.sender_email : " <" + headers.sender_email + ">") +
          "\n";
    }
    if (!headers.subject.empty()) intro += "Subject: " + headers.subject + "\n";
    Pieces pieces;
    // The intro is a plain piece of its own, so ahead of an HTML body it appears in a <pre> block
    // and in the text body as a paragraph.
    if (!intro.empty()) pieces.push_back({std::move(intro), {}});
    if (GMimeObject* body = g_mime_message_get_mime_part(inner)) {
      std::ranges::move(walk(body, depth + 1), std::back_inserter(pieces));
    }
    return pieces;
  }

  // Tries to unpack the part as TNEF, then signed content, then uuencoded data. An attempt that
  // yields nothing falls through to the next, and the last step keeps the part as it came, so a
  // container that cannot be opened is still listed.
  Pieces add_part(GMimePart* part, const std::string& filename, int depth) {
    auto* object = GMIME_OBJECT(part);
    const auto type = ascii_lower(mime_type_of(object));
    std::string data = part_bytes(part);
    if (is_tnef(type, filename)) {
      auto files = tnef_files(data);
      if (!files.empty()) {
        for (auto& file : files) add_file(std::move(file.name), "", std::move(file.data));
        return {};
      }
    }
    if (is_opaque_signed(object, type, filename)) {
      // The signed content takes the place of its container: its text is read in place and the
      // container is not listed as a file.
      if (auto content = signed_content(data)) return walk_entity(*content, depth);
    }
    // Uuencoded data under a transfer encoding nobody registered ("uue") arrives undecoded.
    if (data.starts_with("begin ")) {
      if (auto file = uudecode(data)) {
        // The part's own file name goes before the one on the "begin" line.
        add_file(filename.empty() ? std::move(file->name) : filename, "", std::move(file->data));
        return {};
      }
    }
    add_file(filename, mime_type_of(object), std::move(data));
    return {};
  }

  // Signed content is a MIME part with its own headers and not a whole message, hence
  // construct_part. The added depth makes signatures nested in each other count towards kDeepest.
  Pieces walk_entity(const std::string& bytes, int depth) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeObject> entity(g_mime_parser_construct_part(parser.get(), options_));
    return entity ? walk(entity.get(), depth + 1) : Pieces{};
  }

  // Files found inside others come without a type of their own.
  void add_file(std::string filename, std::string content_type, std::string data) {
    out_.attachments.push_back({std::move(filename),
                                content_type.empty() ? "application/octet-stream" : content_type,
                                std::move(data)});
  }

  ParsedMessage& out_;
  std::string_view sample_;
  GMimeParserOptions* options_;
};

// The same bytes give the same id, so a message without a Message-ID keeps its id from one import
// to the next. Half of the 32-byte digest is used: 16 bytes make 32 hex digits, and the buffer has
// one more place for the closing zero.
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
  if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected("empty message");
  }
  // Declared before the message: its headers refer to the options.
  const OptionsPtr options = options_for(raw);
  // Readers take text right below the headers as the body; GMime drops it.
  std::string mended;
  // The position is where the body begins. For "Subject: a\nHello" a result of 11 puts the line
  // break after the header line and gives "Subject: a\n\nHello".
  if (const auto body = body_without_blank_line(raw); body != std::string_view::npos) {
    mended.append(raw.substr(0, body)).append("\n").append(raw.substr(body));
  }
  const std::string_view bytes = mended.empty() ? raw : std::string_view(mended);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
  if (!message) return std::unexpected("not a mail message");

  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  // GMime can build a message from text that is no mail at all. One of these headers is required
  // because a single file of any name may be passed in as a message.
  const bool has_mail_header = g_mime_header_list_contains(headers, "From") ||
                               g_mime_header_list_contains(headers, "Date") ||
                               g_mime_header_list_contains(headers, "Subject") ||
                               g_mime_header_list_contains(headers, "Message-ID");
  if (!has_mail_header) return std::unexpected("no From, Date, Subject or Message-ID header");

  ParsedMessage out;
  out.message_id = message_id_of(first_raw_header(GMIME_OBJECT(message.get()), "Message-ID"));
  // Id and size come from `raw` and not from `bytes`, so an inserted line break changes neither.
  if (out.message_id.empty()) out.message_id = content_hash_id(raw);
  out.size_bytes = static_cast<std::int64_t>(raw.size());
  read_headers(message.get(), options.get(), fallback_date, out);
  read_recipients(message.get(), options.get(), out);
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) {
    // The walk adds the attachments to `out` while it collects the text.
    const Pieces pieces = BodyCollector(out, raw, options.get()).walk(body, 0);
    out.body_plain = plain_of(pieces);
    // A message without HTML keeps body_html empty; html_of would otherwise wrap its plain text in
    // <pre>.
    if (has_html(pieces)) out.body_html = html_of(pieces);
  }
  return out;
}

}  // namespace larkspire::sidecar
