#include "archive/search_query.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "archive/archive_writer.h"
#include "archive/search_parser.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

using search::Field;
using search::Node;

// Columns of messages_fts (see the migrations) a field searches: empty for all of them (the
// facts column holds no word a person can type).
std::string_view columns_of(Field field) {
  switch (field) {
    case Field::any:
      break;
    case Field::subject:
      return "subject";
    case Field::body:
      return "body_plain";
    case Field::from:
      return "sender_name sender_email";
    case Field::to:
      return "to_recipients";
    case Field::cc:
      return "cc_recipients";
    case Field::bcc:
      return "bcc_recipients";
    case Field::filename:
      return "attachment_names";
    case Field::attachment:
      return "attachment_text";
  }
  return {};
}

// Facts of a message kept as words of the index's facts column (see the migrations), so that
// folders and attachments narrow a search inside the index. Each starts with U+E000, which
// the parser never lets through.
constexpr std::string_view kAllFact = "\uE000all";
constexpr std::string_view kAttachedFact = "\uE000attached";

std::string_view folder_fact(Folder folder) {
  switch (folder) {
    case Folder::inbox:
      return "\uE000folderinbox";
    case Folder::sent:
      return "\uE000foldersent";
    case Folder::other:
      break;
  }
  return "\uE000folderother";
}

std::string fact_term(std::string_view fact) { return "({facts} : \"" + std::string(fact) + "\")"; }

// bm25 weights in the column order of messages_fts: a word in the subject counts most, the
// facts not at all (relevance_rank.h).
constexpr std::string_view kScore =
    "larkspire_rank(messages_fts, 8.0, 3.0, 3.0, 1.0, 2.0, 2.0, 1.0, 1.0, 1.0, 0.0)";

