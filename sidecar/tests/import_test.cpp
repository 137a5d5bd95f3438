// `api import` on mailboxes the tests write: MIME decoding, mbox splitting, folders,
// malformed messages, idempotent re-import and an import killed halfway.

#include <gtest/gtest.h>

#include "api_process.h"
#include "archive/sqlite.h"
#include "archive/zstd_codec.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using nlohmann::json;

// Asks with `db=all`, so the folder of the message does not matter. The id is percent-encoded
// because keys contain `@` and, for a second message under the same Message-ID, `#`, which would
// otherwise end the URL path. Without a response the result is a null json, and a later `at` on it
// throws and fails the test.
json email(ApiProcess& api, const std::string& id) {
  auto res = api.client().Get("/api/email/" + httplib::detail::encode_query_param(id) + "?db=all");
  EXPECT_TRUE(res && res->status == 200) << id;
  return res ? json::parse(res->body) : json();
}

// The limit is far above what the callers' mailboxes hold, so the size of the result can be
// compared with the number of archived messages.
json recent(ApiProcess& api, const std::string& db) {
  auto res = api.client().Get("/api/recent?limit=10000&db=" + db);
  EXPECT_TRUE(res && res->status == 200);
  return res ? json::parse(res->body).at("results") : json::array();
}

std::vector<std::string> filenames(const json& detail) {
  std::vector<std::string> out;
  for (const auto& item : detail.at("attachments_list")) out.push_back(item.at("filename"));
  return out;
}

// Leaves the header block open: `extra` has to bring the remaining headers, the blank line that
// ends them and the body.
std::string headers(const std::string& id, const std::string& extra,
                    const std::string& from = "Ann <ann@example.com>") {
  return "From: " + from + "\nDate: Mon, 05 Feb 2024 10:00:00 +0000\nMessage-ID: <" + id +
         ">\nMIME-Version: 1.0\n" + extra;
}

