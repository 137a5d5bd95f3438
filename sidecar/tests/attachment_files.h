#pragma once

// Attachment files made by the tests: a one-page PDF, office documents (also hostile ones)
// as zip containers.

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api_process.h"

namespace larkspire::sidecar::testing {

// A PDF whose one page shows `text` (ASCII, no parentheses or backslashes).
inline std::string pdf_with_text(const std::string& text) {
  const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A zip container of the given members, compressed.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  TempDir dir;
  const auto path = dir.path() / "out.zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return read_file(path);
}

// A DOCX whose body is `paragraphs`, each split into two runs mid-word.
inline std::string docx_with(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) {
    const auto half = p.size() / 2;
    body += "<w:p><w:r><w:t>" + p.substr(0, half) + "</w:t></w:r><w:r><w:t>" + p.substr(half) +
            "</w:t></w:r></w:p>";
  }
  return zip_of({{"[Content_Types].xml", "<Types/>"},
                 {"word/document.xml",
                  "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + body +
                      "</w:body></w:document>"}});
}

}  // namespace larkspire::sidecar::testing
