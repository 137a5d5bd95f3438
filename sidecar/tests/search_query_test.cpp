// The search language over a small archive: each query against the messages it must find.

#include "archive/search_query.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "api_process.h"
#include "archive/archive.h"
#include "archive/archive_queries.h"
#include "archive/index_words.h"
#include "attachment_files.h"
#include "extract/text_worker.h"
#include "ingest/import_mailbox.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Takes the parts in the order they have in a message, sender first, and hands them to
// message_text, which always writes the same To line.
std::string message(const std::string& id, const std::string& from, const std::string& subject,
                    const std::string& date, const std::string& body) {
  return message_text(id, subject, date, body, from);
}

// One attachment for with_attachments. Name and type are put into the part's headers unescaped;
// the bytes may be anything, since they are encoded.
struct File {
  std::string name;
  std::string type;
  std::string bytes;
};

// A message with attachments, each in base64.
std::string with_attachments(const std::string& id, const std::string& subject,
                             const std::string& date, const std::vector<File>& files) {
  std::string text = "From: Dana <dana@files.net>\nSubject: " + subject + "\nDate: " + date +
                     "\nMessage-ID: <" + id +
                     ">\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                     "--b\nContent-Type: text/plain\n\nSee the files.\n";
  for (const auto& f : files) {
    // The encoded text is a new allocation that belongs to the caller. It is copied into the
    // message before g_free releases it.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(f.bytes.data()), f.bytes.size());
    text += "--b\nContent-Type: " + f.type +
            "\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" +
            f.name + "\"\n\n" + encoded + "\n";
    g_free(encoded);
  }
  return text + "--b--\n";
}

