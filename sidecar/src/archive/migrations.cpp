#include "archive/migrations.h"

#include <array>
#include <string>
#include <string_view>

namespace larkspire::sidecar {
namespace {

// Message rowids follow the received date (see the writer), so "newest first" is a reverse
// rowid scan, also inside the full-text index.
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

// Bodies move to their own table: with them inline every message row filled most of a page,
// so a list of 10000 rows read 10000 pages. The full-text entry is now written when the
// body arrives (the writer inserts the message row first). Archived messages are never
// edited, so no update triggers remain.
constexpr std::string_view kVersion2 = R"sql(
CREATE TABLE message_bodies (
  id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  body_plain TEXT NOT NULL,
  body_html TEXT NOT NULL
);
INSERT INTO message_bodies (id, body_plain, body_html)
  SELECT id, body_plain, body_html FROM messages;
DROP TRIGGER messages_fts_insert;
DROP TRIGGER messages_fts_delete;
DROP TRIGGER messages_fts_update;
ALTER TABLE messages DROP COLUMN body_plain;
ALTER TABLE messages DROP COLUMN body_html;

CREATE TRIGGER bodies_fts_insert AFTER INSERT ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names)
  SELECT m.id, larkspire_fold(m.subject), larkspire_fold(m.sender_name),
         larkspire_fold(m.sender_email), larkspire_fold(new.body_plain),
         larkspire_fold(m.attachment_names)
  FROM messages m WHERE m.id = new.id;
END;
-- Before the delete, while the message row (and, by cascade, its body) still exist.
CREATE TRIGGER messages_fts_delete BEFORE DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names)
  SELECT 'delete', old.id, larkspire_fold(old.subject), larkspire_fold(old.sender_name),
         larkspire_fold(old.sender_email), larkspire_fold(b.body_plain),
         larkspire_fold(old.attachment_names)
  FROM message_bodies b WHERE b.id = old.id;
END;
)sql";

// Recipients and the sender's own date. The full-text index is rebuilt with three more
// columns, one per recipient header, each holding "name email" of every recipient:
//   to_recipients, cc_recipients, bcc_recipients
// so that a search can be narrowed to them (`to_recipients : "ann"`). The indexed values of
// every column come from one view, messages_fts_rows, used by the insert and delete
// triggers alike: a contentless index can only delete what it is given again exactly.
// Messages archived before keep no recipients (they cannot be recovered from the rows);
// their date is the received date in UTC.
constexpr std::string_view kVersion3 = R"sql(
CREATE TABLE message_recipients (
  message_rowid INTEGER NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('to', 'cc', 'bcc')),
  position INTEGER NOT NULL,  -- order in the header
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  PRIMARY KEY (message_rowid, kind, position)
) WITHOUT ROWID;

-- The Date header in ISO 8601 with the sender's offset.
ALTER TABLE messages ADD COLUMN date_sent TEXT NOT NULL DEFAULT '';
UPDATE messages SET date_sent = date_received;

DROP TRIGGER bodies_fts_insert;
DROP TRIGGER messages_fts_delete;
DROP TABLE messages_fts;

CREATE VIRTUAL TABLE messages_fts USING fts5 (
  subject, sender_name, sender_email, body_plain, attachment_names,
  to_recipients, cc_recipients, bcc_recipients,
  content = '', tokenize = 'unicode61 remove_diacritics 2'
);

CREATE VIEW messages_fts_rows AS
SELECT m.id AS id, larkspire_fold(m.subject) AS subject,
       larkspire_fold(m.sender_name) AS sender_name,
       larkspire_fold(m.sender_email) AS sender_email,
       larkspire_fold(b.body_plain) AS body_plain,
       larkspire_fold(m.attachment_names) AS attachment_names,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'to' ORDER BY position) r) AS to_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'cc' ORDER BY position) r) AS cc_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'bcc' ORDER BY position) r) AS bcc_recipients
FROM messages m JOIN message_bodies b ON b.id = m.id;

INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain,
                          attachment_names, to_recipients, cc_recipients, bcc_recipients)
  SELECT * FROM messages_fts_rows;

-- The writer inserts the message row and its recipients first, the body last.
CREATE TRIGGER bodies_fts_insert AFTER INSERT ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients)
  SELECT * FROM messages_fts_rows WHERE id = new.id;
END;
-- Before the delete, while the body and the recipients (removed by cascade) still exist.
CREATE TRIGGER messages_fts_delete BEFORE DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients)
  SELECT 'delete', * FROM messages_fts_rows WHERE id = old.id;
