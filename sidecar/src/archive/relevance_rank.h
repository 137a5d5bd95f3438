#pragma once

// larkspire_rank(messages_fts, weight, ...): the index's bm25 rank, with one weight per column,
// computed as bm25 computes it, except that how rare each phrase is in the whole archive
// (which takes a walk through every row that holds it) is only found where it can change
// the order: not for a phrase of the facts column, whose weight 0 makes it add nothing, and
// not when only one phrase is ranked, whose rarity scales every row's rank alike.

#include <sqlite3.h>

namespace larkspire::sidecar {

bool register_relevance_rank(sqlite3* db);

}  // namespace larkspire::sidecar
