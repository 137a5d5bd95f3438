/*
 * Scores each matching row of an FTS5 index with bm25 and registers that as an SQL function on one
 * connection. Registration fetches the FTS5 interface and hands it rank, which SQLite then calls
 * row by row. On the first row figures_of gathers what the whole query shares and stores it as the
 * function's auxiliary data; later rows read it back and count only their own places. Which
 * rarities matter is decided from the weights seen on that first row, so the weights must stay the
 * same for a whole query.
 */
#include "archive/relevance_rank.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace larkspire::sidecar {
namespace {

// bm25's own constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query's rows share, found on its first row.
struct QueryFigures {
  double average_size = 1;     // tokens per row
  std::vector<double> rarity;  // per phrase
};

double weight_of(int column, int weights, sqlite3_value** args) {
  return column < weights ? sqlite3_value_double(args[column]) : 1.0;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<sqlite3_int64*>(rows);
  return SQLITE_OK;
}

// Columns of weight 0 hold the facts, which no other phrase matches: a phrase whose places on
// the first row all lie there never adds to a rank.
int figures_of(const Fts5ExtensionApi* api, Fts5Context* fts, int weights, sqlite3_value** args,
               QueryFigures*& out) {
  out = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0));
  if (out != nullptr) return SQLITE_OK;
  auto figures = std::make_unique<QueryFigures>();
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  figures->average_size = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;

  const int phrases = api->xPhraseCount(fts);
  std::vector<bool> seen(phrases, false);
  std::vector<bool> ranked(phrases, false);
  int places = 0;
  rc = api->xInstCount(fts, &places);
  for (int i = 0; rc == SQLITE_OK && i < places; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    seen[phrase] = true;
    if (weight_of(column, weights, args) != 0) ranked[phrase] = true;
  }
  if (rc != SQLITE_OK) return rc;
  // A phrase with no place on the first row, such as the other side of an OR, may still turn up in
  // a weighted column later, so it counts as ranked.
  for (int p = 0; p < phrases; ++p) ranked[p] = ranked[p] || !seen[p];

  figures->rarity.assign(phrases, 1.0);
  if (std::ranges::count(ranked, true) > 1) {
    for (int p = 0; rc == SQLITE_OK && p < phrases; ++p) {
      if (!ranked[p]) continue;
      sqlite3_int64 holding = 0;
      rc = api->xQueryPhrase(fts, p, &holding, count_row);
      // With 1000 rows of which 10 hold the phrase, this is ln(990.5 / 10.5), about 4.55.
      const double rarity = std::log((static_cast<double>(rows - holding) + 0.5) /
                                     (static_cast<double>(holding) + 0.5));
      // A phrase held by half the rows or more gets a logarithm of zero or below; the small floor
      // keeps its matches from lowering a score.
      figures->rarity[p] = rarity <= 0 ? 1e-6 : rarity;
    }
    if (rc != SQLITE_OK) return rc;
  }
  // The unique_ptr must let go before the call: xSetAuxdata owns the pointer even when it fails,
  // and a second owner would free it twice.
  QueryFigures* kept = figures.release();
  // On failure SQLite frees what it was given.
  rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<QueryFigures*>(p); });
  if (rc == SQLITE_OK) out = kept;
  return rc;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int weights,
          sqlite3_value** args) {
  QueryFigures* figures = nullptr;
  int rc = figures_of(api, fts, weights, args, figures);
  std::vector<double> frequency(figures ? figures->rarity.size() : 0, 0.0);
  int places = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &places);
  for (int i = 0; rc == SQLITE_OK && i < places; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) frequency[phrase] += weight_of(column, weights, args);
  }
  int size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &size);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  double score = 0;
  for (std::size_t p = 0; p < frequency.size(); ++p) {
    // One place in a column of weight 8, in a row of average size, gives 8 * 2.2 / (8 + 1.2),
    // about 1.91, times the rarity.
    score += figures->rarity[p] * (frequency[p] * (kK1 + 1.0)) /
             (frequency[p] + kK1 * (1 - kB + kB * size / figures->average_size));
  }
  // Negated so that the best row has the lowest value and an ascending sort puts it first.
  sqlite3_result_double(ctx, -score);
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  // fts5() writes its interface through this bound pointer during the step; if it does not, api
  // stays null and registration reports false.
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

bool register_relevance_rank(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  return api != nullptr &&
         api->xCreateFunction(api, "larkspire_rank", nullptr, rank, nullptr) == SQLITE_OK;
}

}  // namespace larkspire::sidecar
