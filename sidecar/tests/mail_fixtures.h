/*
 * Builds mail messages as strings and writes them to disk, so that tests need no stored samples.
 * The two message functions only return text; write_text puts that, or other bytes, at a path.
 * Values go into the headers as given, without escaping or folding, and lines end in a plain
 * newline.
 */
#pragma once

// Small mailboxes written by the tests themselves.

#include <filesystem>
#include <fstream>
#include <string>

namespace larkspire::sidecar::testing {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Lets a test write straight to a path such as mail/cur/1 without making the folders first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A one-part plain message; an empty id leaves out the Message-ID header.
inline std::string message_text(const std::string& id, const std::string& subject,
                                const std::string& date, const std::string& body,
                                const std::string& from = "Ann Example <ann@example.com>") {
  std::string text =
      "From: " + from + "\nTo: you@example.com\nSubject: " + subject + "\nDate: " + date + "\n";
  // The id is passed without angle brackets: "m1" becomes "Message-ID: <m1>".
  if (!id.empty()) text += "Message-ID: <" + id + ">\n";
  text += "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
  return text;
}

// A message with one alternative body and two attachments: an HTML page and a PNG.
inline std::string message_with_attachments(const std::string& id) {
  // Two multiparts are nested: "alt" holds the text and HTML forms of the body and closes before
  // the attachments follow in "outer". The second file name uses the percent-encoded UTF-8 form
  // and reads "été.png".
  return "From: Ann <ann@example.com>\nSubject: Files attached\nDate: Tue, 06 Feb 2024 09:00:00 "
         "+0000\nMessage-ID: <" +
         id +
         ">\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n"
         "--outer\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
         "--alt\nContent-Type: text/plain; charset=utf-8\n\nSee the files.\n"
         "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>See the <b>files</b>.</p>\n"
         "--alt--\n"
         "--outer\nContent-Type: text/html; name=\"page.html\"\n"
         "Content-Disposition: attachment; filename=\"page.html\"\n\n"
         "<script>alert(1)</script>\n"
         "--outer\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9.png\n\n"
         "iVBORw0KGgo=\n"
         "--outer--\n";
}

}  // namespace larkspire::sidecar::testing
