#include "archive/migrations.h"

#include <array>
#include <string>
#include <string_view>

namespace larkspire::sidecar {
namespace {

// Message rowids follow the received date (see the writer), so "newest first" is a reverse
// rowid scan, also inside the full-text index. Bodies come last in the row: list queries
// read only the leading columns and never touch a body's overflow pages.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  message_id TEXT NOT NULL UNIQUE,
  folder TEXT NOT NULL CHECK (folder IN ('inbox', 'sent', 'other')),
  sender_name TEXT NOT NULL,
  sender_email TEXT NOT NULL,
  subject TEXT NOT NULL,
  date_received TEXT NOT NULL,
  has_attachments INTEGER NOT NULL,
  preview TEXT NOT NULL,
  attachment_names TEXT NOT NULL,
  body_plain TEXT NOT NULL,
  body_html TEXT NOT NULL
);
CREATE INDEX messages_by_folder ON messages (folder, id);

CREATE TABLE attachments (
  id INTEGER PRIMARY KEY,
  message_rowid INTEGER NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  file_path TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL
);
CREATE INDEX attachments_by_message ON attachments (message_rowid);

CREATE VIRTUAL TABLE messages_fts USING fts5 (
  subject, sender_name, sender_email, body_plain, attachment_names,
  content = '', tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names)
  VALUES (new.id, larkspire_fold(new.subject), larkspire_fold(new.sender_name),
          larkspire_fold(new.sender_email), larkspire_fold(new.body_plain),
          larkspire_fold(new.attachment_names));
END;
CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names)
  VALUES ('delete', old.id, larkspire_fold(old.subject), larkspire_fold(old.sender_name),
          larkspire_fold(old.sender_email), larkspire_fold(old.body_plain),
          larkspire_fold(old.attachment_names));
END;
CREATE TRIGGER messages_fts_update AFTER UPDATE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names)
  VALUES ('delete', old.id, larkspire_fold(old.subject), larkspire_fold(old.sender_name),
          larkspire_fold(old.sender_email), larkspire_fold(old.body_plain),
          larkspire_fold(old.attachment_names));
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names)
  VALUES (new.id, larkspire_fold(new.subject), larkspire_fold(new.sender_name),
          larkspire_fold(new.sender_email), larkspire_fold(new.body_plain),
          larkspire_fold(new.attachment_names));
END;
)sql";

constexpr std::array<std::string_view, 1> kSteps = {kVersion1};

}  // namespace

void migrate(Database& db) {
  for (;;) {
    bool applied = false;
    in_transaction(db, [&] {
      auto version = db.prepare("PRAGMA user_version");
      version.step();
      const auto current = version.integer(0);
      if (current >= static_cast<std::int64_t>(kSteps.size())) return;
      db.exec(kSteps[current]);
      db.exec("PRAGMA user_version = " + std::to_string(current + 1));
      applied = true;
    });
    if (!applied) return;
  }
}

}  // namespace larkspire::sidecar