// One archive of ten messages, built once for the whole suite because the import and text
// extraction are too much to repeat for each test. The tests share it and only query it; each
// opens its own connection. A test that changes the time zone has to set it back to UTC, since the
// day queries of the others count on that.
class SearchQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    root_ = new TempDir();
    const fs::path mail = root_->path() / "mail";
    // Writes into the top-level Maildir, which is the inbox. The file names are mere numbers;
    // tests know messages by their Message-ID.
    const auto put = [&](const std::string& name, const std::string& text) {
      write_text(mail / "cur" / name, text);
    };
    put("1", message("m1", "Carla Smith <carla@acme.org>", "Quarterly report",
                     "Tue, 02 Jan 2024 10:00:00 +0000",
                     "The quarterly numbers are in. Meeting at 10:30 in room 4."));
    put("2", message("m2", "Bob Stone <bob@example.org>", "Re: quarterly report",
                     "Mon, 15 Jan 2024 10:00:00 +0000",
                     "Looks good, see http://intranet.example.org/q1 for details."));
    // NEAR and AND stand here in capitals as ordinary words, so that a query such as "NEAR(the
    // office)" can be shown to search for text and not to act as an index operator.
    put("3", message("m3", "Carla Smith <carla@acme.org>", "Lunch",
                     "Thu, 01 Feb 2024 12:00:00 +0000", "Lunch on Friday, NEAR the office AND the park?"));
    std::string sent = message("m4", "Me <me@example.com>", "Invoice 4711",
                               "Sat, 10 Feb 2024 09:00:00 +0000", "Please pay the invoice.");
    // message_text has a fixed recipient, so its line, 19 characters long, is swapped for a To and
    // a Cc. This makes m4 the one message that to:carla and cc:bob can find.
    sent.replace(sent.find("To: you@example.com"), 19,
                 "To: Carla Smith <carla@acme.org>\nCc: Bob Stone <bob@example.org>");
    write_text(mail / ".Sent" / "cur" / "4", sent);
    // The sender carries vowel marks and the body a stretched word. The queries are typed without
    // the marks, and one ends in a different form of the last letter, so they match only if both
    // sides are folded alike.
    put("5", message("m5", "مُحَمَّد <m@example.com>", "تقرير", "Tue, 20 Feb 2024 09:00:00 +0000",
                     "كتـــاب أحمد في المستشفى"));
    // The 200 KiB file makes this the one message over 100K, for larger: and smaller:. Its type
    // has no text to extract, while the PDF and the DOCX each hold words found nowhere else in the
    // archive.
    put("6", with_attachments(
                 "m6", "Files", "Fri, 01 Mar 2024 09:00:00 +0000",
                 {{"scan-2024.bin", "application/octet-stream", std::string(200 * 1024, 'z')},
                  {"taxes.pdf", "application/pdf", pdf_with_text("Tax number DE811569869")},
                  {"notes.docx",
                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                   docx_with({"Minutes with sentineldocx inside"})}}));
    // Sent half an hour before midnight UTC, so that its day depends on the time zone.
    put("7", message("m7", "Erin <erin@example.org>", "Budget draft",
                     "Tue, 05 Mar 2024 23:30:00 +0000", "The budget for the budgeting team."));
    // The body contains the names of two operators, which must be found as plain words when no
    // colon follows.
    put("8", message("m8", "Frank <frank@example.org>", "Column words",
                     "Wed, 06 Mar 2024 09:00:00 +0000", "A body that says subject and from."));
    // Long enough that the preview around a match differs from the list preview, which starts at
    // the beginning of the body.
    put("9", message("m9", "Gina <gina@example.org>", "Travel plans",
                     "Sun, 10 Mar 2024 09:00:00 +0000",
                     "Some words come first here, and then: the flight to Paris leaves on Monday "
                     "morning, so pack the night before and remember the passport and tickets."));
    put("10", message("m10", "Hugo <hugo@example.org>", "Weekly", "Mon, 11 Mar 2024 09:00:00 +0000",
                      "Nothing to report this week."));
    paths_ = new ArchivePaths{(root_->path() / "data").string(),
                              (root_->path() / "data/archive.sqlite3").string(),
                              (root_->path() / "data/attachments").string()};
    ASSERT_TRUE(prepare_archive(*paths_).has_value());
    // Order matters here: the archive must exist before the import, and the import must have
    // stored the attachments before their text can be extracted.
    const auto imported = import_mailbox(*paths_, mail.string(), {});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    ASSERT_EQ(imported->imported, 10u);
    // The text inside the attachments, as the server's background worker reads it.
    const extract::Extractor extractor{API_EXE};
    // The PDF is read only where its sandbox works on this machine. Expectations that rest on the
    // PDF's text check this flag.
    pdf_sandbox_ = extract::pdf_sandbox_works(extractor);
    auto db = open_archive(*paths_);
    ASSERT_TRUE(db.has_value());
    const auto pass = extract::extract_waiting(*db, *paths_, extractor, pdf_sandbox_);
    // Counts the attachments that were settled, including the binary file that ends as
    // unsupported. Without the sandbox the PDF is left waiting, which makes two.
    EXPECT_EQ(pass.done, pdf_sandbox_ ? 3u : 2u);
  }
  static void TearDownTestSuite() {
    delete paths_;
    delete root_;
  }

  // As the server searches: prefixes name the index's words, unless `prefixes_as_typed`
  // (as an export searches).
  static json search(std::string_view text, int limit = 100, DbFilter filter = DbFilter::all,
                     bool prefixes_as_typed = false) {
    auto db = open_archive(*paths_);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(db.has_value());
    // With the index's words at hand, search_sql can turn a prefix into the words it stands for;
    // without them the prefix goes into the query as typed.
    const auto sql =
        prefixes_as_typed ? search_sql(text, filter) : search_sql(text, filter, index_words(*db));
    return json::parse(search_json(*db, sql, limit));
  }

  // Keeps the order of the answer, so comparing the list checks the sorting as well as the
  // matches.
  static std::vector<std::string> ids(std::string_view text, DbFilter filter = DbFilter::all,
                                      bool prefixes_as_typed = false) {
    std::vector<std::string> out;
    const auto answer = search(text, 100, filter, prefixes_as_typed);
    for (const auto& row : answer.at("results")) {
      out.push_back(row.at("message_id"));
    }
    return out;
  }

  static inline TempDir* root_ = nullptr;
  static inline bool pdf_sandbox_ = false;
  static inline ArchivePaths* paths_ = nullptr;
};

