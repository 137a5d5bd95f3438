// How originals and bodies are stored: a dictionary trained on the archive's own messages,
// bodies compressed against their original, and the forms archived before both, all read
// back exactly.

#include <gtest/gtest.h>

#include <random>

#include "api_process.h"
#include "archive/archive.h"
#include "archive/sqlite.h"
#include "archive/stored_values.h"
#include "archive/zstd_codec.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

// Messages of one mailbox: alike in their headers and words, different in every line.
std::vector<std::string> generated_messages(std::size_t count) {
  std::mt19937 rng(7);
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "lo", "mi", "ren", "tas", "vor", "el", "an", "pri", "sto"};
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (int s = 0; s < 2 + i % 3; ++s) word += syllables[rng() % 10];
    words.push_back(word);
  }
  std::vector<std::string> out;
  for (std::size_t n = 0; n < count; ++n) {
    std::string body;
    for (int w = 0; w < 60 + static_cast<int>(rng() % 200); ++w) {
      body += words[rng() % (1 + rng() % words.size())];
      body += w % 14 == 13 ? ".\n" : " ";
    }
    out.push_back(message_text("m" + std::to_string(n) + "@example.org",
                               "Weekly notes " + std::to_string(n),
                               "Mon, 05 Feb 2024 10:" + std::to_string(10 + n % 50) + ":00 +0000",
                               body, "Ann Example <ann" + std::to_string(n % 40) + "@example.com>"));
  }
  return out;
}

std::int64_t single(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.step()) << sql;
  const auto value = stmt.integer(0);
  stmt.reset();
  return value;
}

