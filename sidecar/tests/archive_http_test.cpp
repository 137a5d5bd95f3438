// The archive's rows of the HTTP interface, against the real server over an imported archive.

#include <gtest/gtest.h>

#include "api_process.h"
#include "archive/sqlite.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using nlohmann::json;

// Runs the archive's routes end to end: five messages are written to a mail folder, imported into
// a temporary home, and then queried over HTTP from a server started on that home. The import
// finishes before the server starts, so the archive is full when the first request comes. Tests
// fetch JSON with a checked status and reduce result lists to message ids, which makes both
// content and order comparable. gtest builds a new fixture for each test, so one may delete files,
// damage rows or spend tickets without disturbing another.
class ArchiveHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto mail = home_.path() / "mail";
    // Holds "quarterly report" as a phrase in the subject, but "report is quarterly" in the body,
    // which the phrase searches rely on.
    write_text(mail / "cur" / "1", message_text("old@example.com", "Quarterly report draft",
                                                "Mon, 01 Jan 2024 08:00:00 +0000",
                                                "The report is quarterly, not weekly."));
    // The id has slashes to exercise percent-encoding in paths, and the body is far longer than a
    // list preview.
    write_text(mail / "cur" / "2",
               message_text("mid/with/slashes@example.com", "Re: quarterly report",
                            "Wed, 03 Jan 2024 08:00:00 +0000", std::string(2000, 'x') + " tail"));
    write_text(mail / "cur" / "3", message_with_attachments("files@example.com"));
    // The .Sent folder is what makes this one count as sent mail; the other four are inbox mail.
    write_text(mail / ".Sent" / "cur" / "4",
               message_text("sent@example.com", "My quarterly report",
                            "Thu, 04 Jan 2024 08:00:00 +0000", "Hello.", "Me <me@example.com>"));
    // Carries vowel marks in the sender's name and a stretched word in the body, so plain
    // spellings match only if both sides are folded.
    write_text(mail / "cur" / "5",
               message_text("arabic@example.com", "تقرير", "Fri, 05 Jan 2024 08:00:00 +0000",
                            "كتـــاب أحمد في المستشفى", "مُحَمَّد <m@example.com>"));
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null api_
    // or without a port.
    ASSERT_EQ(run_import(home_.path(), mail).status, 0);
    api_ = std::make_unique<ApiProcess>(home_.path());
    ASSERT_GT(api_->port(), 0);
  }

  // Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value.
  // Without a response it gives a null json, on which the caller's at() throws and fails the test.
  // Error answers are parsed too, so they must also be JSON.
  json get_json(const std::string& path, int expected_status = 200) {
    auto res = api_->client().Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, expected_status) << path << " " << res->body;
    return json::parse(res->body);
  }

  // Keeps the order of the answer, so comparing with a vector also checks the sorting. A row
  // without message_id throws.
  std::vector<std::string> ids(const json& answer) {
    std::vector<std::string> out;
    for (const auto& row : answer.at("results")) out.push_back(row.at("message_id"));
    return out;
  }

  // Declared before api_ and therefore destroyed after it: the server object goes before the
  // directory it works in.
  TempDir home_;
  std::unique_ptr<ApiProcess> api_;
};

TEST_F(ArchiveHttp, StatsAndRecentListNewestFirstPerFolder) {
  EXPECT_EQ(get_json("/api/stats").at("total_emails"), 5);

  const auto all = get_json("/api/recent?limit=10000&db=all");
  // Newest first by date received: 6 February, then 5, 4, 3 and 1 January.
  EXPECT_EQ(ids(all),
            (std::vector<std::string>{"files@example.com", "arabic@example.com", "sent@example.com",
                                      "mid/with/slashes@example.com", "old@example.com"}));
  const auto& row = all.at("results").at(0);
  for (const char* member :
       {"message_id", "sender_name", "sender_email", "date_received", "subject", "body_plain"}) {
    EXPECT_TRUE(row.at(member).is_string()) << member;
  }
  // The flag is a number, 1 or 0; a JSON true would not compare equal to 1.
  EXPECT_EQ(row.at("has_attachments"), 1);
  EXPECT_EQ(all.at("results").at(1).at("has_attachments"), 0);
  EXPECT_EQ(row.at("date_received"), "2024-02-06T09:00:00Z");
  EXPECT_EQ(row.at("sender_email"), "ann@example.com");

  // The list carries a preview, not the whole body.
  const auto& long_one = all.at("results").at(3);
  // The stored body has 2005 characters; the preview is cut to 199 of them plus the ellipsis, 200
  // in all.
  EXPECT_EQ(long_one.at("body_plain").get<std::string>(), std::string(199, 'x') + "\u2026");

  EXPECT_EQ(ids(get_json("/api/recent?limit=2&db=all")).size(), 2u);
  const auto sent = get_json("/api/recent?limit=10000&db=sent");
  EXPECT_EQ(ids(sent), std::vector<std::string>{"sent@example.com"});
  EXPECT_EQ(ids(get_json("/api/recent?limit=10000&db=inbox")).size(), 4u);
  // Sent mail names its recipients, which its row shows instead of the sender; other rows
  // carry none (the list stays small), in the recent list and in search results alike.
  const json to = json::array({{{"name", ""}, {"email", "you@example.com"}}});
  EXPECT_EQ(sent.at("results").at(0).at("to"), to);
  EXPECT_FALSE(all.at("results").at(0).contains("to"));
  EXPECT_EQ(get_json("/api/search?query=quarterly&db=sent").at("results").at(0).at("to"), to);
}