TEST(Import, DecodesHeadersCharsetsEncodingsAndParts) {
  TempDir home;
  const auto mail = home.path() / "mail";
  // Two adjacent encoded words in different charsets and encodings have to be decoded separately
  // and then joined. In the body, `=` at the end of a line is a soft break, so `so=` and `ft`
  // become `soft`.
  write_text(mail / "cur" / "q", headers("q@x",
                                         "Subject: =?iso-8859-1?Q?Caf=E9?= =?UTF-8?B?4pyT?=\n"
                                         "Content-Type: text/plain; charset=utf-8\n"
                                         "Content-Transfer-Encoding: quoted-printable\n\n"
                                         "caf=C3=A9 and a so=\nft break\n",
                                         "=?UTF-8?B?2YXYrdmF2K8=?= <m@x>"));
  // Raw 8-bit bytes stand in the subject without any encoded word. The two accented letters have
  // the same byte values in ISO-8859-1 and windows-1256, so the expected subject does not tell
  // which one was applied. The body does depend on its declared charset: five bytes become five
  // Arabic letters.
  write_text(mail / "cur" / "w", headers("w@x",
                                         "Subject: Caf\xE9 cr\xE8me\n"
                                         "Content-Type: text/plain; charset=windows-1256\n"
                                         "Content-Transfer-Encoding: 8bit\n\n"
                                         "\xE3\xD1\xCD\xC8\xC7\n"));
  write_text(mail / "cur" / "b", headers("b@x",
                                         "Subject: base64\n"
                                         "Content-Type: text/plain; charset=utf-8\n"
                                         "Content-Transfer-Encoding: base64\n\n"
                                         "2YXYsdit2KjYpyB3b3JsZA==\n"));
  // With no plain part, `body_plain` is derived from the HTML: the style sheet is dropped, `&amp;`
  // becomes `&`, and the paragraphs are set apart by a blank line. The HTML itself is kept as
  // well.
  write_text(mail / "cur" / "h", headers("h@x",
                                         "Subject: html only\n"
                                         "Content-Type: text/html; charset=utf-8\n\n"
                                         "<html><head><style>p{}</style></head><body>"
                                         "<p>Hello &amp; welcome</p><p>World</p></body></html>\n"));
  // Each part tests one naming rule. The name split over `filename*0*` and `filename*1*` is joined
  // and decoded, with the charset given in the first piece only; a path is cut to its last
  // component; a repeated `a.txt` gets a number; and the forwarded message, which has no file
  // name, is named after its subject.
  write_text(mail / "cur" / "a",
             headers("a@x",
                     "Subject: names\nContent-Type: multipart/mixed; boundary=\"B\"\n\n"
                     "--B\nContent-Type: text/plain\n\nbody\n"
                     "--B\nContent-Type: application/pdf\nContent-Disposition: attachment;\n"
                     " filename*0*=UTF-8''r%C3%A9sum; filename*1*=%C3%A9.pdf\n\n%PDF\n"
                     "--B\nContent-Type: text/plain\nContent-Disposition: attachment; "
                     "filename=\"../../etc/passwd\"\n\nroot\n"
                     "--B\nContent-Type: text/plain\nContent-Disposition: attachment; "
                     "filename=\"a.txt\"\n\none\n"
                     "--B\nContent-Type: text/plain\nContent-Disposition: attachment; "
                     "filename=\"a.txt\"\n\ntwo\n"
                     "--B\nContent-Type: message/rfc822\n\n"
                     "From: inner@x\nSubject: Inner\nMessage-ID: <inner@x>\n\ninner body\n"
                     "--B--\n"));
  write_text(mail / "cur" / "n",
             "From: nobody@x\nSubject: no id\nDate: Mon, 05 Feb 2024 11:00:00 +0000\n\nplain\n");
  ASSERT_EQ(run_import(home.path(), mail).status, 0);
  // Importing the same files again makes the count of 6 below meaningful: a message that was not
  // recognised would show up twice.
  ASSERT_EQ(run_import(home.path(), mail).status, 0);

  ApiProcess api(home.path());
  auto q = email(api, "q@x");
  EXPECT_EQ(q.at("subject"), "Café✓");  // white space between encoded words goes
  EXPECT_EQ(q.at("sender_name"), "محمد");
  EXPECT_EQ(q.at("body_plain"), "café and a soft break\n");
  auto w = email(api, "w@x");
  EXPECT_EQ(w.at("subject"), "Café crème");
  EXPECT_EQ(w.at("body_plain"), "مرحبا\n");
  // The encoded text has no line end of its own, so none is expected here, unlike in the two
  // bodies above.
  EXPECT_EQ(email(api, "b@x").at("body_plain"), "مرحبا world");
  auto h = email(api, "h@x");
  EXPECT_EQ(h.at("body_plain"), "Hello & welcome\n\nWorld");
  EXPECT_NE(h.at("body_html").get<std::string>().find("<p>World</p>"), std::string::npos);

  auto a = email(api, "a@x");
  // The forwarded message is read in place too.
  EXPECT_EQ(a.at("body_plain"), "body\n\nFrom: inner@x\nSubject: Inner\n\ninner body");
  // Attachments come in the order of their parts, which is why index 4 below is the forwarded
  // message.
  EXPECT_EQ(filenames(a),
            (std::vector<std::string>{"résumé.pdf", "passwd", "a.txt", "a (2).txt", "Inner.eml"}));
  // The name shown is also the name on disk, including the number given to the second `a.txt`.
  for (const auto& item : a.at("attachments_list")) {
    const std::filesystem::path file = item.at("absolute_file_path").get<std::string>();
    EXPECT_EQ(file.filename(), item.at("filename").get<std::string>());
  }
  EXPECT_EQ(a.at("attachments_list")[4].at("content_type"), "message/rfc822");

  // The message without an id got a stable one: importing twice kept one copy.
  const auto all = recent(api, "all");
  // One row for each of the six files: q, w, b, h, a and n.
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(std::ranges::count_if(all, [](const json& r) { return r.at("subject") == "no id"; }),
            1);
}