// Each form a body or an original can have been stored in, read through the same view
// (and the index built from it) as the same text.
TEST(StoredForms, EveryFormReadsBackAsItsText) {
  TempDir root;
  const ArchivePaths paths{(root.path() / "data").string(),
                           (root.path() / "data/archive.sqlite3").string(),
                           (root.path() / "data/attachments").string()};
  ASSERT_TRUE(prepare_archive(paths).has_value());
  auto db = open_archive(paths);
  ASSERT_TRUE(db.has_value());

  const auto samples = generated_messages(400);
  auto trained = ZstdDictionary::train(samples);
  ASSERT_TRUE(trained);
  auto dictionary = ZstdDictionary::load(*trained);
  ASSERT_TRUE(dictionary);
  auto add = db->prepare(
      "INSERT INTO compression_dictionaries (id, generation, data, sample_messages, trained_at) "
      "VALUES (?1, 1, ?2, 400, '2026-01-01T00:00:00Z')");
  add.bind(1, static_cast<std::int64_t>((*dictionary)->id())).bind_blob(2, (*dictionary)->bytes());
  add.step();
  add.reset();

  const std::string text = "Tuesday's agenda: the budget.\n";
  const std::string original = message_text("x@example.org", "Agenda", "Mon, 05 Feb 2024 10:00:00 +0000", text);
  struct Case {
    const char* name;
    bool with_original;
    const ZstdDictionary* dictionary;
    bool against_original;  // else a frame of its own, or (without an original) TEXT
  };
  const Case cases[] = {
      {"archived before originals were kept: TEXT", false, nullptr, false},
      {"body a frame of its own, original without a dictionary", true, nullptr, false},
      {"body against an original without a dictionary", true, nullptr, true},
      {"body against an original made with a dictionary", true, dictionary->get(), true},
  };
  auto message = db->prepare(
      "INSERT INTO messages (id, message_id, folder, sender_name, sender_email, subject, "
      "date_received, has_attachments, preview, attachment_names) "
      "VALUES (?1, ?2, 'inbox', 'Ann', 'ann@example.com', 'Agenda', '2024-02-05T10:00:00Z', 0, "
      "'', '')");
  auto keep = db->prepare(
      "INSERT INTO message_originals (id, size, data, dictionary_id) VALUES (?1, ?2, ?3, ?4)");
  auto body = db->prepare(
      "INSERT INTO message_bodies (id, body_plain, body_html, against_original) "
      "VALUES (?1, ?2, '', ?3)");
  for (std::int64_t id = 1; const auto& c : cases) {
    SCOPED_TRACE(c.name);
    message.bind(1, id).bind(2, "case" + std::to_string(id));
    message.step();
    message.reset();
    const std::string frame = zstd_compress(original, c.dictionary);
    if (c.with_original) {
      keep.bind(1, id).bind(2, static_cast<std::int64_t>(original.size())).bind_blob(3, frame);
      if (c.dictionary) {
        keep.bind(4, static_cast<std::int64_t>(c.dictionary->id()));
      } else {
        keep.bind_null(4);
      }
      keep.step();
      keep.reset();
    }
    const std::string stored = c.against_original ? zstd_compress_against(text, original)
                                                  : zstd_compress(text);
    body.bind(1, id).bind(3, static_cast<std::int64_t>(c.against_original ? 1 : 0));
    if (c.with_original) {
      body.bind_blob(2, stored);
    } else {
      body.bind(2, text);
    }
    body.step();
    body.reset();

    auto read = db->prepare(
        "SELECT t.body_plain, larkspire_original(o.data, o.dictionary_id) FROM message_texts t "
        "LEFT JOIN message_originals o ON o.id = t.id WHERE t.id = ?1");
    read.bind(1, id);
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.text(0), text);
    if (c.with_original) {
      EXPECT_EQ(read.blob(1), original);
    }
    read.reset();
    ++id;
  }
  // Indexed through the view, as the writer of an earlier release did.
  db->exec(
      "INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, "
      "attachment_names, to_recipients, cc_recipients, bcc_recipients, attachment_text, facts) "
      "SELECT * FROM messages_fts_rows");
  EXPECT_EQ(single(*db, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'budget'"), 4);
  // The index is given back exactly what it took: deleting every message leaves it sound.
  db->exec("DELETE FROM messages");
  EXPECT_EQ(single(*db, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'budget'"), 0);
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");

  // A frame is only read with the dictionary it was made with.
  const std::string with = zstd_compress(original, dictionary->get());
  EXPECT_FALSE(zstd_decompress(with).has_value());
  EXPECT_FALSE(zstd_decompress(zstd_compress(original), dictionary->get()).has_value());
  EXPECT_FALSE(zstd_decompress_against(zstd_compress_against(text, original), "other").has_value());
  EXPECT_FALSE(read_original(db->dictionaries(), with, 12345).has_value());
}

// The writer indexes a message with texts it made while parsing; deleting the message, and
// its attachment text changing, take the entry out with the texts the view messages_fts_rows
// reads from the stored rows. Both must agree to the last token and position.
TEST(StoredForms, TheWritersIndexEntriesAreWhatTheViewGives) {
  TempDir home;
  const auto mail = home.path() / "mail";
  // Harakat, tatweel and alef forms in every folded column; recipients with and without
  // names in each header.
  write_text(mail / "cur" / "arabic",
             "From: \xd9\x85\xd9\x8f\xd8\xad\xd9\x8e\xd9\x85\xd9\x8e\xd9\x91\xd8\xaf "
             "<m@example.com>\n"
             "To: \xd8\xa3\xd8\xad\xd9\x85\xd8\xaf <ahmad@example.com>, bare@example.com\n"
             "Cc: Carla Cc <carla@example.org>\nBcc: hidden@example.net\n"
             "Subject: \xd8\xa5\xd8\xac\xd8\xaa\xd9\x85\xd9\x80\xd8\xa7\xd8\xb9 "
             "meeting\nDate: Mon, 05 Feb 2024 10:00:00 +0000\nMessage-ID: <ar@example.com>\n"
             "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
             "\xd9\x85\xd9\x8f\xd8\xad\xd9\x8e\xd9\x85\xd9\x8e\xd9\x91\xd8\xaf "
             "\xd8\xa2\xd8\xaf\xd9\x85 \xd9\x85\xd9\x88\xd8\xb3\xd9\x89 "
             "the budget\n");
  write_text(mail / ".Sent" / "cur" / "files", message_with_attachments("files@example.com"));
  write_text(mail / "cur" / "empty",
             "From: nobody@example.com\nSubject: \nDate: Tue, 06 Feb 2024 09:00:00 +0000\n"
             "Message-ID: <empty@example.com>\n\n");
  const auto plain = generated_messages(30);
  for (std::size_t n = 0; n < plain.size(); ++n) {
    write_text(mail / "cur" / ("plain" + std::to_string(n)), plain[n]);
  }
  ASSERT_EQ(run_import(home.path(), mail).status, 0);

  auto db = Database::open((data_dir(home.path()) / "archive.sqlite3").string(), false);
  ASSERT_TRUE(db);
  ASSERT_EQ(single(*db, "SELECT count(*) FROM messages"), 33);
  EXPECT_EQ(single(*db, "SELECT count(*) FROM messages WHERE folder = 'sent'"), 1);
  const auto definition = [&] {
    auto stmt = db->prepare("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'");
    EXPECT_TRUE(stmt.step());
    std::string sql(stmt.text(0));
    stmt.reset();
    return sql;
  }();
  const std::string table = "CREATE VIRTUAL TABLE messages_fts";
  ASSERT_TRUE(definition.starts_with(table)) << definition;
  db->exec("CREATE VIRTUAL TABLE temp.from_view" + definition.substr(table.size()));
  db->exec(
      "INSERT INTO temp.from_view (rowid, subject, sender_name, sender_email, body_plain, "
      "attachment_names, to_recipients, cc_recipients, bcc_recipients, attachment_text, facts) "
      "SELECT * FROM messages_fts_rows");
  db->exec("CREATE VIRTUAL TABLE temp.stored_words USING fts5vocab(main, messages_fts, instance)");
  db->exec("CREATE VIRTUAL TABLE temp.view_words USING fts5vocab(temp, from_view, instance)");
  EXPECT_GT(single(*db, "SELECT count(*) FROM temp.stored_words"), 1000);
  EXPECT_EQ(single(*db, "SELECT count(*) FROM (SELECT * FROM temp.stored_words EXCEPT "
                        "SELECT * FROM temp.view_words)"),
            0);
  EXPECT_EQ(single(*db, "SELECT count(*) FROM (SELECT * FROM temp.view_words EXCEPT "
                        "SELECT * FROM temp.stored_words)"),
            0);
  // Folded words are found in each column they were written to.
  for (const char* query : {"subject : \"\xd8\xa7\xd8\xac\xd8\xaa\xd9\x85\xd8\xa7\xd8\xb9\"",
                            "sender_name : \"\xd9\x85\xd8\xad\xd9\x85\xd8\xaf\"",
                            "to_recipients : \"\xd8\xa7\xd8\xad\xd9\x85\xd8\xaf\"",
                            "cc_recipients : carla", "bcc_recipients : hidden",
                            "attachment_names : page", "facts : \"\xee\x80\x80" "foldersent\""}) {
    EXPECT_EQ(single(*db, std::string("SELECT count(*) FROM messages_fts WHERE messages_fts "
                                      "MATCH '") + query + "'"),
              1)
        << query;
  }

  db->exec("DELETE FROM messages");
  EXPECT_EQ(single(*db, "SELECT count(*) FROM temp.stored_words"), 0);
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");
}

// An import large enough trains a dictionary on the messages (beside the writer, which
// goes on storing messages without one meanwhile); the ones stored before it stay without
// one, a later import uses it, and every original comes back byte for byte, also to the
// export.
TEST(StoredForms, AnImportTrainsADictionaryAndKeepsEveryOriginalExact) {
  TempDir home;
  const auto messages = generated_messages(1800);
  for (std::size_t n = 0; n < messages.size(); ++n) {
    const auto folder = n < 1600 ? "mail" : "later";
    write_text(home.path() / folder / "cur" / std::to_string(n), messages[n]);
  }
  ASSERT_EQ(run_import(home.path(), home.path() / "mail").status, 0);
  ASSERT_EQ(run_import(home.path(), home.path() / "later").status, 0);

  auto db = Database::open((data_dir(home.path()) / "archive.sqlite3").string(), false);
  ASSERT_TRUE(db);
  EXPECT_EQ(single(*db, "SELECT count(*) FROM compression_dictionaries"), 1);
  const auto with_dictionary =
      single(*db, "SELECT count(*) FROM message_originals WHERE dictionary_id IS NOT NULL");
  EXPECT_GE(with_dictionary, 200);
  EXPECT_LE(with_dictionary, 800);
  auto originals = db->prepare(
      "SELECT l.remote_id, larkspire_original(o.data, o.dictionary_id), t.body_plain "
      "FROM message_originals o JOIN message_locations l ON l.message_rowid = o.id "
      "JOIN message_texts t ON t.id = o.id");
  std::size_t read = 0;
  while (originals.step()) {
    const auto& text = messages.at(std::stoul(std::string(originals.text(0))));
    ASSERT_EQ(originals.blob(1), text);
    ASSERT_EQ(originals.text(2), text.substr(text.find("\n\n") + 2));
    ++read;
  }
  originals.reset();
  EXPECT_EQ(read, 1800u);
  EXPECT_EQ(single(*db, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                        "'subject : \"notes\" AND subject : \"1799\"'"),
            1);

  // Stored dictionaries stay as they are.
  EXPECT_THROW(db->exec("UPDATE compression_dictionaries SET data = x'00'"), SqliteError);
  EXPECT_THROW(db->exec("DELETE FROM compression_dictionaries"), SqliteError);

  const auto mbox = home.path() / "all.mbox";
  Child exported({API_EXE, "export", "--mbox", mbox.string()},
                 child_environment(api_environment(home.path())));
  EXPECT_TRUE(exported.wait_for_output("exported 1800 messages"));
  EXPECT_EQ(exported.wait().status, 0);
  const auto written = read_file(mbox);
  for (const auto& text : {messages.front(), messages.back()}) {
    EXPECT_NE(written.find(text.substr(text.find("\n\n"))), std::string::npos);
  }
}

}  // namespace
}  // namespace larkspire::sidecar::testing
