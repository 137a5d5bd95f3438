/*
 * Decodes text whose charset label is missing, loose or wrong. text_to_utf8 normalises the label
 * and then tries the strict readings first: the bytes as they stand, the label's charset, the
 * guessed charset. A strict attempt fails on the first byte that does not fit, which is how a
 * wrong label is noticed; the lenient conversion with replacement characters comes last because it
 * accepts any bytes. Every result passes through without_nul.
 */
#include "ingest/text_charset.h"

#include <gmime/gmime.h>
#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>

#include "common/utf8.h"
#include "ingest/gmime_init.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar {
namespace {

constexpr std::string_view kWestern = "WINDOWS-1252";
// Fewer 8-bit bytes than this say too little about their charset.
constexpr std::size_t kEnoughToGuess = 24;
// Statistics settle long before this; a large body need not be read whole.
constexpr std::size_t kGuessSample = 64 * 1024;

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t high_bytes(std::string_view s) {
  return static_cast<std::size_t>(
      std::ranges::count_if(s, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

// Labels whose bytes browsers read with a superset, as mail written by their users assumes.
std::string web_label(std::string_view declared) {
  // Case, quotes and spaces are dropped before comparing, so a quoted "GB2312" still becomes
  // GB18030.
  auto label = ascii_lower(declared);
  std::erase_if(label, [](char c) { return c == '"' || c == '\'' || c == ' '; });
  if (label == "utf8") return "UTF-8";
  static constexpr std::array<std::string_view, 12> kLatin1 = {
      "us-ascii", "ascii", "iso-8859-1", "iso8859-1",      "iso_8859-1", "latin1",
      "l1",       "cp819", "ibm819",     "ansi_x3.4-1968", "cp1252",     "x-cp1252"};
  if (std::ranges::find(kLatin1, label) != kLatin1.end()) return std::string(kWestern);
  if (label == "iso-8859-9" || label == "latin5") return "WINDOWS-1254";
  if (label == "iso-8859-11" || label == "tis-620") return "WINDOWS-874";
  if (label == "gb2312" || label == "gbk" || label == "x-gbk") return "GB18030";
  if (label == "ks_c_5601-1987" || label == "euc-kr") return "CP949";
  return label;
}

struct IconvClose {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Converts with iconv; fails on a byte the charset does not define unless `lenient`, which
// puts U+FFFD in its place.
std::optional<std::string> convert(std::string_view bytes, std::string_view charset, bool lenient) {
  gmime_init_once();
  const std::string name(charset);
  iconv_t cd = iconv_open("UTF-8", g_mime_charset_iconv_name(name.c_str()));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, IconvClose> guard(cd);
  std::string out;
  // Only a first estimate: on E2BIG the buffer doubles and iconv goes on where `in` stands, with
  // `used` marking the bytes already written.
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* dst = out.data() + used;
    std::size_t out_left = out.size() - used;
    const auto rc = iconv(cd, &in, &in_left, &dst, &out_left);
    used = out.size() - out_left;
    // Any result but -1 means that the whole input was taken.
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (!lenient) return std::nullopt;
    // An invalid or cut-off sequence: one replacement character, then on from the next byte.
    out.resize(std::max(out.size(), used + 3));
    // U+FFFD takes three bytes in UTF-8, for which the resize above made room.
    out.replace(used, 3, "\xEF\xBF\xBD");
    used += 3;
    ++in;
    --in_left;
  }
  out.resize(used);
  return out;
}

std::string detect(std::string_view sample) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
      uchardet_new(), &uchardet_delete);
  sample = sample.substr(0, kGuessSample);
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const std::string found = uchardet_get_charset(detector.get());
  // An ASCII verdict counts as no guess. Other names go through web_label, so a guess of
  // ISO-8859-1 comes back as windows-1252.
  return found.empty() || found == "ASCII" ? std::string() : web_label(found);
}

std::string without_nul(std::string text) {
  std::erase(text, '\0');
  return text;
}

}  // namespace

std::string guess_charset(std::string_view text, std::string_view wider) {
  if (is_ascii(text) || utf8::valid(text)) return {};
  // Counted over the part detect() reads. A subject with five accented letters is therefore judged
  // by `wider` first, and by itself only when that gives no guess.
  if (high_bytes(text.substr(0, kGuessSample)) < kEnoughToGuess && !wider.empty()) {
    if (auto found = detect(wider); !found.empty()) return found;
  }
  return detect(text);
}

std::string text_to_utf8(std::string_view bytes, std::string_view declared,
                         std::string_view wider) {
  const std::string label = web_label(declared);
  // ASCII bytes are not plain text under every label: ISO-2022-JP writes Japanese with them alone,
  // so other labels have to go through iconv.
  const bool ascii_compatible = label.empty() || label == "UTF-8" || label == kWestern;
  if (ascii_compatible && is_ascii(bytes)) return without_nul(std::string(bytes));
  if (label == "UTF-8" || label == kWestern) {
    // A Western label on valid UTF-8 is a wrong label: such bytes are hardly ever Latin.
    if (utf8::valid(bytes)) return without_nul(std::string(bytes));
  }
  if (!label.empty() && label != "UTF-8") {
    // Strict, so that a byte the label's charset leaves undefined, such as 0x81 in windows-1252,
    // leads on to the guess.
    if (auto text = convert(bytes, label, false)) return without_nul(std::move(*text));
  }
  if (label.empty() && utf8::valid(bytes)) return without_nul(std::string(bytes));
  const std::string guessed = guess_charset(bytes, wider);
  if (guessed == "UTF-8") return without_nul(utf8::lossy(bytes));
  if (!guessed.empty()) {
    if (auto text = convert(bytes, guessed, false)) return without_nul(std::move(*text));
  }
  // The lenient conversion fails only when iconv does not know the charset; then the bytes are
  // read as UTF-8 with losses.
  if (auto text = convert(bytes, label.empty() || label == "UTF-8" ? kWestern : label, true)) {
    return without_nul(std::move(*text));
  }
  return without_nul(utf8::lossy(bytes));
}

}  // namespace larkspire::sidecar