using Ids = std::vector<std::string>;
// Newest first. m4 is missing as the only message with the word "invoice"; a query made only of a
// negation must still find all the rest.
const Ids kAllButFour = {"m10", "m9", "m8", "m7", "m6", "m5", "m3", "m2", "m1"};

TEST_F(SearchQuery, EachQueryFindsExactlyItsMessages) {
  const std::string long_word(10000, 'a');
  // A thousand groups that are never closed: the parser must neither fail nor run out of stack,
  // and the word behind them must still be searched.
  const std::string parens(1000, '(');
  // Lists are newest first, so "quarterly" gives m2 of 15 January before m1 of 2 January. "quart*"
  // finds both, but "qu*", with two letters, finds none. after: includes its own day, as m8 of 6
  // March shows, while before: leaves it out: m3 of 1 February is not before:2024-02-01.
  const std::vector<std::pair<std::string, Ids>> cases = {
      // Words, phrases, prefixes, negation, OR and groups.
      {"quarterly", {"m2", "m1"}},
      {"QUARTERLY Report", {"m2", "m1"}},
      {"quart*", {"m2", "m1"}},
      {"quart", {}},
      {"qu*", {}},
      {"QUART*", {"m2", "m1"}},
      {"from:car*", {"m3", "m1"}},
      {"-quart* carla", {"m4", "m3"}},
      {"carl* OR lunc*", {"m4", "m3", "m1"}},
      {"zzyzx*", {}},
      {"\uE000all", {}},
      {"\uE000folderinbox -quarterly", {}},
      {"all", {}},
      {"budget*", {"m7"}},
      {"\"quarterly report\"", {"m2", "m1"}},
      {"\"report quarterly\"", {}},
      {"quarterly -re", {"m1"}},
      {"quarterly NOT re", {"m1"}},
      {"-invoice", kAllButFour},
      {"NOT invoice", kAllButFour},
      {"lunch OR invoice", {"m4", "m3"}},
      {"(lunch OR invoice) carla", {"m4", "m3"}},
      {"quarterly (lunch OR meeting)", {"m1"}},
      {"-(quarterly OR lunch) carla", {"m4"}},
      // Operators.
      {"from:carla", {"m3", "m1"}},
      {"FROM:Carla", {"m3", "m1"}},
      {"from:@acme.org", {"m3", "m1"}},
      {"from:\"carla smith\"", {"m3", "m1"}},
      {"from:carla -subject:lunch", {"m1"}},
      {"to:carla", {"m4"}},
      {"to:@acme.org", {"m4"}},
      {"cc:bob", {"m4"}},
      {"to:bob", {}},
      {"subject:lunch", {"m3"}},
      {"subject:friday", {}},
      {"body:friday", {"m3"}},
      {"filename:scan-2024.bin", {"m6"}},
      {"filename:notes.docx", {"m6"}},
      {"has:attachment", {"m6"}},
      // Words inside attachments, anywhere or with attachment:.
      {"sentineldocx", {"m6"}},
      {"attachment:sentineldocx", {"m6"}},
      {"attachment:minutes -subject:lunch", {"m6"}},
      {"subject:sentineldocx", {}},
      {"DE811569869", pdf_sandbox_ ? Ids{"m6"} : Ids{}},
      {"attachment:\"tax number\"", pdf_sandbox_ ? Ids{"m6"} : Ids{}},
      {"attachment:files", {}},
      {"-has:attachment from:carla", {"m3", "m1"}},
      {"in:sent", {"m4"}},
      {"folder:sent invoice", {"m4"}},
      {"folder:inbox invoice", {}},
      {"before:2024-02-01", {"m2", "m1"}},
      {"after:2024-03-06", {"m10", "m9", "m8"}},
      {"date:2024-02-01..2024-02-11", {"m4", "m3"}},
      {"date:2024-03-05", {"m7"}},
      {"date:2024-01", {"m2", "m1"}},
      {"date:..2024-01-03", {"m1"}},
      {"larger:100K", {"m6"}},
      {"smaller:100k from:carla", {"m3", "m1"}},
      {"quarterly OR has:attachment", {"m6", "m2", "m1"}},
      {"has:attachment OR before:2024-01-10", {"m6", "m1"}},
      // Colons that are no operator stay text; addresses and links match as written.
      {"10:30", {"m1"}},
      {"http://intranet.example.org/q1", {"m2"}},
      {"carla@acme.org", {"m4", "m3", "m1"}},
      {"before:someday", {}},
      {"sort:relevance", {}},
      // Arabic, folded like the index.
      {"محمد", {"m5"}},
      {"أحمد", {"m5"}},
      {"المستشفي", {"m5"}},
      // Hostile input: nothing fails, nothing matches everything.
      {"\"unbalanced", {}},
      {"\"quarterly", {"m2", "m1"}},
      {"NOT", {}},
      {"-", {}},
      {":", {}},
      {"from:", {}},
      {"from: carla", {"m4", "m3", "m1"}},
      {"OR", {}},
      {"AND", {}},
      {"OR NOT", {}},
      {"NEAR(the office)", {"m3"}},
      {"NEAR", {"m3"}},
      {"subject", {"m8"}},
      {"{subject}:lunch", {}},
      {"subject:", {}},
      {"*", {}},
      {"\"\"", {}},
      {")(", {}},
      {"quarterly)", {"m2", "m1"}},
      {"((quarterly", {"m2", "m1"}},
      {parens + "lunch", {"m3"}},
      {long_word, {}},
      {"\x01quarterly\x7f\x1b", {"m2", "m1"}},
      {"\xff\xfe", {}},
      {"larger:", {}},
      {"date:..", {}},
      {"date:2024-02-30", {}},
  };
  // Both ways of handling prefixes must give the same messages in the same order, so each query
  // runs twice.
  for (const bool prefixes_as_typed : {false, true}) {
    for (const auto& [query, expected] : cases) {
      EXPECT_EQ(ids(query, DbFilter::all, prefixes_as_typed), expected)
          << query.substr(0, 80) << (prefixes_as_typed ? " (prefixes as typed)" : "");
    }
  }
}

