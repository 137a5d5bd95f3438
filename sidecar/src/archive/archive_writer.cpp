#include "archive/archive_writer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "archive/compression_dictionaries.h"
#include "archive/index_entry.h"
#include "archive/text_fold.h"
#include "attachments/safe_name.h"
#include "attachments/type_extension.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

// Rowids are the received second shifted left by this many bits plus a sequence number, so
// that rowid order is date order and "newest first" is a reverse rowid scan.
constexpr int kSequenceBits = 20;
constexpr std::int64_t kLatestDate = 253402300799;  // 9999-12-31T23:59:59Z
// Two lines of the message list; longer previews make a 10000-row list too heavy.
constexpr std::size_t kPreviewCharacters = 200;
// The first dictionary once this many originals are stored without one; a new one after an
// import of this many messages.
constexpr std::int64_t kFirstTraining = 1000;
constexpr std::int64_t kLargeImport = 10000;
// The largest original a plain body is compressed against (larger ones carry attachments).
constexpr std::size_t kLargestBodyReference = 1 << 20;
// The full-text columns in the order of the view messages_fts_rows (see the migrations).
constexpr const char* kIndexedColumns =
    "subject, sender_name, sender_email, body_plain, attachment_names, to_recipients, "
    "cc_recipients, bcc_recipients, attachment_text, facts";

std::string message_dir_name(std::string_view message_id) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(message_id.data()),
                     message_id.size());
  char hex[2 * 16 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, 16);
  return hex;
}

void write_private_file(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw SqliteError("cannot create " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      throw SqliteError("cannot write " + path.string() + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string fallback_name(const ParsedAttachment& item, std::size_t index) {
  return "attachment-" + std::to_string(index + 1) + "." +
         std::string(extension_for_type(item.content_type));
}

}  // namespace

std::int64_t first_rowid_of_second(std::int64_t seconds) {
  return std::clamp<std::int64_t>(seconds, 0, kLatestDate) << kSequenceBits;
}

std::string iso_utc(std::int64_t seconds) {
  const std::time_t t = std::clamp<std::int64_t>(seconds, 0, kLatestDate);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string preview_of(std::string_view text, std::size_t characters) {
  std::string out;
  bool space = false;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < characters;) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(text, pos);
    if (!cp) continue;
    if (utf8::is_white_space(*cp)) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out.push_back(' ');
      ++count;
      space = false;
      if (count >= characters) break;
    }
    out.append(text.substr(start, pos - start));
    ++count;
  }
  return out;
}

std::string end_at_word(std::string cut) {
  const auto space = cut.rfind(' ');
  if (space != std::string::npos && space > cut.size() / 2) cut.resize(space);
  return cut + "\u2026";
}

std::string list_preview(std::string_view text, std::size_t characters) {
  if (characters == 0) return {};
  auto whole = preview_of(text, characters);
  if (preview_of(text, characters + 1).size() == whole.size()) return whole;
  // The ellipsis counts: the cut text leaves it room.
  return end_at_word(preview_of(text, characters - 1));
}

namespace {

// The index writes a segment whenever its pending entries pass this size (1 MiB by default:
// every hundred or so messages, each segment then merged again and again). Measured on
// 20000 generated messages: 1 MiB 14.9 s, 8 MiB 12.2 s, 16 MiB 13.2 s; larger buffers also
// leave more free pages behind the last merges (2.4, 15 and 24 MB) and hold more memory.
constexpr std::int64_t kIndexPendingBytes = 8 << 20;

// The connection with the index's pending buffer set.
Database& prepared_for_writing(Database& db) {
  const bool set = [&] {
    auto hash_size = db.prepare("SELECT v FROM messages_fts_config WHERE k = 'hashsize'");
    return hash_size.step() && hash_size.integer(0) == kIndexPendingBytes;
  }();
  if (!set) {
    db.exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('hashsize', " +
            std::to_string(kIndexPendingBytes) + ")");
  }
  return db;
}

}  // namespace

