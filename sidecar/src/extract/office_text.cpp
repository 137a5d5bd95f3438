#include "extract/office_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <array>
#include <memory>
#include <vector>

namespace larkspire::sidecar::extract {
namespace {

// The parts that hold a document's words, by name or name prefix.
bool is_text_part(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kExact = {
      "word/document.xml", "xl/sharedStrings.xml", "content.xml", "word/footnotes.xml"};
  static constexpr std::array<std::string_view, 4> kPrefix = {
      "word/header", "word/footer", "xl/worksheets/sheet", "ppt/slides/slide"};
  for (auto exact : kExact) {
    if (name == exact) return true;
  }
  for (auto prefix : kPrefix) {
    if (name.starts_with(prefix) && name.ends_with(".xml")) return true;
  }
  return false;
}

// Element ends that separate words: paragraphs and rows end a line, cells and tabs a word.
// Text runs inside a paragraph join without a space ("Hel" "lo" is one word).
const char* separator_after(std::string_view local_name) {
  static constexpr std::array<std::string_view, 6> kLines = {"p", "h", "si", "row", "tr",
                                                             "table-row"};
  static constexpr std::array<std::string_view, 8> kWords = {"c",  "tab", "tc",         "br",
                                                             "s",  "v",   "table-cell", "cr"};
  for (auto n : kLines) {
    if (local_name == n) return "\n";
  }
  for (auto n : kWords) {
    if (local_name == n) return " ";
  }
  return nullptr;
}

struct Collector {
  std::string& out;
  bool full = false;

  void append(std::string_view s) {
    if (full) return;
    if (out.size() + s.size() > kMaxTextBytes) {
      std::size_t room = kMaxTextBytes - out.size();
      while (room > 0 && (static_cast<unsigned char>(s[room]) & 0xC0) == 0x80) --room;
      out.append(s.substr(0, room));
      full = true;
      return;
    }
    out.append(s);
  }

  // libxml2 refuses nesting deeper than 256 elements (no XML_PARSE_HUGE), which bounds the
  // recursion. Entity references are not followed: their text is never expanded.
  void walk(xmlNode* node) {
    for (; node != nullptr && !full; node = node->next) {
      if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
          node->content != nullptr) {
        append(reinterpret_cast<const char*>(node->content));
      } else if (node->type == XML_ELEMENT_NODE) {
        walk(node->children);
        if (const char* sep = separator_after(reinterpret_cast<const char*>(node->name))) {
          append(sep);
        }
      }
    }
  }
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// XML that never reaches the network and never expands an entity into the text; libxml2's
// own amplification limits stay on (no XML_PARSE_HUGE).
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

void warm_up_office_text() {
  xmlInitParser();
  // A declared encoding other than UTF-8 makes libxml2 load a converter on first use.
  static constexpr std::string_view kSample =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>";
  std::unique_ptr<xmlDoc, DocFree>(xmlReadMemory(kSample.data(), static_cast<int>(kSample.size()),
                                                 "warm-up.xml", nullptr, kXmlOptions));
  std::unique_ptr<xmlDoc, DocFree>(xmlReadMemory(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", 43, "warm-up.xml", nullptr, kXmlOptions));
}

OfficeText office_text(std::string_view zip_bytes) {
  OfficeText result;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (source == nullptr) return result;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    result.result = OfficeResult::unsupported;
    return result;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::size_t unpacked = 0;
  bool any = false;
  Collector collect{result.text};
  std::vector<char> buffer;
  for (zip_int64_t i = 0; i < count && !collect.full; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0 || !is_text_part(st.name)) {
      continue;
    }
    any = true;
    // The declared size may lie: it is checked first, and the read below is capped anyway.
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxMemberBytes) {
      result.result = OfficeResult::too_large;
      return result;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return result;
    buffer.clear();
    char chunk[64 * 1024];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
      if (n < 0) return result;
      if (n == 0) break;
      unpacked += static_cast<std::size_t>(n);
      if (buffer.size() + static_cast<std::size_t>(n) > kMaxMemberBytes ||
          unpacked > kMaxUnpackedBytes) {
        result.result = OfficeResult::too_large;
        result.text.clear();
        return result;
      }
      buffer.insert(buffer.end(), chunk, chunk + n);
    }
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
        buffer.data(), static_cast<int>(buffer.size()), st.name, nullptr, kXmlOptions));
    if (!doc) {
      result.text.clear();
      return result;
    }
    collect.walk(xmlDocGetRootElement(doc.get()));
    collect.append("\n");
  }
  result.result = any ? OfficeResult::done : OfficeResult::unsupported;
  return result;
}

}  // namespace larkspire::sidecar::extract