TEST_F(ArchiveHttp, SearchFindsWordsPhrasesAndFolders) {
  // "Quarterly" and "quarterly" both match, and the hits come newest first: 4, 3 and 1 January.
  EXPECT_EQ(ids(get_json("/api/search?query=quarterly&limit=200&db=all")),
            (std::vector<std::string>{"sent@example.com", "mid/with/slashes@example.com",
                                      "old@example.com"}));
  // All three messages hold both words, so the limit decides what is left, and that is the newest
  // hit.
  EXPECT_EQ(ids(get_json("/api/search?query=quarterly+report&limit=1&db=all")),
            std::vector<std::string>{"sent@example.com"});
  // A phrase keeps its words together: "report is quarterly" does not match it.
  EXPECT_EQ(ids(get_json("/api/search?query=%22quarterly+report%22&limit=200&db=inbox")),
            (std::vector<std::string>{"mid/with/slashes@example.com", "old@example.com"}));
  // In these messages "report" is followed by "quarterly" only with "is" in between, so a match
  // that ignored order or gaps would show up here.
  EXPECT_EQ(ids(get_json("/api/search?query=%22report+quarterly%22&limit=200&db=all")).size(), 0u);
  // Sender addresses and attachment names are searchable too.
  EXPECT_EQ(ids(get_json("/api/search?query=me%40example.com&limit=200&db=all")),
            std::vector<std::string>{"sent@example.com"});
  // The dot needs no quoting by the user, although it has no place in a bare FTS5 word.
  EXPECT_EQ(ids(get_json("/api/search?query=page.html&limit=200&db=all")),
            std::vector<std::string>{"files@example.com"});
}

TEST_F(ArchiveHttp, ArabicSearchIgnoresHarakatTatweelAndAlefForms) {
  // The spellings cover the sender's name with and without vowel marks, the body word without its
  // stretching, alef bare or with hamza above or below, and a final ya in place of alef maqsura.
  // The last is the subject as written.
  for (const char* query : {"محمد", "مُحَمَّد", "كتاب", "احمد", "أحمد", "إحمد", "المستشفي", "تقرير"}) {
    EXPECT_EQ(ids(get_json("/api/search?query=" + httplib::detail::encode_query_param(query) +
                           "&limit=200&db=all")),
              std::vector<std::string>{"arabic@example.com"})
        << query;
  }
}

TEST_F(ArchiveHttp, HostileSearchTextNeverFails) {
  // Operators, column filters, prefixes, lone quotes and brackets are FTS5 syntax, and one entry
  // is not valid UTF-8. What they find is left open; the answer must be a 200 with a results
  // array, never a syntax error passed on.
  for (const char* query : {"a AND (",    "\"",           "NEAR(",      "*",
                            "-bar",       "foo:bar",      "2024-01-05", "o'brien",
                            "c++",        "a.b",          "AND",        "OR NOT",
                            "^quarterly", "\"unbalanced", "(",          "{subject}: x",
                            "quarterly*", "\xff\xfe",     "\"\"",       "NEAR(a b, 2)"}) {
    auto res = api_->client().Get(
        "/api/search?query=" + httplib::detail::encode_query_param(query) + "&limit=200&db=all");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << query << " " << res->body;
    EXPECT_TRUE(json::parse(res->body).at("results").is_array()) << query;
  }
}