END;
)sql";

// Search by size, and the text found inside attachments: extracted after the message is
// archived, kept beside the body (and indexed with it, in attachment_text) and recorded per
// file by its outcome (NULL while waiting). The index gains the column and is built anew;
// the view gains it too, and an update of the text replaces the message's entry.
constexpr std::string_view kVersion4 = R"sql(
ALTER TABLE messages ADD COLUMN size_bytes INTEGER NOT NULL DEFAULT 0;
UPDATE messages SET size_bytes =
  length(CAST(subject AS BLOB))
  + (SELECT length(CAST(b.body_plain AS BLOB)) + length(CAST(b.body_html AS BLOB))
     FROM message_bodies b WHERE b.id = messages.id)
  + (SELECT coalesce(sum(a.size_bytes), 0) FROM attachments a WHERE a.message_rowid = messages.id);
CREATE INDEX messages_by_size ON messages (size_bytes);

ALTER TABLE message_bodies ADD COLUMN attachment_text TEXT NOT NULL DEFAULT '';
ALTER TABLE attachments ADD COLUMN text_outcome TEXT;
CREATE INDEX attachments_waiting ON attachments (id) WHERE text_outcome IS NULL;

DROP TRIGGER bodies_fts_insert;
DROP TRIGGER messages_fts_delete;
DROP VIEW messages_fts_rows;
DROP TABLE messages_fts;

CREATE VIRTUAL TABLE messages_fts USING fts5 (
  subject, sender_name, sender_email, body_plain, attachment_names,
  to_recipients, cc_recipients, bcc_recipients, attachment_text,
  content = '', tokenize = 'unicode61 remove_diacritics 2'
);

CREATE VIEW messages_fts_rows AS
SELECT m.id AS id, larkspire_fold(m.subject) AS subject,
       larkspire_fold(m.sender_name) AS sender_name,
       larkspire_fold(m.sender_email) AS sender_email,
       larkspire_fold(b.body_plain) AS body_plain,
       larkspire_fold(m.attachment_names) AS attachment_names,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'to' ORDER BY position) r) AS to_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'cc' ORDER BY position) r) AS cc_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'bcc' ORDER BY position) r) AS bcc_recipients,
       larkspire_fold(b.attachment_text) AS attachment_text
FROM messages m JOIN message_bodies b ON b.id = m.id;

INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain,
                          attachment_names, to_recipients, cc_recipients, bcc_recipients,
                          attachment_text)
  SELECT * FROM messages_fts_rows;

CREATE TRIGGER bodies_fts_insert AFTER INSERT ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients,
                            attachment_text)
  SELECT * FROM messages_fts_rows WHERE id = new.id;
END;
CREATE TRIGGER messages_fts_delete BEFORE DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients,
                            attachment_text)
  SELECT 'delete', * FROM messages_fts_rows WHERE id = old.id;
END;
-- The old entry goes before the text changes (the view still shows the old text), the new one
-- comes after.
CREATE TRIGGER bodies_fts_unindex BEFORE UPDATE OF attachment_text ON message_bodies BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients,
                            attachment_text)
  SELECT 'delete', * FROM messages_fts_rows WHERE id = old.id;
END;
CREATE TRIGGER bodies_fts_reindex AFTER UPDATE OF attachment_text ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain,
                            attachment_names, to_recipients, cc_recipients, bcc_recipients,
                            attachment_text)
  SELECT * FROM messages_fts_rows WHERE id = new.id;
END;
)sql";

// Originals and honest duplicates.
// - message_originals keeps the exact bytes of each message as it arrived, one zstd frame.
// - messages.content_hash (content_hash.h) identifies a message: a second copy adds a row to
//   message_locations, not a message; a different message that reuses a Message-ID is kept
//   under a key of its own. A NULL hash marks a message archived before originals were
//   kept: it has no original, and gets one (with its recipients) when it arrives again.
// - body_plain of new messages is stored as a zstd frame (BLOB); bodies archived before stay
//   TEXT. Read it through larkspire_text(), which gives the text either way; the index view
//   does. body_html stays empty for messages with an original: it is read from the original.
constexpr std::string_view kVersion5 = R"sql(
CREATE TABLE message_originals (
  id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  size INTEGER NOT NULL,  -- bytes before compression
  data BLOB NOT NULL
);

ALTER TABLE messages ADD COLUMN content_hash BLOB;
CREATE UNIQUE INDEX messages_by_content ON messages (content_hash);