TEST(Import, RecipientsAndTheSendersDateAreKeptAndSearchable) {
  TempDir home;
  const auto mail = home.path() / "mail";
  // The comma inside the quoted name must not split the address. The group `team:` yields its two
  // members without the group's name, and the empty group `undisclosed-recipients:;` yields
  // nobody, so Cc holds Pia alone.
  write_text(mail / ".Sent" / "cur" / "1",
             "From: Me <me@example.com>\n"
             "To: \"Haddad, Omar\" <omar@example.org>, =?UTF-8?B?2YXYrdmF2K8=?= <m@example.net>,\n"
             " team: kim@example.org, lea@example.org;\n"
             "Cc: undisclosed-recipients:;, Pia <pia@example.com>\n"
             "Bcc: boss@example.com\n"
             "Date: Mon, 05 Feb 2024 10:00:00 +0530\n"
             "Subject: plans\nMessage-ID: <r@x>\n\nbody\n");
  write_text(mail / "cur" / "2", "From: a@x\nSubject: nobody named\nMessage-ID: <n@x>\n\nbody\n");
  ASSERT_EQ(run_import(home.path(), mail).status, 0);

  ApiProcess api(home.path());
  const auto r = email(api, "r@x");
  // A recipient without a display name has an empty string as name, not null or a missing key.
  EXPECT_EQ(r.at("to"), json::parse(R"([{"name":"Haddad, Omar","email":"omar@example.org"},
    {"name":"محمد","email":"m@example.net"},{"name":"","email":"kim@example.org"},
    {"name":"","email":"lea@example.org"}])"));
  EXPECT_EQ(r.at("cc"), json::parse(R"([{"name":"Pia","email":"pia@example.com"}])"));
  EXPECT_EQ(r.at("bcc"), json::parse(R"([{"name":"","email":"boss@example.com"}])"));
  // The sender's own offset is kept in `date`, while `date_received` is in UTC: 10:00 at +05:30 is
  // 04:30Z.
  EXPECT_EQ(r.at("date"), "2024-02-05T10:00:00+05:30");
  EXPECT_EQ(r.at("date_received"), "2024-02-05T04:30:00Z");
  // Without a Date header the date is the received one, in UTC.
  const auto n = email(api, "n@x");
  EXPECT_EQ(n.at("to"), json::array());
  EXPECT_EQ(n.at("date"), n.at("date_received"));

  // Each recipient header is its own column of the index.
  auto db = Database::open((data_dir(home.path()) / "archive.sqlite3").string(), false);
  ASSERT_TRUE(db);
  // Gives the ids of the messages that match, or an empty string. An aggregate without GROUP BY
  // returns one row even when nothing matches, so a single step is enough; `group_concat` is then
  // NULL, which the test expects to read as empty text.
  auto hits = [&](const std::string& match) {
    auto stmt = db->prepare(
        "SELECT group_concat(m.message_id) FROM messages_fts f JOIN messages m ON m.id = f.rowid "
        "WHERE messages_fts MATCH ?1");
    stmt.bind(1, match);
    stmt.step();
    return std::string(stmt.text(0));
  };
  EXPECT_EQ(hits(R"(to_recipients : "omar")"), "r@x");
  EXPECT_EQ(hits(R"(to_recipients : "محمد")"), "r@x");
  EXPECT_EQ(hits(R"(cc_recipients : "pia")"), "r@x");
  EXPECT_EQ(hits(R"(bcc_recipients : "boss")"), "r@x");
  // Pia is named in Cc only, so a search restricted to the To column must miss her.
  EXPECT_EQ(hits(R"(to_recipients : "pia")"), "");
  // Three To addresses are at example.org, yet the message is one row of the index and its id
  // appears once.
  EXPECT_EQ(hits(R"(to_recipients : "example.org")"), "r@x");
  // FTS5 takes this insert as a command to check its index and stores no row.
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");
}

// Rows of a table of the archive below `home`, as text, one line per row.
std::vector<std::string> rows(const std::filesystem::path& home, const std::string& sql) {
  // Only the first column is read, so callers join several values with `||` in their query. A
  // failed open is recorded and gives an empty list, since the fatal gtest assertions cannot be
  // used in a function that returns a value.
  auto db = Database::open((data_dir(home) / "archive.sqlite3").string(), false);
  EXPECT_TRUE(db);
  std::vector<std::string> out;
  if (!db) return out;
  auto stmt = db->prepare(sql);
  while (stmt.step()) out.emplace_back(stmt.text(0));
  return out;
}

