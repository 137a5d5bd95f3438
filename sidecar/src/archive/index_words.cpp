#include "archive/index_words.h"

namespace larkspire::sidecar {

IndexWords index_words(Database& db) {
  return [&db](std::string_view prefix,
               std::size_t most) -> std::optional<std::vector<std::string>> {
    // One row per place a word occurs, in the order of the words; a connection's own table,
    // which costs nothing in the archive.
    db.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.messages_fts_places "
        "USING fts5vocab(main, messages_fts, instance)");
    auto next = db.prepare("SELECT term FROM temp.messages_fts_places WHERE term >= ?1 LIMIT 1");
    std::vector<std::string> words;
    std::string from(prefix);
    for (;;) {
      next.bind(1, from);
      if (!next.step()) break;
      std::string word(next.text(0));
      next.reset();
      if (!word.starts_with(prefix)) break;
      if (words.size() == most) return std::nullopt;
      // The first text after the word that is no longer word: words hold no control
      // characters. Each step is a seek, not a walk through the word's places.
      from = word + '\x01';
      words.push_back(std::move(word));
    }
    return words;
  };
}

}  // namespace larkspire::sidecar