std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The first second of a local day; mktime normalises a day or month past the end.
std::int64_t local_day_start(const search::Day& day) {
  std::tm tm{};
  tm.tm_year = day.year - 1900;
  tm.tm_mon = day.month - 1;
  tm.tm_mday = day.day;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// A prefix of more words than this stays a prefix: an OR of many words costs more than the
// index's own merge.
constexpr std::size_t kMaxPrefixWords = 32;

class Compiler {
 public:
  explicit Compiler(const IndexWords& index_words) : index_words_(index_words) {}

  SearchSql compile(const Node& root, DbFilter filter, bool by_relevance) {
    std::vector<const Node*> parts;
    if (root.kind == Node::Kind::all_of) {
      for (const auto& child : root.children) parts.push_back(&child);
    } else {
      parts.push_back(&root);
    }
    // Words and phrases of the top level, and words negated there, become one full-text
    // expression that drives the query; the rest are conditions on the message row.
    std::vector<std::string> positive, negative;
    std::vector<const Node*> rest;
    for (const Node* part : parts) {
      if (auto e = fts(*part)) {
        positive.push_back(std::move(*e));
      } else if (part->kind == Node::Kind::negation && fts(part->children.front())) {
        negative.push_back(*fts(part->children.front()));
      } else {
        rest.push_back(part);
      }
    }
    for (const Node* part : parts) collect_words(*part);

    SearchSql out;
    // The request's folder is one more fact to match.
    if (const auto folder = folder_of(filter)) positive.push_back(fact_term(folder_fact(*folder)));
    if (!positive.empty() || !negative.empty()) {
      // Every message has the fact "all": what excludes words alone starts from it.
      if (positive.empty()) positive.push_back(fact_term(kAllFact));
      std::string match = join(positive, " AND ");
      for (const auto& n : negative) match = "(" + match + ") NOT " + n;
      const std::string where = " WHERE messages_fts MATCH ?" + std::to_string(param(match));
      // CROSS JOIN keeps the index first: the planner would otherwise walk the message rows
      // and ask the index about each one.
      out.from_where = "FROM messages_fts f CROSS JOIN messages m ON m.id = f.rowid" + where;
      out.id_column = "f.rowid";
      if (by_relevance) out.score = std::string(kScore);
      // Counting needs the message rows only for conditions on them; dates are rowids.
      const bool rows_needed = std::ranges::any_of(
          rest, [](const Node* n) { return n->kind != Node::Kind::date; });
      if (!rows_needed) out.count_from_where = "FROM messages_fts f" + where;
    } else {
      // Dates and sizes alone: the message rows and their indexes.
      out.from_where = "FROM messages m WHERE 1";
      out.id_column = "m.id";
    }
    std::string conditions;
    for (const Node* part : rest) conditions += " AND " + condition(*part, out.id_column);
    out.from_where += conditions;
    if (!out.count_from_where.empty()) out.count_from_where += conditions;
    if (out.count_from_where.empty()) out.count_from_where = out.from_where;
    out.params = std::move(params_);
    out.words = std::move(words_);
    return out;
  }

 private:
  int param(std::string text) {
    params_.push_back({std::move(text), 0});
    return static_cast<int>(params_.size());
  }
  int param(std::int64_t number) {
    params_.push_back({std::nullopt, number});
    return static_cast<int>(params_.size());
  }

  static std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += sep;
      out += items[i];
    }
    return out + ")";
  }

  // The index's words for a prefix of letters and digits (which the index keeps as they
  // are, in lower case), when they are few.
  // Looked up once per node: a node is compiled more than once.
  const std::optional<std::vector<std::string>>& prefix_words(const Node& n) const {
    const auto known = prefix_words_.find(&n);
    if (known != prefix_words_.end()) return known->second;
    auto& words = prefix_words_[&n];
    const bool letters_and_digits = std::ranges::all_of(n.text, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!n.prefix || !index_words_ || !letters_and_digits) return words;
    words = index_words_(utf8::ascii_lower(n.text), kMaxPrefixWords);
    // No word: the prefix finds nothing, at no cost.
    if (words && words->empty()) words.reset();
    return words;
  }

  // The node as a full-text expression that selects the messages it matches, when it can be
  // one: words and phrases, joined by AND and OR, with negated words beside a positive one.
  std::optional<std::string> fts(const Node& n) const {
    switch (n.kind) {
      case Node::Kind::text: {
        const auto cols = columns_of(n.field);
        std::string e = "(";
        if (!cols.empty()) e += "{" + std::string(cols) + "} : ";
        if (const auto& words = prefix_words(n)) {
          std::vector<std::string> quoted;
          for (const auto& word : *words) quoted.push_back(fts_string(word));
          e += join(quoted, " OR ");
        } else {
          e += fts_string(n.text);
          if (n.prefix) e += " *";
        }
        return e + ")";
      }
      case Node::Kind::folder:
        return fact_term(folder_fact(n.folder));
      case Node::Kind::has_attachment:
        return fact_term(kAttachedFact);
      case Node::Kind::any_of: {
        std::vector<std::string> items;
        for (const auto& child : n.children) {
          auto e = fts(child);
          if (!e) return std::nullopt;
          items.push_back(std::move(*e));
        }
        return join(items, " OR ");
      }
      case Node::Kind::all_of: {
        std::vector<std::string> positive, negative;
        for (const auto& child : n.children) {
          if (auto e = fts(child)) {
            positive.push_back(std::move(*e));
          } else if (child.kind == Node::Kind::negation) {
            auto inner = fts(child.children.front());
            if (!inner) return std::nullopt;
            negative.push_back(std::move(*inner));
          } else {
            return std::nullopt;
          }
        }
        if (positive.empty()) return std::nullopt;
        std::string e = join(positive, " AND ");
        for (const auto& item : negative) e = "(" + e + ") NOT " + item;
        return e;
      }
      default:
        return std::nullopt;
    }
  }

  std::string condition(const Node& n, std::string_view id_column) {
    if (auto e = fts(n)) {
      return "m.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?" +
             std::to_string(param(std::move(*e))) + ")";
    }
    switch (n.kind) {
      case Node::Kind::negation:
        return "NOT (" + condition(n.children.front(), "m.id") + ")";
      case Node::Kind::all_of:
      case Node::Kind::any_of: {
        std::vector<std::string> items;
        for (const auto& child : n.children) items.push_back(condition(child, "m.id"));
        return join(items, n.kind == Node::Kind::all_of ? " AND " : " OR ");
      }
      case Node::Kind::size:
        return std::string("m.size_bytes ") + (n.larger ? ">" : "<") + " ?" +
               std::to_string(param(n.bytes));
      case Node::Kind::date: {
        // Rowids follow the received date, so a date range is a rowid range.
        std::string c = "(1";
        if (n.from) {
          c += " AND " + std::string(id_column) + " >= ?" +
               std::to_string(param(first_rowid_of_second(local_day_start(*n.from))));
        }
        if (n.until) {
          c += " AND " + std::string(id_column) + " < ?" +
               std::to_string(param(first_rowid_of_second(local_day_start(*n.until))));
        }
        return c + ")";
      }
      case Node::Kind::folder:          // facts of the index (fts() above)
      case Node::Kind::has_attachment:
      case Node::Kind::text:
        break;
    }
    return "0";
  }

  // Words outside any negation, for the preview.
  void collect_words(const Node& n) {
    if (n.kind == Node::Kind::negation) return;
    if (n.kind == Node::Kind::text && (n.field == Field::any || n.field == Field::body)) {
      words_.push_back({n.text, n.prefix});
    }
    for (const auto& child : n.children) collect_words(child);
  }

  const IndexWords& index_words_;
  mutable std::map<const Node*, std::optional<std::vector<std::string>>> prefix_words_;
  std::vector<SqlValue> params_;
  std::vector<SearchWord> words_;
};

}  // namespace

std::optional<SearchSql> search_sql(std::string_view text, DbFilter filter,
                                    const IndexWords& index_words) {
  const auto query = search::parse_query(text);
  if (!query.root) return std::nullopt;
  return Compiler(index_words).compile(*query.root, filter, query.by_relevance);
}

void bind_params(Statement& stmt, const std::vector<SqlValue>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (params[i].text) {
      stmt.bind(index, *params[i].text);
    } else {
      stmt.bind(index, params[i].number);
    }
  }
}

}  // namespace larkspire::sidecar