TEST_F(SearchQuery, EachAttachmentHasItsOutcome) {
  auto db = open_archive(*paths_);
  ASSERT_TRUE(db.has_value());
  // text_outcome is null until an attachment has been dealt with; the query shows that as
  // "waiting".
  auto rows = db->prepare(
      "SELECT filename, coalesce(text_outcome, 'waiting') FROM attachments ORDER BY filename");
  std::vector<std::pair<std::string, std::string>> outcomes;
  while (rows.step()) outcomes.emplace_back(rows.text(0), rows.text(1));
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, std::string>>{
                          {"notes.docx", "done"},
                          {"scan-2024.bin", "unsupported"},
                          {"taxes.pdf", pdf_sandbox_ ? "done" : "waiting"}}));
}

// m4 is the only sent message. The filter has to hold for a word, for a lone negation and for a
// date without any words, since each of these would otherwise find inbox mail too or, for
// "invoice", the sent one.
TEST_F(SearchQuery, DbFilterNarrowsEveryForm) {
  EXPECT_EQ(ids("invoice", DbFilter::inbox), Ids{});
  EXPECT_EQ(ids("-quarterly", DbFilter::sent), Ids{"m4"});
  EXPECT_EQ(ids("before:2024-03-01", DbFilter::sent), Ids{"m4"});
}

