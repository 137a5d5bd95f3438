#include "archive/compression_dictionaries.h"

#include <ctime>
#include <vector>

#include "archive/sqlite.h"
#include "archive/stored_values.h"

namespace larkspire::sidecar {
namespace {

// The newest messages are the best sample of the mail to come; a thousand trained in
// 0.2 s and gave 0.316 of the size where more gained little.
constexpr int kSampleMessages = 1000;
// The start of a message: its headers and text, not a large attachment; messages with a
// large one are left out, their whole original would have to be read.
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr std::int64_t kLargestSample = 1024 * 1024;

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

std::expected<std::shared_ptr<const ZstdDictionary>, std::string> DictionaryCache::get(
    std::int64_t id) {
  if (const auto found = loaded_.find(id); found != loaded_.end()) return found->second;
  Statement read(db_, "SELECT data FROM compression_dictionaries WHERE id = ?1");
  read.bind(1, id);
  if (!read.step()) return std::unexpected("no compression dictionary " + std::to_string(id));
  auto dictionary = ZstdDictionary::load(std::string(read.blob(0)));
  read.reset();
  if (!dictionary) return std::unexpected(dictionary.error());
  if ((*dictionary)->id() != id) {
    return std::unexpected("compression dictionary " + std::to_string(id) + " is damaged");
  }
  loaded_.emplace(id, *dictionary);
  return *dictionary;
}

std::shared_ptr<const ZstdDictionary> newest_dictionary(Database& db) {
  auto newest = db.prepare("SELECT id FROM compression_dictionaries ORDER BY generation DESC LIMIT 1");
  if (!newest.step()) return nullptr;
  const std::int64_t id = newest.integer(0);
  newest.reset();
  auto dictionary = db.dictionaries().get(id);
  if (!dictionary) throw SqliteError("cannot read the archive: " + dictionary.error());
  return *dictionary;
}

std::optional<TrainedDictionary> train_on_archive(Database& db) {
  std::vector<std::string> samples;
  auto rows = db.prepare(
      "SELECT data, dictionary_id FROM message_originals WHERE size <= " +
      std::to_string(kLargestSample) + " ORDER BY id DESC LIMIT " +
      std::to_string(kSampleMessages));
  while (rows.step()) {
    auto original = read_original(db.dictionaries(), rows.blob(0),
                                  rows.is_null(1) ? 0 : rows.integer(1));
    if (!original) continue;  // a damaged original is no sample; reading it says so elsewhere
    original->resize(std::min(original->size(), kSampleBytes));
    samples.push_back(std::move(*original));
  }
  rows.reset();
  auto bytes = ZstdDictionary::train(samples);
  if (!bytes) return std::nullopt;
  auto dictionary = ZstdDictionary::load(std::move(*bytes));
  if (!dictionary) return std::nullopt;
  return TrainedDictionary{std::move(*dictionary), static_cast<std::int64_t>(samples.size())};
}

std::shared_ptr<const ZstdDictionary> store_dictionary(Database& db,
                                                       const TrainedDictionary& trained) {
  bool stored = false;
  in_transaction(db, [&] {
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO compression_dictionaries (id, generation, data, sample_messages, "
        "trained_at) SELECT ?1, coalesce(max(generation), 0) + 1, ?2, ?3, ?4 "
        "FROM compression_dictionaries");
    insert.bind(1, static_cast<std::int64_t>(trained.dictionary->id()))
        .bind_blob(2, trained.dictionary->bytes())
        .bind(3, trained.sample_messages)
        .bind(4, utc_now());
    insert.step();
    insert.reset();
    stored = sqlite3_changes(db.handle()) == 1;
  });
  if (stored) return trained.dictionary;
  // Trained before from the same messages: frames with this id are read with the stored one.
  auto before = db.dictionaries().get(trained.dictionary->id());
  return before ? *before : nullptr;
}

std::shared_ptr<const ZstdDictionary> train_archive_dictionary(Database& db) {
  const auto trained = train_on_archive(db);
  return trained ? store_dictionary(db, *trained) : nullptr;
}

}  // namespace larkspire::sidecar
