#pragma once

// The archive's zstd dictionaries (table compression_dictionaries), trained on its own
// messages. Each original records the dictionary it was compressed with (or none); a
// stored dictionary is never changed or dropped, so an original stays readable for good.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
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

// Trains a dictionary on the newest messages of the archive and stores it, in a
// transaction of its own; none when there are too few messages to give one.
std::shared_ptr<const ZstdDictionary> train_archive_dictionary(Database& db);

}  // namespace larkspire::sidecar