TEST_F(SearchQuery, DaysAreTheUsersLocalDays) {
  // 23:30 UTC on the 5th is the morning of the 6th in Tokyo.
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // Tokyo is nine hours ahead: m7, sent at 23:30 UTC on the 5th, falls at 08:30 on the 6th, and m8
  // at 18:00 the same day. These are EXPECTs, so the time zone is set back even when one fails.
  EXPECT_EQ(ids("date:2024-03-06"), (Ids{"m8", "m7"}));
  EXPECT_EQ(ids("date:2024-03-05"), Ids{});
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST_F(SearchQuery, RelevanceTotalsAndPreviews) {
  // The reverse of the date order: m1 has the word in subject and body, m2 only in the subject.
  EXPECT_EQ(ids("quarterly sort:relevance"), (Ids{"m1", "m2"}));
  // The same order as the index's own bm25 with the same weights, also where the rank
  // leaves out the rarity of facts or of a single phrase.
  auto db = open_archive(*paths_);
  ASSERT_TRUE(db.has_value());
  for (const auto filter : {DbFilter::all, DbFilter::inbox}) {
    for (const char* query :
         {"quarterly", "report", "quarterly report", "lunch OR invoice OR carla", "carla -lunch",
          "has:attachment OR carla", "the"}) {
      const auto sql = search_sql(query, filter);
      ASSERT_TRUE(sql.has_value());
      // The ten weights follow the column order of messages_fts, from 8.0 for the subject to 0.0
      // for the facts, so a fact never adds to the rank. bm25 gives better matches lower values,
      // hence the ascending order; equal ranks put the higher id first, and the search must break
      // ties the same way.
      auto by_bm25 = db->prepare(
          "SELECT m.message_id " + sql->from_where +
          " ORDER BY bm25(messages_fts, 8.0, 3.0, 3.0, 1.0, 2.0, 2.0, 1.0, 1.0, 1.0, 0.0), "
          "m.id DESC");
      bind_params(by_bm25, sql->params);
      Ids expected;
      while (by_bm25.step()) expected.emplace_back(by_bm25.text(0));
      EXPECT_EQ(ids(std::string(query) + " sort:relevance", filter), expected) << query;
    }
  }

  // The limit cuts the rows but not the count: one row comes back while the total still says 2.
  const auto first = search("quarterly", 1);
  EXPECT_EQ(first.at("results").size(), 1u);
  EXPECT_EQ(first.at("total"), 2);
  EXPECT_EQ(first.at("total_is_estimate"), false);
  EXPECT_EQ(search("-invoice", 3).at("total"), 9);
  // An operator with nothing to apply to is an empty result, not an error and not the whole
  // archive.
  EXPECT_EQ(search("NOT").at("total"), 0);

  // The preview shows the text around the first match, cut at word boundaries.
  const auto paris = search("paris").at("results").at(0).at("body_plain").get<std::string>();
  EXPECT_EQ(paris, "…the flight to Paris leaves on Monday morning, so pack the night before and…");
  // The match now begins at "flight" and not at "Paris", so the excerpt starts further to the left
  // and ends sooner.
  EXPECT_EQ(search("\"flight to paris\"").at("results").at(0).at("body_plain"),
            "…and then: the flight to Paris leaves on Monday morning, so pack the night…");
  // A prefix is located in the text too. The excerpt reaches the end of the body, so no ellipsis
  // follows it.
  EXPECT_EQ(search("pass*").at("results").at(0).at("body_plain"),
            "…and remember the passport and tickets.");
  // A match outside the body keeps the message's own preview.
  EXPECT_EQ(search("subject:travel").at("results").at(0).at("body_plain"),
            "Some words come first here, and then: the flight to Paris leaves on Monday morning, so "
            "pack the night before and remember the passport and tickets.");
}

}  // namespace
}  // namespace larkspire::sidecar::testing

namespace larkspire::sidecar::testing {
namespace {

// An archive of generated messages, without originals: message i (from 1, in date order)
// has the subject that the SQL expression `subject` gives for i, and the body "words".
class GeneratedArchive : public ::testing::Test {
 protected:
  // The subject is pasted into the statement as SQL, so a fixed text needs its own quotes, as in
  // "'common'". Message i gets the id i << 20, which tests use to address a single row. The index
  // is filled last, from messages_fts_rows, after the messages and bodies it draws on.
  void generate(int count, const std::string& subject) {
    ASSERT_TRUE(prepare_archive(paths_).has_value());
    auto db = open_archive(paths_);
    ASSERT_TRUE(db.has_value());
    // The connection stays open for the whole test, so a test can also change rows through it.
    db_.emplace(std::move(*db));
    db_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO messages (id, message_id, folder, sender_name, sender_email, "
              "subject, date_received, has_attachments, preview, attachment_names) "
              "SELECT i << 20, 'n' || i, 'inbox', '', 'a@example.org', " +
              subject +
              ", '2024-01-01T00:00:00Z', 0, '', '' FROM n;"
              "INSERT INTO message_bodies (id, body_plain, body_html) "
              "SELECT id, 'words', '' FROM messages;"
              "INSERT INTO messages_fts (rowid, subject, sender_name, sender_email, body_plain, "
              "attachment_names, to_recipients, cc_recipients, bcc_recipients, attachment_text, "
              "facts) SELECT * FROM messages_fts_rows;");
  }