ArchiveWriter::ArchiveWriter(Database& db, std::string attachments_dir)
    : db_(prepared_for_writing(db)),
      attachments_dir_(std::move(attachments_dir)),
      exists_(db.prepare("SELECT 1 FROM messages WHERE message_id = ?1")),
      by_content_(db.prepare("SELECT id FROM messages WHERE content_hash = ?1")),
      legacy_(db.prepare(
          "SELECT id FROM messages WHERE message_id = ?1 AND date_received = ?2 "
          "AND content_hash IS NULL")),
      insert_original_(db.prepare(
          "INSERT INTO message_originals (id, size, data, dictionary_id) VALUES (?1, ?2, ?3, ?4)")),
      insert_location_(db.prepare(
          "INSERT OR IGNORE INTO message_locations (message_rowid, source, folder, remote_id) "
          "VALUES (?1, ?2, ?3, ?4)")),
      complete_message_(
          db.prepare("UPDATE messages SET content_hash = ?2, date_sent = ?3 WHERE id = ?1")),
      unindex_(db.prepare(std::string("INSERT INTO messages_fts (messages_fts, rowid, ") +
                          kIndexedColumns + ") SELECT 'delete', * FROM messages_fts_rows "
                          "WHERE id = ?1")),
      index_(db.prepare(std::string("INSERT INTO messages_fts (rowid, ") + kIndexedColumns +
                        ") SELECT * FROM messages_fts_rows WHERE id = ?1")),
      has_legacy_([&] {
        auto any = db.prepare("SELECT 1 FROM messages WHERE content_hash IS NULL LIMIT 1");
        return any.step();
      }()),
      last_in_range_(db.prepare("SELECT max(id) FROM messages WHERE id >= ?1 AND id < ?2")),
      insert_message_(db.prepare(
          "INSERT INTO messages (id, message_id, folder, sender_name, sender_email, subject, "
          "date_received, has_attachments, preview, attachment_names, date_sent, size_bytes, "
          "content_hash) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)")),
      insert_recipient_(db.prepare(
          "INSERT INTO message_recipients (message_rowid, kind, position, name, email) "
          "VALUES (?1, ?2, ?3, ?4, ?5)")),
      insert_body_(db.prepare(
          "INSERT INTO message_bodies (id, body_plain, body_html, against_original) "
          "VALUES (?1, ?2, ?3, ?4)")),
      insert_index_(db.prepare(std::string("INSERT INTO messages_fts (rowid, ") +
                               kIndexedColumns +
                               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")),
      insert_attachment_(db.prepare(
          "INSERT INTO attachments (message_rowid, filename, file_path, content_type, size_bytes) "
          "VALUES (?1, ?2, ?3, ?4, ?5)")),
      dictionary_(newest_dictionary(db)) {
  if (!dictionary_.load()) {
    auto without = db.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM message_originals WHERE dictionary_id IS NULL "
        "LIMIT " + std::to_string(kFirstTraining) + ")");
    without.step();
    without_dictionary_ = without.integer(0);
    without.reset();
  }
}

void ArchiveWriter::compress(ParsedMessage& m) const {
  auto& form = m.stored;
  if (form.compressed) return;
  const std::string raw = std::move(form.original);
  const auto dictionary = dictionary_.load();
  form.original = zstd_compress(raw, dictionary.get());
  form.dictionary_id = dictionary ? dictionary->id() : 0;
  // Against the original only while unpacking it stays cheap: the body of a message with large
  // attachments is read (previews, the index) without unpacking them.
  form.body_against_original = raw.size() <= kLargestBodyReference;
  if (!m.body_plain.empty()) {
    form.body_plain = form.body_against_original ? zstd_compress_against(m.body_plain, raw)
                                                 : zstd_compress(m.body_plain);
  }
  form.compressed = true;
}

ArchiveWriter::~ArchiveWriter() {
  if (!first_training_.valid()) return;
  // Stored for the next writer, which would train it again otherwise; after a failure it
  // may not be storable (the next writer trains then).
  try {
    if (auto trained = first_training_.get()) store_dictionary(db_, *trained);
  } catch (...) {
  }
}

bool ArchiveWriter::dictionary_due(bool import_ended) const {
  using namespace std::chrono_literals;
  if (first_training_.valid()) {
    return import_ended || first_training_.wait_for(0s) == std::future_status::ready;
  }
  const bool first = !dictionary_.load() && without_dictionary_ >= kFirstTraining;
  return first || (import_ended && since_training_ >= kLargeImport);
}

void ArchiveWriter::use_dictionary(std::shared_ptr<const ZstdDictionary> trained) {
  if (trained) dictionary_.store(std::move(trained));
  // Also when the messages gave none: tried again after as many more.
  without_dictionary_ = 0;
  since_training_ = 0;
}

void ArchiveWriter::train_dictionary_if_due(bool import_ended) {
  if (!dictionary_due(import_ended)) return;
  if (first_training_.valid()) {
    auto trained = first_training_.get();
    use_dictionary(trained ? store_dictionary(db_, *trained) : nullptr);
    return;
  }
  if (dictionary_.load() || import_ended) {
    use_dictionary(train_archive_dictionary(db_));
    return;
  }
  // A connection of its own reads what the commit before this call made durable.
  first_training_ = std::async(std::launch::async,
                               [path = std::string(sqlite3_db_filename(db_.handle(), "main"))] {
                                 auto db = Database::open(path, false);
                                 return db ? train_on_archive(*db) : std::nullopt;
                               });
}

void ArchiveWriter::write_index() {
  std::ranges::sort(staged_, {}, &StagedEntry::rowid);
  for (const auto& entry : staged_) {
    const auto& t = entry.texts;
    insert_index_.bind(1, entry.rowid)
        .bind(2, t.subject)
        .bind(3, t.sender_name)
        .bind(4, t.sender_email)
        .bind(5, t.body_plain)
        .bind(6, entry.attachment_names)
        .bind(7, t.to_recipients)
        .bind(8, t.cc_recipients)
        .bind(9, t.bcc_recipients)
        .bind(10, "")  // attachment_text: extracted later, the update re-indexes
        .bind(11, entry.facts);
    insert_index_.step();
    insert_index_.reset();
  }
  discard_index();
}

void ArchiveWriter::discard_index() {
  std::vector<StagedEntry>().swap(staged_);
  staged_bytes_ = 0;
}

std::optional<ArchiveWriter::Archived> ArchiveWriter::find(const ParsedMessage& m) {
  auto first_id = [](Statement& stmt) {
    const std::optional<std::int64_t> id =
        stmt.step() ? std::optional(stmt.integer(0)) : std::nullopt;
    stmt.reset();
    return id;
  };
  by_content_.bind_blob(1, m.stored.content_hash);
  if (auto id = first_id(by_content_)) return Archived{*id, true};
  if (!has_legacy_) return std::nullopt;
  legacy_.bind(1, m.message_id).bind(2, iso_utc(m.date));
  if (auto id = first_id(legacy_)) return Archived{*id, false};
  return std::nullopt;
}

void ArchiveWriter::add_copy(const Archived& archived, const ParsedMessage& m,
                             const MessageLocation& where) {
  add_location(archived.rowid, where);
  if (archived.has_original) return;
  // The index entry is replaced whole: a contentless index deletes only what it was given.
  unindex_.bind(1, archived.rowid);
  unindex_.step();
  unindex_.reset();
  complete_message_.bind(1, archived.rowid)
      .bind_blob(2, m.stored.content_hash)
      .bind(3, m.date_sent.empty() ? iso_utc(m.date) : m.date_sent);
  complete_message_.step();
  complete_message_.reset();
  add_recipients(archived.rowid, m);
  add_original(archived.rowid, m);
  index_.bind(1, archived.rowid);
  index_.step();
  index_.reset();
}

void ArchiveWriter::add_original(std::int64_t rowid, const ParsedMessage& m) {
  if (!m.stored.compressed) throw SqliteError("a message to store was not compressed");
  insert_original_.bind(1, rowid)
      .bind(2, static_cast<std::int64_t>(m.stored.original_size))
      .bind_blob(3, m.stored.original);
  if (m.stored.dictionary_id == 0) {
    insert_original_.bind_null(4);
    ++without_dictionary_;
  } else {
    insert_original_.bind(4, static_cast<std::int64_t>(m.stored.dictionary_id));
  }
  insert_original_.step();
  insert_original_.reset();
  ++since_training_;
}

void ArchiveWriter::add_location(std::int64_t rowid, const MessageLocation& where) {
  insert_location_.bind(1, rowid).bind(2, where.source).bind(3, where.folder).bind(4,
                                                                                  where.remote_id);
  insert_location_.step();
  insert_location_.reset();
}

// The Message-ID, unless a different message already has it: then the Message-ID with a
// part of this message's content hash, so that both stay apart in the list and on disk.
std::string ArchiveWriter::free_key(const ParsedMessage& m) {
  auto taken = [&](const std::string& key) {
    exists_.bind(1, key);
    const bool found = exists_.step();
    exists_.reset();
    return found;
  };
  if (!taken(m.message_id)) return m.message_id;
  char hex[2 * 16 + 1];
  sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(m.stored.content_hash.data()),
                 m.stored.content_hash.size());
  const std::string shorter = m.message_id + "#" + std::string(hex, 8);
  return taken(shorter) ? m.message_id + "#" + hex : shorter;
}