TEST(Import, DuplicatesAreDecidedByContentAndEveryCopyIsLocated) {
  TempDir home;
  const auto mail = home.path() / "mail";
  // Ends after the last header, so each use adds the blank line and a body.
  const std::string invite = "From: Ann <ann@example.com>\nTo: bob@example.org\n"
                             "Subject: Meeting\nDate: Mon, 05 Feb 2024 10:00:00 +0000\n"
                             "Message-ID: <invite@example.com>\n";
  write_text(mail / "cur" / "1:2,S", invite + "\nWe meet on Monday.\n");
  // The same Message-ID on an update with another body: a different message.
  write_text(mail / "cur" / "2:2,S", invite + "\nWe meet on Tuesday instead.\n");
  // A server's copy of the first: other transport headers, CRLF line ends, folded headers.
  write_text(mail / "cur" / "3:2,",
             "Received: from mx.example.org by imap.example.org; Mon, 05 Feb 2024 10:00:05 "
             "+0000\r\nX-Spam-Score: 0.1\r\nFrom: Ann <ann@example.com>\r\nTo:\r\n "
             "bob@example.org\r\nSubject: Meeting\r\nDate: Mon, 05 Feb 2024 10:00:00 +0000\r\n"
             "Message-ID: <invite@example.com>\r\n\r\nWe meet on Monday.\r\n");
  // Started as a child, not through `run_import`, so that the summary line can be awaited in its
  // output.
  Child first({API_EXE, "import", mail.string()}, child_environment(api_environment(home.path())));
  // Files 1 and 3 are the same message despite their different headers and line ends, and file 2
  // is another: 2 new, 1 already archived.
  EXPECT_TRUE(first.wait_for_output("3 messages: 2 new, 1 already archived, 0 malformed"));
  EXPECT_EQ(first.wait().status, 0);

  // The Monday text keeps the plain Message-ID; the Tuesday one gets `#` and the first 8 hex
  // digits of its own content hash, which the inner query reads back because the test does not
  // know it. Sorting puts Monday first, as a space comes before `#`. The inner `at(0)` throws if
  // no such key was stored.
  EXPECT_EQ(rows(home.path(), "SELECT m.message_id || ' ' || b.body_plain "
                              "FROM messages m JOIN message_texts b ON b.id = m.id ORDER BY 1"),
            (std::vector<std::string>{"invite@example.com We meet on Monday.\n",
                                      "invite@example.com#" +
                                          rows(home.path(),
                                               "SELECT substr(lower(hex(content_hash)), 1, 8) "
                                               "FROM messages WHERE message_id LIKE '%#%'")
                                              .at(0) +
                                          " We meet on Tuesday instead.\n"}));
  // Locations hold the folder as a normalised path, so the expected text has to be built the same
  // way.
  const std::string folder = (mail).lexically_normal().string();
  // The remote id is the file name without its Maildir flags: `1:2,S` gives 1 and `3:2,` gives 3.
  // Tuesday's file is left out because its key carries the suffix.
  EXPECT_EQ(rows(home.path(),
                 "SELECT m.message_id || ' ' || l.source || ' ' || l.folder || ' ' || l.remote_id "
                 "FROM message_locations l JOIN messages m ON m.id = l.message_rowid "
                 "WHERE m.message_id = 'invite@example.com' ORDER BY l.remote_id"),
            (std::vector<std::string>{"invite@example.com local " + folder + " 1",
                                      "invite@example.com local " + folder + " 3"}));

  // Both are shown, each under its own key; the second copy changed nothing.
  ApiProcess api(home.path());
  const auto list = recent(api, "all");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].at("message_id"), list[1].at("message_id"));
  // One of the two keys contains `#`, so both have to be usable in a URL whichever comes second in
  // the list.
  EXPECT_EQ(email(api, list[1].at("message_id")).at("subject"), "Meeting");
}