TEST_F(ArchiveHttp, SearchWithNulOrThousandsOfWordsStaysBounded) {
  std::string repeated, distinct;
  for (int i = 0; i < 1000; ++i) repeated += "quarterly ";
  for (int i = 0; i < 2000; ++i) distinct += "w" + std::to_string(i) + " OR ";
  struct Case {
    std::string query;
    bool finds_report;
  };
  // The explicit lengths matter: built from the bare literal, the first string would end at the
  // NUL, while 9 + 1 + 6 = 16 keeps both words. The lone NUL must give an empty result, not an
  // error. In the fourth case the message holds none of w0 to w1999, so it would be found only if
  // the ORs took effect as far as the last word.
  const Case cases[] = {
      {std::string("quarterly\0report", 16), true},
      {std::string("\0", 1), false},
      {repeated, true},
      {distinct + "quarterly", false},
      {std::string(3000, '(') + "quarterly", true},
  };
  for (const auto& c : cases) {
    const auto answer = get_json("/api/search?query=" + httplib::detail::encode_query_param(c.query) +
                                 "&limit=200&db=all");
    const auto found = ids(answer);
    // Only the presence of this one message is compared. The query is cut to 40 characters to keep
    // a failure readable.
    EXPECT_EQ(std::ranges::find(found, "old@example.com") != found.end(), c.finds_report)
        << c.query.substr(0, 40);
  }
}

