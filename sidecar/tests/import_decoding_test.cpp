// `api import` on mail as real senders write it: encoded-words, undeclared and mislabelled
// charsets, loose dates and addresses, every kind of body part and the files inside files.
// Each case is one message; the archive must show and find what the sender wrote.

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "api_process.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using nlohmann::json;

// The result is one line without breaks. GLib allocates the text, so it is copied into the string
// before g_free releases it.
std::string base64(std::string_view data) {
  std::unique_ptr<char, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size()), &g_free);
  return text.get();
}

// A TNEF stream as Outlook writes it, with one attached file.
std::string tnef_with_file(const std::string& name, const std::string& data) {
  // The stream is put together in memory as a short header followed by attributes, each carrying
  // its own length and checksum.
  std::string out;
  // Writes the lowest bytes of value first, as TNEF is little-endian: put(0x0001, 2) appends 01
  // 00.
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // One attribute is a level byte, a 4-byte id, a 4-byte length, the value and a 2-byte checksum.
  // The checksum is the sum of the value's bytes cut to 16 bits, so the version value 00 00 01 00
  // has the sum 1 and ends with 01 00. The bytes are summed as unsigned char, since negative chars
  // would spoil the sum.
  const auto attribute = [&](int level, std::uint32_t id, const std::string& value) {
    out.push_back(static_cast<char>(level));
    put(id, 4);
    put(static_cast<std::uint32_t>(value.size()), 4);
    out += value;
    std::uint32_t sum = 0;
    for (unsigned char c : value) sum += c;
    put(sum & 0xFFFF, 2);
  };
  // The header, a 4-byte signature and a 2-byte key, has no length or checksum and therefore
  // bypasses attribute().
  put(0x223E9F78, 4);
  put(0x0001, 2);
  attribute(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));  // TNEF version
  // Must come before the title and the data, which belong to the attachment started last.
  attribute(2, 0x00069002, std::string(14, '\0'));               // starts an attachment
  // The terminating NUL is part of the value and counts in its length: report.txt takes 11 bytes.
  attribute(2, 0x00018010, name + std::string(1, '\0'));         // its title
  attribute(2, 0x0006800F, data);                                // its data
  return out;
}