-- Where each copy was seen: the source ("local", "imap", ...), its folder as the source
-- names it and the copy's id there (a file name, an IMAP "UIDVALIDITY/UID", a server id).
CREATE TABLE message_locations (
  message_rowid INTEGER NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  folder TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  PRIMARY KEY (message_rowid, source, folder, remote_id)
) WITHOUT ROWID;

DROP VIEW messages_fts_rows;
CREATE VIEW messages_fts_rows AS
SELECT m.id AS id, larkspire_fold(m.subject) AS subject,
       larkspire_fold(m.sender_name) AS sender_name,
       larkspire_fold(m.sender_email) AS sender_email,
       larkspire_fold(larkspire_text(b.body_plain)) AS body_plain,
       larkspire_fold(m.attachment_names) AS attachment_names,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'to' ORDER BY position) r) AS to_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'cc' ORDER BY position) r) AS cc_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'bcc' ORDER BY position) r) AS bcc_recipients,
       larkspire_fold(b.attachment_text) AS attachment_text
FROM messages m JOIN message_bodies b ON b.id = m.id;
)sql";

// Facts of a message as words of one more index column, facts: "all" for every message,
// "folder" and its folder, "attached" with attachments, each after U+E000 (a private-use
// character, which the index keeps inside words and the search box never passes on), so
// that no typed word is a fact. A search narrowed to a folder or to attachments then stays
// inside the index, and counting its matches needs no message rows.
constexpr std::string_view kVersion6 = R"sql(
DROP TRIGGER bodies_fts_insert;
DROP TRIGGER messages_fts_delete;
DROP TRIGGER bodies_fts_unindex;
DROP TRIGGER bodies_fts_reindex;
DROP TABLE messages_fts;

CREATE VIRTUAL TABLE messages_fts USING fts5 (
  subject, sender_name, sender_email, body_plain, attachment_names,
  to_recipients, cc_recipients, bcc_recipients, attachment_text, facts,
  content = '', tokenize = 'unicode61 remove_diacritics 2'
);

DROP VIEW messages_fts_rows;
CREATE VIEW messages_fts_rows AS
SELECT m.id AS id, larkspire_fold(m.subject) AS subject,
       larkspire_fold(m.sender_name) AS sender_name,
       larkspire_fold(m.sender_email) AS sender_email,
       larkspire_fold(larkspire_text(b.body_plain)) AS body_plain,
       larkspire_fold(m.attachment_names) AS attachment_names,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'to' ORDER BY position) r) AS to_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'cc' ORDER BY position) r) AS cc_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'bcc' ORDER BY position) r) AS bcc_recipients,
       larkspire_fold(b.attachment_text) AS attachment_text,
       char(57344) || 'all ' || char(57344) || 'folder' || m.folder ||
         CASE WHEN m.has_attachments <> 0 THEN ' ' || char(57344) || 'attached' ELSE '' END
         AS facts
FROM messages m JOIN message_bodies b ON b.id = m.id;

INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names,
                            to_recipients, cc_recipients, bcc_recipients, attachment_text, facts)
  SELECT * FROM messages_fts_rows;
-- One segment instead of the many a bulk insert leaves: searches read fewer pages.
INSERT INTO messages_fts (messages_fts) VALUES ('optimize');

CREATE TRIGGER bodies_fts_insert AFTER INSERT ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names,
                            to_recipients, cc_recipients, bcc_recipients, attachment_text, facts)
  SELECT * FROM messages_fts_rows WHERE id = new.id;
END;
CREATE TRIGGER messages_fts_delete BEFORE DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain, attachment_names,
                            to_recipients, cc_recipients, bcc_recipients, attachment_text, facts)
  SELECT 'delete', * FROM messages_fts_rows WHERE id = old.id;
END;
CREATE TRIGGER bodies_fts_unindex BEFORE UPDATE OF attachment_text ON message_bodies BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, subject, sender_name, sender_email, body_plain, attachment_names,
                            to_recipients, cc_recipients, bcc_recipients, attachment_text, facts)
  SELECT 'delete', * FROM messages_fts_rows WHERE id = old.id;
END;
CREATE TRIGGER bodies_fts_reindex AFTER UPDATE OF attachment_text ON message_bodies BEGIN
  INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, attachment_names,
                            to_recipients, cc_recipients, bcc_recipients, attachment_text, facts)
  SELECT * FROM messages_fts_rows WHERE id = new.id;