TEST_F(ArchiveHttp, EmailDetailWithAttachments) {
  const auto detail = get_json("/api/email/files@example.com?db=all");
  EXPECT_EQ(detail.at("subject"), "Files attached");
  EXPECT_EQ(detail.at("body_plain"), "See the files.");
  EXPECT_NE(detail.at("body_html").get<std::string>().find("<b>files</b>"), std::string::npos);
  const auto& list = detail.at("attachments_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("filename"), "page.html");
  EXPECT_EQ(list[1].at("filename"), "été.png");
  EXPECT_EQ(list[1].at("content_type"), "image/png");
  EXPECT_EQ(list[1].at("size_bytes"), 8);
  for (const auto& item : list) {
    const std::filesystem::path file = item.at("absolute_file_path").get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // Files lie two levels below the attachments directory, one subdirectory in between. The
    // expected side is canonical because the reported path must have its symbolic links resolved.
    EXPECT_EQ(file.parent_path().parent_path(),
              std::filesystem::canonical(data_dir(home_.path()) / "attachments"));
    EXPECT_TRUE(item.at("id") == item.at("attachment_id"));
  }
  // A file gone from disk is reported without a path to open.
  std::filesystem::remove(list[0].at("absolute_file_path").get<std::string>());
  const auto again = get_json("/api/email/files@example.com?db=all");
  // The entry itself stays in the list; the key is absent, not null, since contains() would be
  // true for a null value.
  EXPECT_FALSE(again.at("attachments_list")[0].contains("absolute_file_path"));

  // Ids with a slash arrive percent-encoded; the folder filter applies.
  EXPECT_EQ(get_json("/api/email/mid%2Fwith%2Fslashes%40example.com?db=inbox").at("message_id"),
            "mid/with/slashes@example.com");
  // A message that exists in another folder is answered just like an unknown id.
  EXPECT_TRUE(get_json("/api/email/files@example.com?db=sent", 404).at("detail").is_string());
  EXPECT_TRUE(get_json("/api/email/nothing@example.com?db=all", 404).at("detail").is_string());
}

// A stored value that cannot be read back (a damaged frame) costs the answer that value, not
// the message: its headers and attachments are still shown, the plain body falls
// back to the list preview.
TEST_F(ArchiveHttp, EmailDetailSurvivesADamagedStoredValue) {
  // `damage` is an UPDATE without its WHERE clause, which the loop adds; `body` is the text still
  // expected afterwards.
  struct Case {
    std::string message_id, damage, body;
    std::size_t attachments;
  };
  // The first case breaks the stored plain body, the second the stored original. Both texts are
  // shorter than a preview, so falling back to it loses nothing.
  const Case cases[] = {
      {"files@example.com", "UPDATE message_bodies SET body_plain = x'28b52ffd2004'",
       "See the files.", 2},
      {"old@example.com", "UPDATE message_originals SET data = x'28b52ffd2004'",
       "The report is quarterly, not weekly.", 0},
  };
  auto db = Database::open((data_dir(home_.path()) / "archive.sqlite3").string(), false);
  ASSERT_TRUE(db);
  for (const auto& c : cases) {
    // Without this condition the UPDATE would hit the rows of all messages. The first case's
    // damage stays in place during the second, which looks at another message.
    db->exec(c.damage + " WHERE id = (SELECT id FROM messages WHERE message_id = '" +
             c.message_id + "')");
    const auto detail = get_json("/api/email/" + c.message_id + "?db=all");
    EXPECT_EQ(detail.at("message_id"), c.message_id);
    EXPECT_EQ(detail.at("body_plain"), c.body) << c.message_id;
    EXPECT_TRUE(detail.at("body_html").is_string()) << c.message_id;
    EXPECT_EQ(detail.at("attachments_list").size(), c.attachments) << c.message_id;
    EXPECT_FALSE(detail.at("subject").get<std::string>().empty()) << c.message_id;
  }
}

TEST_F(ArchiveHttp, BadParametersAreRefusedWithActionableDetail) {
  // Folder names are case-sensitive, a limit must be a whole number above zero, and a query of
  // just spaces and tabs counts as missing.
  for (const char* path :
       {"/api/recent?limit=10&db=trash", "/api/recent?limit=0&db=all",
        "/api/recent?limit=-5&db=all", "/api/recent?limit=ten&db=all",
        "/api/recent?limit=1.5&db=all", "/api/recent?limit=&db=all", "/api/search?limit=200&db=all",
        "/api/search?query=%20%09%20&limit=200&db=all", "/api/search?query=x&limit=0&db=all",
        "/api/search?query=x&limit=20&db=INBOX", "/api/email/old@example.com?db=nope"}) {
    const auto body = get_json(path, 400);
    EXPECT_FALSE(body.at("detail").get<std::string>().empty()) << path;
  }
  // Limits above the cap are served at the cap.
  EXPECT_EQ(ids(get_json("/api/recent?limit=99999999999999999999&db=all")).size(), 5u);
}

TEST_F(ArchiveHttp, TicketsAreSingleUseAndBoundToOneAttachment) {
  const auto list = get_json("/api/email/files@example.com?db=all").at("attachments_list");
  // Dumps the JSON value, so a numeric id becomes the bare digits needed in the path.
  const std::string html_id = to_string(list[0].at("attachment_id"));
  const std::string png_id = to_string(list[1].at("attachment_id"));
  auto ticket_for = [&](const std::string& id) {
    auto res = api_->client().Post("/api/attachment/" + id + "/ticket?db=all");
    EXPECT_TRUE(res && res->status == 200);
    return json::parse(res->body).at("ticket").get<std::string>();
  };
  // Goes without the bearer token, so the ticket alone decides whether the download is allowed.
  auto download = [&](const std::string& id, const std::string& ticket) {
    return api_->anonymous_client().Get("/api/attachment/" + id + "?db=all&t=" + ticket);
  };

  const auto ticket = ticket_for(png_id);
  EXPECT_EQ(download(html_id, ticket)->status, 403);  // bound to the PNG, and now spent
  // The attachment is the right one this time, so the refusal shows that the failed try used the
  // ticket up.
  EXPECT_EQ(download(png_id, ticket)->status, 403);

  const auto fresh = ticket_for(png_id);
  auto res = download(png_id, fresh);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body.size(), 8u);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  // httplib's client decodes header values, so the name is read off the wire.
  EXPECT_NE(raw_response_head(api_->port(),
                              "/api/attachment/" + png_id + "?db=all&t=" + ticket_for(png_id))
                .find("\r\nContent-Disposition: inline; filename=\"__t__.png\"; "
                      "filename*=UTF-8''%C3%A9t%C3%A9.png\r\n"),
            std::string::npos);
  // A successful download spends the ticket just as a refused one does.
  EXPECT_EQ(download(png_id, fresh)->status, 403);
  EXPECT_EQ(download(png_id, "")->status, 403);

  // An active type is never shown inline.
  auto page = download(html_id, ticket_for(html_id));
  ASSERT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Disposition").starts_with("attachment;"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  // The ticket request itself needs the bearer token; unknown attachments are 404.
  EXPECT_EQ(api_->anonymous_client().Post("/api/attachment/" + png_id + "/ticket?db=all")->status,
            401);
  // An unknown number, an id that is no number and an attachment outside the requested folder all
  // get the same 404.
  EXPECT_EQ(api_->client().Post("/api/attachment/999999/ticket?db=all")->status, 404);
  EXPECT_EQ(api_->client().Post("/api/attachment/abc/ticket?db=all")->status, 404);
  EXPECT_EQ(api_->client().Post("/api/attachment/" + png_id + "/ticket?db=sent")->status, 404);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