TEST(Import, OneMessageFromAMaildirAndAnMboxIsOneRowWithTwoLocationsAndItsExactBytes) {
  TempDir home;
  const std::string text =
      message_text("both@x", "Twice", "Mon, 05 Feb 2024 10:00:00 +0100", "From the start.\nEnd.");
  write_text(home.path() / "mail" / "cur" / "1", text);
  std::string quoted = text;
  // The 16 characters replaced are the line feed and `From the start.`, so the only change is the
  // `>` that an mbox puts before a body line starting with `From `.
  quoted.replace(quoted.find("\nFrom the start."), 16, "\n>From the start.");
  // The separator line takes 46 bytes with its line feed, so the message starts at offset 46. The
  // newline added at the end belongs to the mbox and must not become part of the stored original.
  write_text(home.path() / "Inbox.mbox",
             "From ann@example.com Mon Feb  5 09:00:00 2024\n" + quoted + "\n");
  ASSERT_EQ(run_import(home.path(), home.path() / "Inbox.mbox").status, 0);
  Child second({API_EXE, "import", (home.path() / "mail").string()},
               child_environment(api_environment(home.path())));
  // The mbox went in first, so the Maildir file has to be recognised as the same message although
  // the mbox held it in quoted form.
  EXPECT_TRUE(second.wait_for_output("1 message: 0 new, 1 already archived"));
  second.wait();

  EXPECT_EQ(rows(home.path(), "SELECT count(*) FROM messages"), std::vector<std::string>{"1"});
  // A Maildir message is located by its file name, an mbox message by the byte offset at which it
  // starts.
  EXPECT_EQ(rows(home.path(), "SELECT source || ' ' || remote_id FROM message_locations "
                              "ORDER BY remote_id"),
            (std::vector<std::string>{"local 1", "local byte 46"}));
  // The original is the message the mbox held, its quoting undone.
  auto db = Database::open((data_dir(home.path()) / "archive.sqlite3").string(), false);
  auto original = db->prepare("SELECT size, data FROM message_originals");
  ASSERT_TRUE(original.step());
  // The size column records the uncompressed length, while `data` holds the zstd-compressed bytes.
  // A failed decompression becomes an empty string and so a mismatch on the next check.
  EXPECT_EQ(original.integer(0), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(zstd_decompress(original.blob(1)).value_or(""), text);
}

TEST(Import, MboxSplitsOnlyAtRealSeparatorsAndUnquotesFromLines) {
  TempDir home;
  const auto mbox = home.path() / "Sent.mbox";
  // Three lines here are separators. `From here on` does not follow a blank line, and `From the
  // desk of Bob` does but has no sender and date after it. Unquoting removes one `>` only, so
  // `>>From` becomes `>From`.
  write_text(mbox,
             "From alice@example.com Mon Jan  1 10:00:00 2024\n"
             "Subject: one\nMessage-ID: <m1@x>\n\n"
             "Hello\n"
             "From here on, a line of the body.\n"
             "\n"
             "From the desk of Bob, after a blank line.\n"
             ">From quoted\n"
             ">>From twice quoted\n"
             "\n"
             "From bob@example.com Tue Jan  2 10:00:00 2024\n"
             "Subject: two\nMessage-ID: <m2@x>\n\n"
             "Second\n"
             "\n"
             "From MAILER-DAEMON Wed Jan  3 10:00:00 2024\n"
             "Subject: three\n\n"
             "Third, no Date header\n");
  const auto result = run_import(home.path(), mbox);
  ASSERT_EQ(result.status, 0) << result.stderr_text;

  ApiProcess api(home.path());
  // The name of the mbox file, `Sent.mbox`, decides the folder that its messages are listed under.
  const auto sent = recent(api, "sent");
  ASSERT_EQ(sent.size(), 3u);
  // The newest message comes first. The third has no Date header and takes the date of its
  // separator, 3 January, which puts it ahead of the other two.
  EXPECT_EQ(sent[0].at("subject"), "three");
  EXPECT_EQ(sent[0].at("date_received"), "2024-01-03T10:00:00Z");
  EXPECT_EQ(email(api, "m1@x").at("body_plain"),
            "Hello\nFrom here on, a line of the body.\n\nFrom the desk of Bob, after a blank "
            "line.\nFrom quoted\n>From twice quoted\n");
  // The blank line before the next separator belongs to the mbox format, so the body ends after
  // one line feed.
  EXPECT_EQ(email(api, "m2@x").at("body_plain"), "Second\n");
}

TEST(Import, MboxSeparatorsWithoutDateAreRecognised) {
  const std::string message = "Subject: s\nMessage-ID: <ID>\n\nbody\n";
  // Builds an mbox of two messages below the given separator lines. The 2 characters after `<` are
  // the placeholder `ID`; giving the messages different ids keeps the second from counting as a
  // duplicate. The line feed between them makes the blank line that must come before a separator.
  const auto two = [&](const std::string& first, const std::string& second) {
    auto text = first + "\n" + message;
    text.replace(text.find("<ID>") + 1, 2, "one@x");
    auto more = second + "\n" + message;
    more.replace(more.find("<ID>") + 1, 2, "two@x");
    return text + "\n" + more;
  };
  struct Case {
    std::string mbox;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {two("From - Mon Jan  1 10:00:00 2024", "From - Tue Jan  2 10:00:00 2024"),
       "2 messages: 2 new"},
      {two("From MAILER-DAEMON", "From MAILER-DAEMON"), "2 messages: 2 new"},
      {two("From 1844712345678901234@xxx", "From 1844712345678901235@xxx"),
       "2 messages: 2 new"},
      {two("From -", "From - "), "2 messages: 2 new"},
      {two("From MAILER-DAEMON\r", "From MAILER-DAEMON\r"), "2 messages: 2 new"},
      {two("From someone", "From MAILER-DAEMON"), "2 messages: 2 new"},
      // Body lines: no address-like sender, or no header below.
      {"From MAILER-DAEMON\nSubject: s\nMessage-ID: <m@x>\n\nbody\n\nFrom the desk of Bob\n"
       "Subject: not a header block\n\nFrom bob@example.com\nwrote this.\n",
       "1 message: 1 new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mbox);
    // Each case needs an archive of its own: the Message-IDs recur from case to case and would be
    // counted as already archived.
    TempDir home;
    const auto mbox = home.path() / "Inbox";
    write_text(mbox, c.mbox);
    Child import({API_EXE, "import", mbox.string()},
                 child_environment(api_environment(home.path())));
    EXPECT_TRUE(import.wait_for_output(c.counts));
    EXPECT_EQ(import.wait().status, 0);
  }
}

TEST(Import, ClassifiesFoldersSkipsMalformedAndReimportsNothing) {
  TempDir home;
  const auto mail = home.path() / "mail";
  const std::string date = "Mon, 05 Feb 2024 10:00:00 +0000";
  write_text(mail / "cur" / "1", message_text("in@x", "inbox one", date, "hi"));
  write_text(mail / "new" / "2", message_text("in2@x", "inbox two", date, "hi"));
  write_text(mail / ".Sent" / "cur" / "3", message_text("sent@x", "sent", date, "hi"));
  write_text(mail / ".Trash" / "cur" / "4", message_text("trash@x", "trash", date, "hi"));
  // A plain directory with an `.eml` file, not a Maildir, has to be read too and classed as sent
  // by its name.
  write_text(mail / "Sent Items" / "5.eml", message_text("sent2@x", "sent eml", date, "hi"));
  // Neither an empty file nor one without a header is a message. Both are counted as malformed and
  // skipped.
  write_text(mail / "cur" / "empty", "");
  write_text(mail / "cur" / "junk", "\x01\x02 binary junk without any header\n");

  // The server runs while the import writes.
  ApiProcess api(home.path());
  Child first({API_EXE, "import", mail.string()}, child_environment(api_environment(home.path())));
  ASSERT_TRUE(first.wait_for_output("7 messages: 5 new, 0 already archived, 2 malformed"));
  // Malformed files do not make the import fail; its exit status is still 0.
  EXPECT_EQ(first.wait().status, 0);
  Child second({API_EXE, "import", mail.string()}, child_environment(api_environment(home.path())));
  // The malformed files were not archived, so a second run meets and counts them again, while the
  // 5 stored messages are recognised.
  EXPECT_TRUE(second.wait_for_output("7 messages: 0 new, 5 already archived, 2 malformed"));
  EXPECT_EQ(second.wait().status, 0);

  EXPECT_EQ(json::parse(api.client().Get("/api/stats")->body).at("total_emails"), 5);
  // `cur` and `new` supply one inbox message each, `.Sent` and `Sent Items` one sent message each.
  // The fifth, in `.Trash`, appears only under `all`.
  EXPECT_EQ(recent(api, "inbox").size(), 2u);
  EXPECT_EQ(recent(api, "sent").size(), 2u);
  EXPECT_EQ(recent(api, "all").size(), 5u);

  // A path that does not exist is an error, unlike a mailbox with unreadable messages.
  EXPECT_NE(run_import(home.path(), home.path() / "absent").status, 0);
}

TEST(Import, KilledHalfwayThenRunAgainGivesCompleteArchive) {
  TempDir home;
  const auto mail = home.path() / "mail";
  // Has to be large enough for the import to be still at work when its first progress line is
  // seen; otherwise the kill would interrupt nothing.
  constexpr int kMessages = 3000;
  for (int i = 0; i < kMessages; ++i) {
    const std::string id = "m" + std::to_string(i) + "@x";
    // Each message has exactly one attachment of 512 equal letters. The letter changes with `i`
    // and repeats after 26 messages, so many attachments share their content and still need a row
    // each.
    write_text(mail / "cur" / std::to_string(i),
               headers(id, "Subject: number " + std::to_string(i) +
                               "\nContent-Type: multipart/mixed; boundary=\"B\"\n\n"
                               "--B\nContent-Type: text/plain\n\nbody " +
                               std::to_string(i) +
                               "\n--B\nContent-Type: application/octet-stream\n"
                               "Content-Disposition: attachment; filename=\"f.bin\"\n\n" +
                               std::string(512, 'a' + i % 26) + "\n--B--\n"));
  }
  Child first({API_EXE, "import", mail.string()}, child_environment(api_environment(home.path())));
  ASSERT_TRUE(first.wait_for_output("progress: "));
  // SIGKILL cannot be caught, so the import gets no chance to clean up, and the next run has to
  // cope with whatever state it left.
  first.signal(SIGKILL);
  // Waits until the killed process is gone, so that the second import does not run beside it.
  first.wait();

  const auto second = run_import(home.path(), mail);
  ASSERT_EQ(second.status, 0) << second.stderr_text;

  auto db = Database::open((data_dir(home.path()) / "archive.sqlite3").string(), false);
  ASSERT_TRUE(db);
  auto count = [&](const char* sql) {
    auto stmt = db->prepare(sql);
    stmt.step();
    return stmt.integer(0);
  };
  EXPECT_EQ(count("SELECT count(DISTINCT message_id) FROM messages"), kMessages);
  // Together with the distinct count this shows that no message is missing and none was stored
  // twice.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), kMessages);
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies"), kMessages);
  EXPECT_EQ(count("SELECT count(*) FROM attachments"), kMessages);
  // The total alone could hide a message with two attachments and another with none, so each
  // message is checked for exactly one.
  EXPECT_EQ(count("SELECT count(*) FROM messages m WHERE (SELECT count(*) FROM attachments a "
                  "WHERE a.message_rowid = m.id) != 1"),
            0);
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");
  // SQLite answers with the single row `ok` when it finds no damage.
  auto check = db->prepare("PRAGMA integrity_check");
  check.step();
  EXPECT_EQ(check.text(0), "ok");
  // Every file on disk has the size that its row records.
  auto files = db->prepare("SELECT file_path, size_bytes FROM attachments");
  // Paths in the table are relative to the attachments directory. `file_size` throws when a file
  // is missing, so a row without its file fails the test as well.
  while (files.step()) {
    EXPECT_EQ(std::filesystem::file_size(data_dir(home.path()) / "attachments" /
                                         std::string(files.text(0))),
              static_cast<std::uintmax_t>(files.integer(1)));
  }
  ApiProcess api(home.path());
  // All 3000 subjects contain `number`, so the search must fill its limit of 200. This checks that
  // the messages can also be found through the server after the interrupted run.
  auto hits = api.client().Get("/api/search?query=number&limit=200&db=all");
  EXPECT_EQ(json::parse(hits->body).at("results").size(), 200u);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
