#pragma once

// The search box's language, read into a tree. Words must all match; "phrases", -word and
// NOT word, OR, parentheses and word* work as people expect from mail search; a fixed list of
// operators (from:, subject:, has:attachment, before:, larger: …) narrows the search, and
// every other word with a colon (10:30, http://…) is plain text. Nothing a person types makes
// the parser fail: what cannot mean anything is left out, and a query of nothing but that
// has no tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder.h"

namespace larkspire::sidecar::search {

// Where a text term must occur.
enum class Field { any, subject, body, from, to, cc, bcc, filename, attachment };

// A calendar day, in the user's own time zone.
struct Day {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

struct Node {
  enum class Kind { all_of, any_of, negation, text, folder, has_attachment, date, size };
  Kind kind = Kind::all_of;
  std::vector<Node> children;  // all_of, any_of; negation has exactly one

  // text: folded for search; a phrase keeps its words in order, a prefix matches any word
  // that starts with the (last) word.
  Field field = Field::any;
  std::string text;
  bool phrase = false;
  bool prefix = false;

  Folder folder = Folder::inbox;

  // date: from the start of `from` (inclusive) to the start of `until` (exclusive).
  std::optional<Day> from;
  std::optional<Day> until;

  // size: larger than `bytes` when `larger`, else smaller.
  bool larger = false;
  std::int64_t bytes = 0;
};

struct Query {
  std::optional<Node> root;  // none: nothing to search for
  bool by_relevance = false;  // sort:relevance
};

// Bounds on the work one query can ask for: longer input is cut, further terms and deeper
// parentheses are ignored.
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxTerms = 32;
inline constexpr std::size_t kMaxTermBytes = 256;
inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMinPrefixCharacters = 3;

Query parse_query(std::string_view text);

}  // namespace larkspire::sidecar::search
