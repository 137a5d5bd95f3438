#pragma once

// The archive's zstd dictionaries (table compression_dictionaries), trained on its own
// messages. Each original records the dictionary it was compressed with (or none); a
// stored dictionary is never changed or dropped, so an original stays readable for good.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "archive/zstd_codec.h"

namespace larkspire::sidecar {

class Database;

// The dictionaries one connection has read, by id. Ids are derived from a dictionary's
// content and stored ones never change, so an entry stays right for the connection's life.
class DictionaryCache {
 public:
  explicit DictionaryCache(sqlite3* db) : db_(db) {}
  std::expected<std::shared_ptr<const ZstdDictionary>, std::string> get(std::int64_t id);

 private:
  sqlite3* db_;
  std::map<std::int64_t, std::shared_ptr<const ZstdDictionary>> loaded_;
};

// The dictionary new originals are compressed with: the one trained last; none yet.
std::shared_ptr<const ZstdDictionary> newest_dictionary(Database& db);

// A dictionary trained on the newest messages of the archive, not stored yet; none when
// there are too few messages to give one. Only reads: any connection to the archive can.
struct TrainedDictionary {
  std::shared_ptr<const ZstdDictionary> dictionary;
  std::int64_t sample_messages;
};
std::optional<TrainedDictionary> train_on_archive(Database& db);

// Stores a trained dictionary, in a transaction of its own. Returns the one to compress
// with: the stored one of the same id when it was trained before from the same messages.
std::shared_ptr<const ZstdDictionary> store_dictionary(Database& db,
                                                       const TrainedDictionary& trained);

// Both: trains a dictionary and stores it.
std::shared_ptr<const ZstdDictionary> train_archive_dictionary(Database& db);

}  // namespace larkspire::sidecar
