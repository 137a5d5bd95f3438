#pragma once

// A search typed by a person as SQL over the archive: the parsed query's words become one
// full-text expression (bound as a parameter, never spliced into the SQL), its filters bound
// conditions on the message row. Search results, exports and benchmarks all start here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sqlite.h"
#include "server/request_params.h"

namespace larkspire::sidecar {

// A bound parameter: text, or else a number.
struct SqlValue {
  std::optional<std::string> text;
  std::int64_t number = 0;
};

// A word the person searched for, folded like the index: previews show the text around it.
struct SearchWord {
  std::string text;
  bool prefix = false;
};

struct SearchSql {
  // "FROM … WHERE …" naming the message row `m`; parameters are ?1, ?2, … in `params`.
  std::string from_where;
  std::vector<SqlValue> params;
  // The same rows for counting, with the same parameters: without the message rows when no
  // condition needs them.
  std::string count_from_where;
  // The column that orders rows by date: the full-text rowid when the words drive the query.
  std::string id_column;
  // The rank of a row (lower is better) when the search asked for relevance and has words to
  // rank by; else empty.
  std::string score;
  std::vector<SearchWord> words;
};

// The words of the index that start with `prefix` (lower case), when there are at most
// `most`; none when there are more.
using IndexWords = std::function<std::optional<std::vector<std::string>>(std::string_view prefix,
                                                                         std::size_t most)>;

// None when the text cannot mean anything: the search has no results. Dates are days in
// the sidecar's own time zone, which is the user's. With `index_words`, a prefix of a few
// words in the index searches for those words, which the index finds newest first without
// gathering every match of the prefix first.
std::optional<SearchSql> search_sql(std::string_view text, DbFilter filter,
                                    const IndexWords& index_words = {});

// Binds `params` to ?1, ?2, ….
void bind_params(Statement& stmt, const std::vector<SqlValue>& params);

}  // namespace larkspire::sidecar