  nlohmann::json search(std::string_view text, int limit, DbFilter filter = DbFilter::all) {
    return nlohmann::json::parse(
        search_json(*db_, search_sql(text, filter, index_words(*db_)), limit));
  }

  // The order of these members counts: paths_ is built from root_, and db_ comes last so that it
  // is closed before the folder goes.
  TempDir root_;
  const ArchivePaths paths_{(root_.path() / "data").string(),
                            (root_.path() / "data/a.sqlite3").string(),
                            (root_.path() / "data/attachments").string()};
  std::optional<Database> db_;
};

// More matches than the count can go through in its time: it stops at a lower bound of at
// least the page (or counts them all), and never loses its search on the way.
TEST_F(GeneratedArchive, CountGoesOnOrStopsAtALowerBound) {
  generate(20000, "'common'");
  for (const auto filter : {DbFilter::all, DbFilter::inbox}) {
    const auto answer = search("common", 10, filter);
    EXPECT_EQ(answer.at("results").size(), 10u);
    // Whether the count finishes depends on the speed of the machine, so both outcomes are
    // accepted. An estimate must cover at least the 10 rows of the page and stay below the real
    // 20000.
    if (answer.at("total_is_estimate")) {
      EXPECT_GE(answer.at("total"), 10);
      EXPECT_LT(answer.at("total"), 20000);
    } else {
      EXPECT_EQ(answer.at("total"), 20000);
    }
  }
}

// A prefix of a few words searches for those words; one of many stays a prefix. Both find
// every message that has one of them.
TEST_F(GeneratedArchive, PrefixesOfFewWordsOrManyFindTheSame) {
  // Subjects run from preword0 to preword39. "preword1*" matches preword1 and preword10 to
  // preword19, which is 11; "preword3*" likewise gives 11. The negated query leaves 40 - 11 = 29,
  // as every body has "words".
  generate(40, "'preword' || (i - 1)");
  for (const auto& [query, matches] :
       std::vector<std::pair<std::string, int>>{{"preword*", 40},
                                                {"preword1*", 11},
                                                {"subject:preword3*", 11},
                                                {"-preword1* words", 29}}) {
    // A limit above the 40 messages puts every match on the page, so rows and total can be
    // compared with the same number.
    const auto answer = search(query, 100);
    EXPECT_EQ(answer.at("results").size(), static_cast<std::size_t>(matches)) << query;
    EXPECT_EQ(answer.at("total"), matches) << query;
  }
}

// A body that cannot be read back (a damaged frame) costs its row the match preview, not the
// search: the row keeps its list preview.
TEST_F(GeneratedArchive, ADamagedBodyKeepsItsListPreview) {
  generate(3, "'subject ' || i");
  // Only the stored body of message 2 is overwritten. The index is not filled again, so "words"
  // still finds all three messages, and the list preview gets a text of its own to tell it from a
  // match preview.
  db_->exec(
      "UPDATE messages SET preview = 'the list preview' WHERE id = 2 << 20;"
      "UPDATE message_bodies SET body_plain = x'28b52ffd2004' WHERE id = 2 << 20;");
  const auto rows = search("words", 10).at("results");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at(0).at("body_plain"), "words");
  // Message 2 is the middle row, and its neighbours must still get their match previews: the
  // failure stays within the one row.
  EXPECT_EQ(rows.at(1).at("body_plain"), "the list preview");
  EXPECT_EQ(rows.at(2).at("body_plain"), "words");
}

}  // namespace
}  // namespace larkspire::sidecar::testing