END;
)sql";

// Smaller originals and bodies.
// - compression_dictionaries: zstd dictionaries trained on the archive's own messages
//   (compression_dictionaries.h). An original records the one it was compressed with
//   (dictionary_id; NULL: none, as every original before). A dictionary once stored is
//   never changed or dropped: originals made with it could not be read any more.
// - A body marked against_original is a zstd frame compressed against the message's
//   original, which holds most of its text; bodies before stay as they are. The view
//   message_texts reads every form of them as text, and the index view reads through it.
constexpr std::string_view kVersion7 = R"sql(
CREATE TABLE compression_dictionaries (
  id INTEGER PRIMARY KEY,  -- the dictionary's own id, also written into each frame made with it
  generation INTEGER NOT NULL UNIQUE,  -- new originals use the newest
  data BLOB NOT NULL,
  sample_messages INTEGER NOT NULL,
  trained_at TEXT NOT NULL
);
CREATE TRIGGER compression_dictionaries_unchanged BEFORE UPDATE ON compression_dictionaries BEGIN
  SELECT RAISE(ABORT, 'a stored compression dictionary is never changed');
END;
CREATE TRIGGER compression_dictionaries_kept BEFORE DELETE ON compression_dictionaries BEGIN
  SELECT RAISE(ABORT, 'a stored compression dictionary is never dropped');
END;

ALTER TABLE message_originals ADD COLUMN dictionary_id INTEGER
  REFERENCES compression_dictionaries (id);
ALTER TABLE message_bodies ADD COLUMN against_original INTEGER NOT NULL DEFAULT 0;

CREATE VIEW message_texts AS
SELECT b.id AS id,
       larkspire_body(b.body_plain, b.against_original, o.data, o.dictionary_id) AS body_plain,
       larkspire_text(b.body_html) AS body_html, b.attachment_text AS attachment_text
FROM message_bodies b LEFT JOIN message_originals o ON o.id = b.id;

DROP VIEW messages_fts_rows;
CREATE VIEW messages_fts_rows AS
SELECT m.id AS id, larkspire_fold(m.subject) AS subject,
       larkspire_fold(m.sender_name) AS sender_name,
       larkspire_fold(m.sender_email) AS sender_email,
       larkspire_fold(b.body_plain) AS body_plain,
       larkspire_fold(m.attachment_names) AS attachment_names,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'to' ORDER BY position) r) AS to_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'cc' ORDER BY position) r) AS cc_recipients,
       (SELECT larkspire_fold(coalesce(group_concat(r.name || ' ' || r.email, ' '), ''))
        FROM (SELECT name, email FROM message_recipients
              WHERE message_rowid = m.id AND kind = 'bcc' ORDER BY position) r) AS bcc_recipients,
       larkspire_fold(b.attachment_text) AS attachment_text,
       char(57344) || 'all ' || char(57344) || 'folder' || m.folder ||
         CASE WHEN m.has_attachments <> 0 THEN ' ' || char(57344) || 'attached' ELSE '' END
         AS facts
FROM messages m JOIN message_texts b ON b.id = m.id;
)sql";

// The writer indexes each new message itself (index_entry.h), with texts folded while the
// message was parsed, instead of a trigger reading them back through messages_fts_rows: that
// unpacked the original and the body just compressed, and gathered the recipients again.
// The view stays what the index holds: deleting a message, and its attachment text
// changing, take the entry out through it.
constexpr std::string_view kVersion8 = R"sql(
DROP TRIGGER bodies_fts_insert;
)sql";

constexpr std::array<std::string_view, 8> kSteps = {kVersion1, kVersion2, kVersion3,
                                                   kVersion4, kVersion5, kVersion6,
                                                   kVersion7, kVersion8};

}  // namespace

void migrate(Database& db) {
  // All steps in one transaction: an upgrade that fails at any step leaves the archive as
  // the previous release wrote it.
  in_transaction(db, [&] {
    // Read and let go: a statement still on its row would lock the tables a step drops.
    const auto current = [&] {
      auto version = db.prepare("PRAGMA user_version");
      version.step();
      return version.integer(0);
    }();
    for (auto step = current; step < static_cast<std::int64_t>(kSteps.size()); ++step) {
      db.exec(kSteps[step]);
    }
    if (current < static_cast<std::int64_t>(kSteps.size())) {
      db.exec("PRAGMA user_version = " + std::to_string(kSteps.size()));
    }
  });
}

}  // namespace larkspire::sidecar