void ArchiveWriter::add_recipients(std::int64_t rowid, const ParsedMessage& m) {
  const std::pair<std::string_view, const std::vector<ParsedAddress>*> kinds[] = {
      {"to", &m.to}, {"cc", &m.cc}, {"bcc", &m.bcc}};
  for (const auto& [kind, list] : kinds) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      insert_recipient_.bind(1, rowid)
          .bind(2, kind)
          .bind(3, static_cast<std::int64_t>(i))
          .bind(4, (*list)[i].name)
          .bind(5, (*list)[i].email);
      insert_recipient_.step();
      insert_recipient_.reset();
    }
  }
}

std::int64_t ArchiveWriter::next_rowid(std::int64_t date) {
  for (std::int64_t second = std::clamp<std::int64_t>(date, 0, kLatestDate);; ++second) {
    const std::int64_t base = first_rowid_of_second(second);
    const std::int64_t limit = base + (std::int64_t{1} << kSequenceBits);
    last_in_range_.bind(1, base).bind(2, limit);
    last_in_range_.step();
    const std::optional<std::int64_t> last =
        last_in_range_.is_null(0) ? std::nullopt : std::optional(last_in_range_.integer(0));
    last_in_range_.reset();
    if (!last) return base;
    if (*last + 1 < limit) return *last + 1;
  }
}