// An opaque-signed S/MIME object (DER) around `entity`, under a throw-away certificate.
std::string opaque_signed(const std::string& entity) {
  // Every OpenSSL object is held by a unique_ptr with its own free function, so each is released
  // on return.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  // X.509 versions count from zero, so 2 stands for version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  // The name belongs to the certificate and must not be freed here.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Signer"), -1, -1, 0);
  // Issuer and subject are the same name, and the key signs its own certificate, so no CA is
  // involved.
  X509_set_issuer_name(cert.get(), subject);
  X509_set_pubkey(cert.get(), key.get());
  // The signature covers all the fields set above, so it has to come after them.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  // This BIO reads straight from entity without copying, so entity has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(entity.data(), static_cast<int>(entity.size())), &BIO_free);
  // Without CMS_DETACHED the content is stored inside the object, which is what makes it opaque:
  // the text can only be reached by unpacking it. CMS_BINARY keeps OpenSSL from translating line
  // ends, so the entity goes in byte for byte.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_BINARY), &CMS_ContentInfo_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  i2d_CMS_bio(out.get(), cms.get());
  char* bytes = nullptr;
  // bytes points into memory owned by the BIO, so the string is copied from it before the BIO is
  // freed.
  const long size = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// The name and size expected of an attachment; the content is not compared. GoogleTest finds
// PrintTo by itself and uses it to show readable lists when a comparison fails.
struct File {
  std::string name;
  std::size_t size;
  bool operator==(const File&) const = default;
  friend void PrintTo(const File& f, std::ostream* os) { *os << f.name << " (" << f.size << ")"; }
};

// The defaults for sender and date repeat the headers that message() writes, so a case names them
// only when it brings headers of its own or expects another reading.
struct Case {
  std::string id;   // the Message-ID the archive must keep
  // Kept as raw bytes, since many cases hold text that is not valid UTF-8. Some literals are split
  // after an escape, as in "Gr\xFC\xDF" "e", because a hex escape takes in every hex digit that
  // follows and would swallow the e. The case with a NUL passes its length, 35, since the text
  // would otherwise end at the NUL.
  std::string raw;  // the message
  std::string subject;
  std::string sender_name = "Ann";
  // Empty is a valid expectation: the bounce comes from <> and keeps only its name.
  std::string sender_email = "ann@example.com";
  // In UTC, whatever zone the header names. 06:09:22 PM EDT is 18:09:22 at four hours behind UTC,
  // thus 22:09:22Z; 12:24:23 cst, in lower case, is six hours behind and gives 18:24:23Z. Where a
  // message has two Date headers, the first one counts.
  std::string date = "2024-02-05T10:00:00Z";
  // Fragments instead of the whole body, so the spacing between parts is left open. Bytes labelled
  // us-ascii or iso-8859-1 are expected as Windows-1252 where those charsets have no printable
  // character: \x93 and \x94 become curly quotes and \x80 the euro sign.
  std::vector<std::string> body;  // in this order in the plain body
  // The complete list in order; empty means that no file may be listed. Parts without a name are
  // numbered within their message and get an extension by type, as attachment-1.ics,
  // attachment-2.asc and attachment-3.bin. A text part with a file name counts twice, in the body
  // and here: log.txt holds "remote said no", 14 bytes.
  std::vector<File> files = {};
  // Left empty, the search check is skipped for the case.
  std::string search = {};  // finds the message
};

// Supplies the headers common to most cases. rest continues the header block, so it has to bring
// the remaining headers, the blank line and the body; one case leaves out the blank line on
// purpose.
std::string message(const std::string& id, const std::string& rest) {
  return "From: Ann <ann@example.com>\nDate: Mon, 05 Feb 2024 10:00:00 +0000\nMessage-ID: <" + id +
         ">\nMIME-Version: 1.0\n" + rest;
}

// 38 bytes long, but the case expects 37: the line break before a boundary belongs to the boundary
// and not to the part.
const std::string kPatch = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n";
// Encoded with spaces for zero, the trailing ones lost on the way as transports do.
const std::string kUuData = std::string("Hello, world!\n\x00\x01\x02\xFF binary tail  ", 32);

// Each case needs an id of its own, as the test looks the message up by it. Some ids are
// themselves the point: id@host:8080 and id@host:9090 differ only after the colon and must remain
// two messages, and a@b@c must keep its second @.
std::vector<Case> cases() {
  const std::string inner =
      "From: Bob <bob@example.org>\nSubject: Quarterly figures\nMessage-ID: <inner@x>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=I\n\n"
      "--I\nContent-Type: text/plain\n\nThe zeppelin numbers are attached.\n"
      "--I\nContent-Type: text/csv\nContent-Disposition: attachment; filename=figures.csv\n\n"
      "a,b\n1,2\n--I--\n";
  // A complete MIME entity with its own headers, using CRLF as S/MIME content does. It reaches the
  // message only through opaque_signed() and base64(), so finding its words in the body proves
  // that the signed object was unpacked. No file is expected for smime.p7m.
  const std::string signed_entity =
      "Content-Type: text/plain; charset=utf-8\r\n\r\nSigned words about the gazebo.\r\n";
  // In uuencoded data the first character of a line gives its byte count plus 32. The dot (46)
  // announces 14 bytes for inline.bin, and the @ (64) announces 32 for data.bin, whose line is too
  // short because its trailing spaces were lost. The size must follow the announced count, not the
  // characters that are left. The block inside the text part becomes a file too, while the words
  // before and after it stay in the body.
  return {
      {.id = "padded@x",
       .raw = message("padded@x",
                      "Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=\n"
                      "Content-Type: text/plain\n\nhi\n"),
       .subject = "Hello world",
       .body = {"hi"},
       .search = "world"},
      {.id = "long-filename@x",
       .raw = message(
           "long-filename@x",
           "Subject: file\nContent-Type: multipart/mixed; boundary=B\n\n"
           "--B\nContent-Type: text/plain\n\nsee file\n"
           "--B\nContent-Type: application/pdf\nContent-Disposition: attachment;\n"
           " filename=\"=?UTF-8?B?2KrZgtix2YrYsQ==?= =?UTF-8?B?INin2YTYp9is2KrZhdin2Lk=?=.pdf\"\n"
           "\n%PDF\n--B--\n"),
       .subject = "file",
       .body = {"see file"},
       .files = {{"تقرير الاجتماع.pdf", 4}},
       .search = "الاجتماع"},
      {.id = "arabic-folded@x",
       .raw = "From: =?UTF-8?B?2YXYrQ==?= =?UTF-8?B?2YXYrw==?= <m@example.org>\n"
              "Date: Mon, 05 Feb 2024 10:00:00 +0000\nMessage-ID: <arabic-folded@x>\n"
              "Subject: =?UTF-8?B?2KrZgtix2YrYsQ==?=\n =?UTF-8?B?INin2YTYp9is2KrZhdin2Lk=?=\n"
              " =?UTF-8?B?INin2YTYo9iz2KjZiNi52Yo=?=\n =?UTF-8?B?INmE2YTZgdix2YrZgg==?=\n\nnote\n",
       .subject = "تقرير الاجتماع الأسبوعي للفريق",
       .sender_name = "محمد",
       .sender_email = "m@example.org",
       .body = {"note"},
       .search = "للفريق"},
      {.id = "undeclared@x",
       .raw = message("undeclared@x",
                      "Subject: Gr\xFC\xDF"
                      "e\n\nGr\xFC\xDF"
                      "e aus K\xF6ln\n"),
       .subject = "Grüße",
       .body = {"Grüße aus Köln"},
       .search = "Köln"},
      {.id = "arabic-undeclared@x",
       .raw = "From: \xE3\xCD\xE3\xCF \xC3\xCD\xE3\xCF <m@example.org>\n"
              "Date: Mon, 05 Feb 2024 10:00:00 +0000\nMessage-ID: <arabic-undeclared@x>\n"
              "Subject: \xCA\xDE\xD1\xED\xD1\n\n"
              "\xE3\xD1\xCD\xC8\xC7 \xC8\xC7\xE1\xDA\xC7\xE1\xE3\xA1 \xE5\xD0\xC7 "
              "\xCA\xDE\xD1\xED\xD1 "
              "\xC7\xE1\xC7\xCC\xCA\xE3\xC7\xDA \xC7\xE1\xC3\xD3\xC8\xE6\xDA\xED\n",
       .subject = "تقرير",
       .sender_name = "محمد أحمد",
       .sender_email = "m@example.org",
       .body = {"مرحبا بالعالم، هذا تقرير الاجتماع الأسبوعي"},
       .search = "الاجتماع"},
      {.id = "us-ascii@x",
       .raw = message("us-ascii@x",
                      "Subject: label\nContent-Type: text/plain; charset=us-ascii\n\n"
                      "Caf\xE9 M\xFCller \x93quoted\x94 \x80"
                      "5\n"),
       .subject = "label",
       .body = {"Café Müller “quoted” €5"},
       .search = "Müller"},
      {.id = "latin1@x",
       .raw = message("latin1@x",
                      "Subject: label\nContent-Type: text/plain; charset=iso-8859-1\n\n"
                      "\x93Smart\x94 quotes \x96 and \x85 more\n"),
       .subject = "label",
       .body = {"“Smart” quotes – and … more"},
       .search = "Smart"},
      {.id = "parts@x",
       .raw = message("parts@x",
                      "Subject: parts\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: text/plain\n\nFirst words.\n"
                      "--B\nContent-Type: image/png\nContent-Disposition: inline\n"
                      "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
                      "--B\nContent-Type: text/plain\n\nReply after the picture.\n"
                      "--B\nContent-Type: text/plain\n\n-- \nThe quokka list footer\n--B--\n"),
       .subject = "parts",
       .body = {"First words.", "Reply after the picture.", "The quokka list footer"},
       .files = {{"attachment-1.png", 8}},
       .search = "quokka"},
      {.id = "patch@x",
       .raw = message("patch@x",
                      "Subject: fix\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: text/plain\n\nSee the patch.\n"
                      "--B\nContent-Type: text/x-patch\n"
                      "Content-Disposition: inline; filename=fix.patch\n\n" +
                          kPatch + "--B--\n"),
       .subject = "fix",
       .body = {"See the patch.", "+new"},
       .files = {{"fix.patch", kPatch.size() - 1}},
       .search = "patch"},
      {.id = "bare-text@x",
       .raw =
           message("bare-text@x",
                   "Subject: bare\nContent-Type: text; charset=utf-8\n\nJust text, caf\xC3\xA9.\n"),
       .subject = "bare",
       .body = {"Just text, café."},
       .search = "café"},
      {.id = "no-boundary@x",
       .raw = message("no-boundary@x",
                      "Subject: broken\nContent-Type: multipart/mixed\n\n"
                      "Text of a multipart without a boundary.\n"),
       .subject = "broken",
       .body = {"Text of a multipart without a boundary."},
       .search = "boundary"},
      {.id = "entities@x",
       .raw = message("entities@x",
                      "Subject: html\nContent-Type: text/html; charset=utf-8\n\n"
                      "<p>Gr&uuml;&szlig;e &ndash; &hearts; &notin; &NotNestedGreaterGreater; "
                      "&amp;amp &copy2024 &#8364;&#x20AC;&#128; &#150; &bogus;</p>\n"),
       .subject = "html",
       .body = {"Grüße – ♥ ∉ ⪢̸ &amp ©2024 €€€ – &bogus;"},
       .search = "Grüße"},
      {.id = "lower-zone@x",
       .raw = "From: Ann <ann@example.com>\nDate: Mon, 05 Feb 2024 12:24:23 cst\n"
              "Message-ID: <lower-zone@x>\nSubject: zone\n\nz\n",
       .subject = "zone",
       .date = "2024-02-05T18:24:23Z",
       .body = {"z"}},
      {.id = "pm@x",
       .raw = "From: Ann <ann@example.com>\nDate: Mon, 05 Feb 2024 06:09:22 PM EDT\n"
              "Message-ID: <pm@x>\nSubject: pm\n\np\n",
       .subject = "pm",
       .date = "2024-02-05T22:09:22Z",
       .body = {"p"}},
      {.id = "two-dates@x",
       .raw = "From: Ann <ann@example.com>\nDate: Mon, 05 Feb 2024 10:00:00 +0000\n"
              "Message-ID: <two-dates@x>\nDate: Fri, 09 Feb 2024 10:00:00 +0000\n"
              "Subject: dates\n\nd\n",
       .subject = "dates",
       .body = {"d"}},
      {.id = "forward@x",
       .raw = message("forward@x",
                      "Subject: Fwd\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: text/plain\n\nForwarding this.\n"
                      "--B\nContent-Type: message/rfc822\n\n" +
                          inner + "--B--\n"),
       .subject = "Fwd",
       .body = {"Forwarding this.", "Quarterly figures", "The zeppelin numbers are attached."},
       .files = {{"Quarterly figures.eml", 0}, {"figures.csv", 7}},
       .search = "zeppelin"},
      {.id = "tnef@x",
       .raw = message("tnef@x",
                      "Subject: tnef\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: text/plain\n\nOutlook sent this.\n"
                      "--B\nContent-Type: application/ms-tnef; name=winmail.dat\n"
                      "Content-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=winmail.dat\n\n" +
                          base64(tnef_with_file("report.txt", "quarterly report\n")) + "\n--B--\n"),
       .subject = "tnef",
       .body = {"Outlook sent this."},
       .files = {{"report.txt", 17}},
       .search = "Outlook"},
      {.id = "smime@x",
       .raw = message("smime@x",
                      "Subject: signed\nContent-Type: application/pkcs7-mime; "
                      "smime-type=signed-data; name=smime.p7m\nContent-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=smime.p7m\n\n" +
                          base64(opaque_signed(signed_entity)) + "\n"),
       .subject = "signed",
       .body = {"Signed words about the gazebo."},
       .search = "gazebo"},
      {.id = "invite@x",
       .raw = message("invite@x",
                      "Subject: invite\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: multipart/alternative; boundary=A\n\n"
                      "--A\nContent-Type: text/plain\n\nMeet at noon.\n"
                      "--A\nContent-Type: text/html\n\n<p>Meet at <b>noon</b>.</p>\n"
                      "--A\nContent-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\n"
                      "--A--\n"
                      "--B\nContent-Type: application/pgp-signature\n\nsig\n"
                      "--B\nContent-Type: application/octet-stream\n\nxyz\n--B--\n"),
       .subject = "invite",
       .body = {"Meet at noon."},
       .files = {{"attachment-1.ics", 15}, {"attachment-2.asc", 3}, {"attachment-3.bin", 3}},
       .search = "noon"},
      {.id = "nul@x",
       .raw = message("nul@x", std::string("Subject: nul\n\nbefore\0after the nul\n", 35)),
       .subject = "nul",
       .body = {"beforeafter the nul"},
       .search = "beforeafter"},
      {.id = "a@b@c",
       .raw = message("a@b@c", "Subject: second at\n\nx\n"),
       .subject = "second at",
       .body = {"x"}},
      {.id = "id@host:8080",
       .raw = message("id@host:8080", "Subject: port one\n\nx\n"),
       .subject = "port one",
       .body = {"x"}},
      {.id = "id@host:9090",
       .raw = message("id@host:9090", "Subject: port two\n\nx\n"),
       .subject = "port two",
       .body = {"x"}},
      {.id = "bare-from@x",
       .raw = "From: user@example.org Name\nDate: Mon, 05 Feb 2024 10:00:00 +0000\n"
              "Message-ID: <bare-from@x>\nSubject: bare from\n\nx\n",
       .subject = "bare from",
       .sender_name = "Name",
       .sender_email = "user@example.org",
       .body = {"x"}},
      {.id = "daemon@x",
       .raw = "From: MAILER DAEMON <>\nDate: 05 Feb 2024 10:01+0000\nMessage-ID: <daemon@x>\n"
              "Subject: bounce\nContent-Type: multipart/mixed; boundary=B\n\n"
              "--B\nContent-Type: text/plain\n\nUndeliverable.\n"
              "--B\nContent-Type: text/plain; name=\"log.txt\"\n\nremote said no\n--B--\n",
       .subject = "bounce",
       .sender_name = "MAILER DAEMON",
       .sender_email = "",
       .date = "2024-02-05T10:01:00Z",
       .body = {"Undeliverable.", "remote said no"},
       .files = {{"log.txt", 14}},
       .search = "remote"},
      {.id = "no-blank-line@x",
       .raw = message("no-blank-line@x", "Subject: squeezed\nText right below the headers.\n"),
       .subject = "squeezed",
       .body = {"Text right below the headers."},
       .search = "below"},
      {.id = "uu@x",
       .raw = message("uu@x",
                      "Subject: uu\nContent-Type: multipart/mixed; boundary=B\n\n"
                      "--B\nContent-Type: text/plain\n\nTwo files.\n\nbegin 644 inline.bin\n"
                      ".2&5L;&\\L(\'=O<FQD(0H`\n`\nend\nAfter the block.\n"
                      "--B\nContent-Type: application/octet-stream\n"
                      "Content-Transfer-Encoding: uue\n"
                      "Content-Disposition: attachment; filename=data.bin\n\n"
                      "begin 644 data.bin\n@2&5L;&\\L(\'=O<FQD(0H  0+_(&)I;F%R>2!T86EL(\"\n"
                      "`\nend\n--B--\n"),
       .subject = "uu",
       .body = {"Two files.", "After the block."},
       .files = {{"inline.bin", 14}, {"data.bin", kUuData.size()}},
       .search = "block"},
  };
}

// Keeps the order of the API's list, so comparing the result also checks the order. at() throws on
// a missing key, which fails the test instead of passing over a changed answer.
std::vector<File> files_of(const json& detail) {
  std::vector<File> out;
  for (const auto& item : detail.at("attachments_list")) {
    out.push_back({item.at("filename"), item.at("size_bytes")});
  }
  return out;
}

// Imports all cases in a single run and then asks the API about each one, so the messages also
// have to get along in one archive: none may be taken for a duplicate of another.
TEST(ImportDecoding, ArchiveShowsAndFindsWhatWasSent) {
  TempDir home;
  const auto mail = home.path() / "mail";
  const auto all = cases();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The file name is only the index; the message is identified by its Message-ID header. The raw
    // bytes are written without any conversion.
    write_text(mail / "cur" / std::to_string(i), all[i].raw);
  }
  // Without a successful import every check below would fail for the same reason, so the test
  // stops here and shows what the command said.
  const auto result = run_import(home.path(), mail);
  ASSERT_EQ(result.status, 0) << result.stderr_text;

  // Started after the import has ended, so it serves the finished archive.
  ApiProcess api(home.path());
  for (const auto& c : all) {
    // Adds the id to every failure in this round, as the checks themselves do not name the case.
    SCOPED_TRACE(c.id);
    // The ids contain @ and colons, so they are encoded before they go into the path.
    auto res =
        api.client().Get("/api/email/" + httplib::detail::encode_query_param(c.id) + "?db=all");
    // Guards the parsing below. A failure here leaves the whole test, so the cases after this one
    // are not checked.
    ASSERT_TRUE(res && res->status == 200);
    const auto detail = json::parse(res->body);
    EXPECT_EQ(detail.at("subject"), c.subject);
    EXPECT_EQ(detail.at("sender_name"), c.sender_name);
    EXPECT_EQ(detail.at("sender_email"), c.sender_email);
    EXPECT_EQ(detail.at("date_received"), c.date);
    const std::string body = detail.at("body_plain");
    // Where the next search begins. Moving it past each match makes the order count: in parts@x
    // the reply has to follow the first words, and the footer has to follow the reply.
    std::size_t at = 0;
    for (const auto& text : c.body) {
      const auto found = body.find(text, at);
      EXPECT_NE(found, std::string::npos) << "\"" << text << "\" in order in:\n" << body;
      // After a miss the position stays where it was, so the remaining fragments are still looked
      // for and reported.
      if (found != std::string::npos) at = found + text.size();
    }
    auto files = files_of(detail);
    // A forwarded message is stored as written back, whose size is not the test's business.
    for (auto& file : files) {
      // Matches the 0 that the forward case gives for its .eml; the name is still compared.
      if (file.name.ends_with(".eml")) file.size = 0;
    }
    // Exact equality, so an additional file, such as a winmail.dat listed beside the report.txt
    // taken out of it, fails as much as a missing one.
    EXPECT_EQ(files, c.files);
    if (!c.search.empty()) {
      // The limit of 50 is above the 27 messages in the archive, so a match cannot be cut off by
      // ranking low.
      auto hits = api.client().Get("/api/search?db=all&limit=50&query=" +
                                   httplib::detail::encode_query_param(c.search));
      ASSERT_TRUE(hits && hits->status == 200);
      const auto results = json::parse(hits->body).at("results");
      // Other hits are allowed, since cases share words: Grüße is in both undeclared@x and
      // entities@x.
      EXPECT_TRUE(
          std::ranges::any_of(results, [&](const json& r) { return r.at("message_id") == c.id; }))
          << "search " << c.search;
    }
  }
}

}  // namespace
}  // namespace larkspire::sidecar::testing
