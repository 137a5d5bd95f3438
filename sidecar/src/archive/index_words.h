#pragma once

// The words of the search index itself that start with a prefix, so that a prefix search
// can name its words: given the prefix alone, the index merges every posting of every such
// word before it yields the first row, however few rows the search asks for.

#include "archive/search_query.h"
#include "archive/sqlite.h"

namespace larkspire::sidecar {

// Reads through `db`, which must outlive the result.
IndexWords index_words(Database& db);

}  // namespace larkspire::sidecar
