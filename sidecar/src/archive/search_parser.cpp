/*
 * Turns the text of a search into a tree of conditions in three passes: clean bounds and
 * normalises the bytes, lex splits them into tokens, and Parser builds the nodes by recursive
 * descent. The lexer already needs the operator names, because only after a known one does a quote
 * following the colon belong to the same word. While parsing, a missing node means "nothing to
 * search for here" and the caller simply leaves it out, so there is no error path. The token
 * position, the term count and the relevance flag are shared by the whole parse, which makes a
 * Parser good for one query.
 */
#include "archive/search_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "archive/text_fold.h"
#include "common/utf8.h"

namespace larkspire::sidecar::search {
namespace {

// Parentheses and minus carry only their type. A word keeps its text as typed, colon included;
// splitting it into name and value is left to the parser.
struct Token {
  enum class Type { word, phrase, open, close, minus, op_or, op_and, op_not };
  Type type = Type::word;
  std::string text;
  // word only: `op:"a phrase"` keeps the phrase as the operator's value.
  std::optional<std::string> quoted_value;
};

constexpr std::array<std::pair<std::string_view, Field>, 8> kTextOperators = {{
    {"from", Field::from},
    {"to", Field::to},
    {"cc", Field::cc},
    {"bcc", Field::bcc},
    {"subject", Field::subject},
    {"body", Field::body},
    {"filename", Field::filename},
    {"attachment", Field::attachment},
}};
// Operators whose value is not searched as text. A name listed here needs a branch in
// operator_node, or its words fall back to plain text there. Names are lower case, since callers
// lower what was typed before comparing.
constexpr std::array<std::string_view, 9> kOtherOperators = {
    "has", "folder", "in", "before", "after", "date", "larger", "smaller", "sort"};

std::optional<Field> text_operator(std::string_view name) {
  for (const auto& [op, field] : kTextOperators) {
    if (op == name) return field;
  }
  return std::nullopt;
}

bool is_operator(std::string_view name) {
  return text_operator(name) || std::ranges::find(kOtherOperators, name) != kOtherOperators.end();
}

// Non-ASCII bytes count as letters: the index's tokenizer drops what is not, and a quoted
// string of nothing but separators matches nothing instead of failing.
bool has_word_character(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Counts the bytes that start a UTF-8 sequence, so "é" is one character although it takes two
// bytes.
std::size_t character_count(std::string_view s) {
  return static_cast<std::size_t>(std::ranges::count_if(
      s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At most `max` bytes, never splitting a UTF-8 sequence.
std::string_view cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // The text is longer than max here, so s[end] exists. With max 4 and "abcé" (5 bytes), s[4] is
  // the second byte of "é"; end steps back to 3 and the letter is dropped whole.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The text the lexer reads: valid UTF-8, folded like the index, every control character,
// private-use character and other white space a plain space.
std::string clean(std::string_view raw) {
  // The cut comes first so that the later steps work on bounded input. lossy follows because the
  // cut leaves bytes that were invalid from the start as they are.
  const std::string folded = fold_for_search(utf8::lossy(cut(raw, kMaxQueryBytes)));
  std::string out;
  out.reserve(folded.size());
  for (std::size_t pos = 0; pos < folded.size();) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(folded, pos);
    // Private-use characters too: the index marks its own words with them.
    if (!cp || *cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp < 0xA0) ||
        (*cp >= 0xE000 && *cp <= 0xF8FF) || utf8::is_white_space(*cp)) {
      out.push_back(' ');
    } else {
      // decode has moved pos past the character, so start to pos are exactly its bytes.
      out.append(folded, start, pos - start);
    }
  }
  return out;
}

std::vector<Token> lex(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  // A double quote is not a word end: in ab"cd it stays part of the word. Only the operator check
  // in the word loop below stops at one.
  const auto at_word_end = [&](std::size_t i) {
    return i >= s.size() || s[i] == ' ' || s[i] == '(' || s[i] == ')';
  };
  // A phrase runs to the next double quote, or to the end when there is none.
  const auto read_phrase = [&]() {
    // pos stands on the opening quote. Without a closing one, "red car yields the phrase red car
    // and lexing ends.
    const auto close = s.find('"', pos + 1);
    const auto end = close == std::string_view::npos ? s.size() : close;
    std::string text(s.substr(pos + 1, end - pos - 1));
    pos = close == std::string_view::npos ? s.size() : close + 1;
    return text;
  };
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == ' ') {
      ++pos;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? Token::Type::open : Token::Type::close, {}, {}});
      ++pos;
    } else if (c == '"') {
      tokens.push_back({Token::Type::phrase, read_phrase(), {}});
    } else if (c == '-' && pos + 1 < s.size() && s[pos + 1] != ' ' && s[pos + 1] != ')' &&
               s[pos + 1] != '-') {
      // A minus negates only at the start of a token and right before its operand. In a-b it is
      // part of the word, and in "- a" or "--a" it falls through to the word branch.
      tokens.push_back({Token::Type::minus, {}, {}});
      ++pos;
    } else {
      // The character at start is no space, parenthesis or quote, so the loop takes at least one
      // byte and the outer loop moves on.
      const std::size_t start = pos;
      while (!at_word_end(pos)) {
        // `from:"Carla Smith"`: an operator's value may be a phrase.
        if (s[pos] == '"' && pos > start && s[pos - 1] == ':' &&
            is_operator(utf8::ascii_lower(s.substr(start, pos - 1 - start)))) {
          break;
        }
        ++pos;
      }
      Token token{Token::Type::word, std::string(s.substr(start, pos - start)), {}};
      // The word loop stops on a quote only after a known operator's colon, so this is the
      // operator's value. The word's own text then ends with the colon.
      if (pos < s.size() && s[pos] == '"') token.quoted_value = read_phrase();
      // Only the upper-case spellings are keywords; "or" and "not" stay words to search for.
      if (!token.quoted_value) {
        if (token.text == "OR") token.type = Token::Type::op_or;
        if (token.text == "AND") token.type = Token::Type::op_and;
        if (token.text == "NOT") token.type = Token::Type::op_not;
      }
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be checked to be 1 to 12, as it indexes the table.
int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// The length must match exactly, so "5" is no two-digit month. from_chars accepts a leading minus,
// as in "2024/-1", so callers must still check the range.
std::optional<int> number(std::string_view s, std::size_t digits) {
  if (s.size() != digits) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// "2024-01-05", "2024/01/05", "2024-01" or "2024": the period's first day and the first day
// after it (day or month may run past the end; the conversion to a time normalises them).
std::optional<std::pair<Day, Day>> parse_period(std::string_view s) {
  std::vector<std::string_view> parts;
  // One separator serves the whole text. "2024/01-05" splits at the slash only, and "01-05" then
  // fails as a month because it is not two characters long.
  const char sep = s.find('/') != std::string_view::npos ? '/' : '-';
  for (std::size_t start = 0;;) {
    const auto next = s.find(sep, start);
    parts.push_back(s.substr(start, next == std::string_view::npos ? s.npos : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  if (parts.size() > 3) return std::nullopt;
  const auto year = number(parts[0], 4);
  if (!year || *year < 1900) return std::nullopt;
  if (parts.size() == 1) return std::pair{Day{*year, 1, 1}, Day{*year + 1, 1, 1}};
  const auto month = number(parts[1], 2);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  // "2024-12" gives December 1 and day 1 of month 13, which stands for January 1, 2025.
  if (parts.size() == 2) return std::pair{Day{*year, *month, 1}, Day{*year, *month + 1, 1}};
  const auto day = number(parts[2], 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return std::pair{Day{*year, *month, *day}, Day{*year, *month, *day + 1}};
}

// "5M", "500k", "1.5MB", "2000": bytes (a K is 1024).
std::optional<std::int64_t> parse_size(std::string_view s) {
  // Splits the number from its unit at the first character that is neither digit nor dot: "1.5mb"
  // becomes 1.5 and "mb", which is 1572864 bytes. In "1.2.3" from_chars stops at the second dot,
  // so the end check below refuses it.
  const auto unit_at = s.find_first_not_of("0123456789.");
  const auto digits = s.substr(0, unit_at);
  const auto unit = utf8::ascii_lower(unit_at == std::string_view::npos ? "" : s.substr(unit_at));
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  double scale = 1;
  if (unit == "k" || unit == "kb") {
    scale = 1024.0;
  } else if (unit == "m" || unit == "mb") {
    scale = 1024.0 * 1024;
  } else if (unit == "g" || unit == "gb") {
    scale = 1024.0 * 1024 * 1024;
  } else if (!unit.empty() && unit != "b") {
    return std::nullopt;
  }
  const double bytes = value * scale;
  // The bound also keeps the cast below within 64 bits; the cast drops a fraction, so "1.3k" is
  // 1331.
  if (!std::isfinite(bytes) || bytes > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

Node leaf(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// A single child stands for itself, so all_of and any_of nodes have at least two children. Callers
// check for an empty list first.
Node group(Node::Kind kind, std::vector<Node> children) {
  if (children.size() == 1) return std::move(children.front());
  Node n = leaf(kind);
  n.children = std::move(children);
  return n;
}

// Each level calls the next tighter one: OR, then AND or mere adjacency, then negation, then a
// single term or parenthesis. So "a b OR c" means (a AND b) OR c.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Query parse() {
    Query q;
    std::vector<Node> parts;
    while (pos_ < tokens_.size()) {
      // parse_or stops only at a closing parenthesis or at the end. Skipping the former guarantees
      // progress, and "a) b" still requires both words.
      if (auto n = parse_or()) parts.push_back(std::move(*n));
      // A closing parenthesis with no opening one.
      if (peek(Token::Type::close)) ++pos_;
    }
    if (!parts.empty()) q.root = group(Node::Kind::all_of, std::move(parts));
    q.by_relevance = by_relevance_;
    return q;
  }

 private:
  bool peek(Token::Type type) const { return pos_ < tokens_.size() && tokens_[pos_].type == type; }
  bool at_group_end() const {
    return pos_ >= tokens_.size() || peek(Token::Type::close) || peek(Token::Type::op_or);
  }

  std::optional<Node> parse_or() {
    std::vector<Node> alternatives;
    for (;;) {
      // An empty side is skipped, so "OR a" and "a OR" both come out as plain a.
      if (auto n = parse_and()) alternatives.push_back(std::move(*n));
      if (!peek(Token::Type::op_or)) break;
      ++pos_;
    }
    if (alternatives.empty()) return std::nullopt;
    return group(Node::Kind::any_of, std::move(alternatives));
  }

  std::optional<Node> parse_and() {
    std::vector<Node> terms;
    while (!at_group_end()) {
      // Adjacent terms are joined by AND anyway, so the keyword is only stepped over.
      if (peek(Token::Type::op_and)) {
        ++pos_;
        continue;
      }
      if (auto n = parse_unary()) terms.push_back(std::move(*n));
    }
    if (terms.empty()) return std::nullopt;
    return group(Node::Kind::all_of, std::move(terms));
  }

  std::optional<Node> parse_unary() {
    if (peek(Token::Type::minus) || peek(Token::Type::op_not)) {
      ++pos_;
      // A negation with nothing after it is dropped, and the token that ends the group is left for
      // the level that handles it.
      if (at_group_end()) return std::nullopt;
      auto inner = parse_unary();
      if (!inner) return std::nullopt;
      // Two negations cancel: "NOT -a" returns the node of a itself. This also keeps a negation
      // from ever being the direct child of another.
      if (inner->kind == Node::Kind::negation) return std::move(inner->children.front());
      Node n = leaf(Node::Kind::negation);
      n.children.push_back(std::move(*inner));
      return n;
    }
    return parse_primary();
  }

  std::optional<Node> parse_primary() {
    // There must be a token left; callers make sure with at_group_end before they come here.
    Token& t = tokens_[pos_++];
    switch (t.type) {
      case Token::Type::open: {
        // Too deep: the parenthesis is ignored, its content joins the enclosing group.
        if (depth_ >= kMaxDepth) return std::nullopt;
        ++depth_;
        auto inner = parse_or();
        --depth_;
        // The closing parenthesis is optional, so "(a OR b" reads the same as "(a OR b)".
        if (peek(Token::Type::close)) ++pos_;
        return inner;
      }
      case Token::Type::phrase:
        return text_node(Field::any, t.text, true, false);
      case Token::Type::word:
        return word_node(t);
      default:
        return std::nullopt;
    }
  }

  std::optional<Node> text_node(Field field, std::string_view text, bool phrase, bool prefix) {
    // Text without a letter or digit would match nothing and, joined by AND, empty the whole
    // result; it is left out instead. The same happens to terms beyond the limit.
    if (!has_word_character(text) || terms_ >= kMaxTerms) return std::nullopt;
    ++terms_;
    Node n = leaf(Node::Kind::text);
    n.field = field;
    n.text = std::string(cut(text, kMaxTermBytes));
    n.phrase = phrase;
    n.prefix = prefix;
    return n;
  }

  // Strips the stars and decides whether the word is a prefix: "inv*" matches words starting with
  // inv, while "in*" searches for the word in. A lone "*" becomes empty and text_node drops it.
  std::optional<Node> plain_word(Field field, std::string_view word) {
    bool prefix = false;
    while (!word.empty() && word.back() == '*') {
      word.remove_suffix(1);
      prefix = true;
    }
    while (!word.empty() && word.front() == '*') word.remove_prefix(1);
    // A prefix of one or two letters names most of the index: it stays a whole word.
    if (prefix && character_count(word) < kMinPrefixCharacters) prefix = false;
    // "@example.org": the domain, wherever an address holds it.
    if (field == Field::from || field == Field::to || field == Field::cc || field == Field::bcc) {
      while (!word.empty() && word.front() == '@') word.remove_prefix(1);
    }
    return text_node(field, word, false, prefix);
  }

  // Filters draw on the same count as text terms, so the limit covers both together.
  std::optional<Node> filter_node(Node n) {
    if (terms_ >= kMaxTerms) return std::nullopt;
    ++terms_;
    return n;
  }

  // The operator's node; none for a known operator without a value (it names nothing); the
  // word as plain text when the name or the value is not one of ours.
  std::optional<std::optional<Node>> operator_node(std::string_view name, const Token& t,
                                                   std::string_view value) {
    // These returns always fill the outer optional, even when the node inside is missing. So
    // "from:" alone is dropped and not searched as text.
    if (const auto field = text_operator(name)) {
      if (t.quoted_value) return text_node(*field, value, true, false);
      return plain_word(*field, value);
    }
    if (!is_operator(name)) return std::nullopt;
    // Must be spelled as an empty optional<Node>: a bare std::nullopt would empty the outer
    // optional and turn the word into plain text.
    if (value.empty()) return std::optional<Node>();
    const std::string v = utf8::ascii_lower(value);
    if (name == "has" && (v == "attachment" || v == "attachments")) {
      return filter_node(leaf(Node::Kind::has_attachment));
    }
    if ((name == "folder" || name == "in") && (v == "inbox" || v == "sent")) {
      Node n = leaf(Node::Kind::folder);
      n.folder = v == "inbox" ? Folder::inbox : Folder::sent;
      return filter_node(std::move(n));
    }
    if (name == "sort" && v == "relevance") {
      // Takes effect wherever it stands in the query and adds no node, so a query of this alone
      // has no root.
      by_relevance_ = true;
      return std::optional<Node>();
    }
    if (name == "before" || name == "after") {
      const auto period = parse_period(v);
      if (!period) return std::nullopt;
      // Both use the period's first day: "before:2024-03" ends where March 1 begins, and
      // "after:2024-03" starts with March 1.
      Node n = leaf(Node::Kind::date);
      (name == "before" ? n.until : n.from) = period->first;
      return filter_node(std::move(n));
    }
    if (name == "date") {
      Node n = leaf(Node::Kind::date);
      if (const auto dots = v.find(".."); dots != std::string::npos) {
        const auto a = std::string_view(v).substr(0, dots);
        const auto b = std::string_view(v).substr(dots + 2);
        const auto from = a.empty() ? std::nullopt : parse_period(a);
        const auto until = b.empty() ? std::nullopt : parse_period(b);
        // A missing node cannot tell an open end from an unreadable one, hence the checks on a and
        // b. One end may be left open, but "date:.." or a bad end makes the whole word plain text.
        if ((!a.empty() && !from) || (!b.empty() && !until) || (a.empty() && b.empty())) {
          return std::nullopt;
        }
        if (from) n.from = from->first;
        if (until) n.until = until->first;
      } else {
        const auto period = parse_period(v);
        if (!period) return std::nullopt;
        // "date:2024-02" runs from February 1 up to, but not including, March 1.
        n.from = period->first;
        n.until = period->second;
      }
      return filter_node(std::move(n));
    }
    if (name == "larger" || name == "smaller") {
      const auto bytes = parse_size(v);
      if (!bytes) return std::nullopt;
      Node n = leaf(Node::Kind::size);
      n.larger = name == "larger";
      n.bytes = *bytes;
      return filter_node(std::move(n));
    }
    // A known name with a value it does not understand, such as "has:lunch", ends here and is
    // searched as text.
    return std::nullopt;
  }

  std::optional<Node> word_node(const Token& t) {
    const std::string_view word = t.text;
    // Splits at the first colon; a word that starts with one has no name and stays plain text.
    if (const auto colon = word.find(':'); colon != std::string_view::npos && colon > 0) {
      const std::string value = t.quoted_value ? *t.quoted_value : std::string(word.substr(colon + 1));
      if (auto n = operator_node(utf8::ascii_lower(word.substr(0, colon)), t, value)) return *n;
    }
    // Reached when an operator refused its quoted value: date:"next week" then looks for the word
    // before the quote and for the phrase, both required.
    if (t.quoted_value) {
      std::vector<Node> both;
      if (auto w = plain_word(Field::any, word)) both.push_back(std::move(*w));
      if (auto p = text_node(Field::any, *t.quoted_value, true, false)) both.push_back(std::move(*p));
      if (both.empty()) return std::nullopt;
      return group(Node::Kind::all_of, std::move(both));
    }
    return plain_word(Field::any, word);
  }

  std::vector<Token> tokens_;
  // The next unread token; it only moves forward.
  std::size_t pos_ = 0;
  // Text terms and filters made so far in the whole query, whatever their depth.
  std::size_t terms_ = 0;
  int depth_ = 0;
  bool by_relevance_ = false;
};

}  // namespace

Query parse_query(std::string_view text) { return Parser(lex(clean(text))).parse(); }

}  // namespace larkspire::sidecar::search
