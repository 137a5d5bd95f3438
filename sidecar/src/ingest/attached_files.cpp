/*
 * Extracts files packed inside other data: TNEF streams through ytnef, CMS signed data through
 * OpenSSL, and uuencoded blocks by a decoder of its own. Input that does not fit the format gives
 * an empty result, not an error. Both uuencode entry points share one block parser, which works
 * line by line and accepts a block only when its "end" line is found.
 */
#include "ingest/attached_files.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>

extern "C" {
#include <ytnef.h>
}

#include <memory>

#include "ingest/text_charset.h"

namespace larkspire::sidecar {
namespace {

// MAPIFindProperty returns MAPI_UNDEFINED for a missing property; it becomes an empty string here,
// which lets tnef_name move on to its next choice.
std::string bytes_of(const variableLength* v) {
  if (v == nullptr || v == MAPI_UNDEFINED || v->data == nullptr || v->size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(v->data), static_cast<std::size_t>(v->size));
}

std::string tnef_name(Attachment* attachment) {
  // The long name, in UTF-16 or in the sender's code page, else the 8.3 title.
  std::string name =
      bytes_of(MAPIFindProperty(&attachment->MAPI, PROP_TAG(PT_UNICODE, PR_ATTACH_LONG_FILENAME)));
  if (!name.empty()) {
    // Trailing NULs are stripped only after the conversion: "A" is 41 00 in UTF-16LE, so trimming
    // zero bytes before it would cut a character in half.
    name = text_to_utf8(name, "UTF-16LE");
  } else {
    name = bytes_of(
        MAPIFindProperty(&attachment->MAPI, PROP_TAG(PT_STRING8, PR_ATTACH_LONG_FILENAME)));
    if (name.empty()) name = bytes_of(&attachment->Title);
    name = text_to_utf8(name, "");
  }
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

// TNEFFree releases what the parser allocated inside the struct, delete the struct itself.
struct TnefFree {
  void operator()(TNEFStruct* tnef) const {
    TNEFFree(tnef);
    delete tnef;
  }
};

// One line of a uuencoded block: its length character, then groups of four characters.
// Encoders that wrote spaces lose them to transports that strip trailing white space, so
// characters missing at the end count as zero.
bool uudecode_line(std::string_view line, std::string& out) {
  if (line.empty()) return false;
  // Maps a character to six bits: '#' (35) gives 3, and both ' ' and '`' give 0.
  const auto six = [&](std::size_t i) {
    return i < line.size() ? static_cast<unsigned>((line[i] - ' ') & 0x3F) : 0u;
  };
  const std::size_t count = six(0);
  // In "#0V%T" the count is 3 and the group 16, 54, 5, 52 joins to 0x436174, the bytes of "Cat".
  // The count also ends the inner loop, so padding in the last group is not written out.
  for (std::size_t i = 1, done = 0; done < count; i += 4) {
    const unsigned group = (six(i) << 18) | (six(i + 1) << 12) | (six(i + 2) << 6) | six(i + 3);
    for (int shift = 16; shift >= 0 && done < count; shift -= 8, ++done) {
      out.push_back(static_cast<char>((group >> shift) & 0xFF));
    }
  }
  return count > 0;
}

std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  const auto eol = text.find('\n', pos);
  next = eol == std::string_view::npos ? text.size() : eol + 1;
  auto line = text.substr(pos, next - pos);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// "begin 644 name": the name, or none.
std::optional<std::string> begin_line(std::string_view line) {
  if (!line.starts_with("begin ")) return std::nullopt;
  line.remove_prefix(6);
  const auto mode_end = line.find(' ');
  // Three or four octal digits are required, so a sentence such as "begin with care" is not taken
  // for a block.
  if (mode_end == std::string_view::npos || mode_end < 3 || mode_end > 4) return std::nullopt;
  for (char c : line.substr(0, mode_end)) {
    if (c < '0' || c > '7') return std::nullopt;
  }
  auto name = line.substr(mode_end + 1);
  if (name.empty()) return std::nullopt;
  return text_to_utf8(name, "");
}

// The block at `pos`; `end` is set past its "end" line.
std::optional<InnerFile> block_at(std::string_view text, std::size_t pos, std::size_t& end) {
  std::size_t next = 0;
  auto name = begin_line(line_at(text, pos, next));
  if (!name) return std::nullopt;
  InnerFile file{std::move(*name), {}};
  for (pos = next; pos < text.size(); pos = next) {
    const auto line = line_at(text, pos, next);
    if (line == "end") {
      end = next;
      return file;
    }
    if (!line.empty() && line != "`" && line != " ") uudecode_line(line, file.data);
  }
  // The text ran out before an "end" line: what was decoded is dropped and `end` stays untouched.
  return std::nullopt;
}

}  // namespace

std::vector<InnerFile> tnef_files(std::string_view data) {
  std::vector<InnerFile> files;
  std::unique_ptr<TNEFStruct, TnefFree> tnef(new TNEFStruct);
  TNEFInitialize(tnef.get());
  std::string copy(data);  // the parser takes a mutable buffer
  if (TNEFParseMemory(reinterpret_cast<BYTE*>(copy.data()), static_cast<long>(copy.size()),
                      tnef.get()) != 0) {
    return files;
  }
  // The list's first element is only an anchor; attachments start at the one after it.
  for (Attachment* a = tnef->starting_attach.next; a != nullptr; a = a->next) {
    auto content = bytes_of(&a->FileData);
    if (content.empty()) continue;  // embedded messages and OLE objects carry no file
    files.push_back({tnef_name(a), std::move(content)});
  }
  return files;
}

std::optional<std::string> signed_content(std::string_view der) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(der.data(), static_cast<int>(der.size())), &BIO_free);
  if (!in) return std::nullopt;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_bio(in.get(), nullptr), &CMS_ContentInfo_free);
  // Other CMS types, such as encrypted data, are refused here.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return std::nullopt;
  ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
  // A detached signature has no content inside it. Otherwise the bytes are copied, since they
  // belong to `cms`, which is freed on return.
  if (content == nullptr || *content == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                     static_cast<std::size_t>(ASN1_STRING_length(*content)));
}

std::optional<InnerFile> uudecode(std::string_view text) {
  std::size_t end = 0;
  return block_at(text, 0, end);
}

std::vector<InnerFile> cut_uuencoded(std::string& text) {
  std::vector<InnerFile> files;
  // A cheap test that spares ordinary bodies the line-by-line copy.
  if (text.find("begin ") == std::string::npos) return files;
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = 0;
    // `pos` is at the start of a line on each pass, so "begin" in the middle of a line opens no
    // block. When no block parses, just this one line is kept and the next is tried.
    if (auto file = block_at(text, pos, end)) {
      files.push_back(std::move(*file));
      pos = end;
      continue;
    }
    std::size_t next = 0;
    line_at(text, pos, next);
    kept.append(text, pos, next - pos);
    pos = next;
  }
  // Without a block the text is left as it was.
  if (!files.empty()) text = std::move(kept);
  return files;
}

}  // namespace larkspire::sidecar