void ArchiveWriter::add(ParsedMessage& m, Folder folder, const MessageLocation& where,
                        bool with_files) {
  namespace fs = std::filesystem;
  const std::string key = free_key(m);
  const std::string dir_name = message_dir_name(key);
  const fs::path dir = fs::path(attachments_dir_) / dir_name;
  std::vector<std::pair<std::string, std::string>> stored;  // name, relative path
  std::set<std::string> taken;
  std::string names;
  if (with_files && !m.attachments.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
      throw SqliteError("cannot create " + dir.string() + ": " + std::strerror(errno));
    }
  }
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const auto& item = m.attachments[i];
    const std::string name =
        unique_file_name(safe_file_name(item.filename, fallback_name(item, i)), taken);
    if (with_files) write_private_file(dir / name, item.data);
    stored.emplace_back(name, with_files ? dir_name + "/" + name : std::string());
    if (!names.empty()) names.push_back(' ');
    names.append(name);
  }

  const std::int64_t rowid = next_rowid(m.date);
  const std::string received = iso_utc(m.date);
  insert_message_.bind(1, rowid)
      .bind(2, key)
      .bind(3, std::string_view(folder_name(folder)))
      .bind(4, m.sender_name)
      .bind(5, m.sender_email)
      .bind(6, m.subject)
      .bind(7, received)
      .bind(8, static_cast<std::int64_t>(m.attachments.empty() ? 0 : 1))
      .bind(9, list_preview(m.body_plain, kPreviewCharacters))
      .bind(10, names)
      .bind(11, m.date_sent.empty() ? received : m.date_sent)
      .bind(12, m.size_bytes)
      .bind_blob(13, m.stored.content_hash);
  insert_message_.step();
  insert_message_.reset();
  add_recipients(rowid, m);
  add_original(rowid, m);
  // Compressed; an empty body stays an empty text. The formatted body is not stored twice:
  // it is read from the original when shown.
  insert_body_.bind(1, rowid);
  if (m.body_plain.empty()) {
    insert_body_.bind(2, "").bind(4, std::int64_t{0});
  } else {
    insert_body_.bind_blob(2, m.stored.body_plain)
        .bind(4, std::int64_t{m.stored.body_against_original ? 1 : 0});
  }
  insert_body_.bind(3, "");
  insert_body_.step();
  insert_body_.reset();
  staged_.push_back({rowid, std::move(m.stored.index), fold_for_search(names),
                     index_facts(folder, !m.attachments.empty())});
  const auto& t = staged_.back().texts;
  staged_bytes_ += t.subject.size() + t.sender_name.size() + t.sender_email.size() +
                   t.body_plain.size() + t.to_recipients.size() + t.cc_recipients.size() +
                   t.bcc_recipients.size() + staged_.back().attachment_names.size();
  // The index itself writes its pending entries out at about that size: holding more text
  // back for a longer run in rowid order saves no segment, only memory.
  if (staged_bytes_ >= static_cast<std::size_t>(kIndexPendingBytes)) write_index();
  add_location(rowid, where);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& item = m.attachments[i];
    insert_attachment_.bind(1, rowid)
        .bind(2, stored[i].first)
        .bind(3, stored[i].second)
        .bind(4, item.content_type)
        .bind(5, static_cast<std::int64_t>(item.data.size()));
    insert_attachment_.step();
    insert_attachment_.reset();
  }
}

}  // namespace larkspire::sidecar
