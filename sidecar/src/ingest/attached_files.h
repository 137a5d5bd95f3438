#pragma once

// Files that travel inside another attachment or inside text: Outlook's TNEF container
// (winmail.dat), the content of an opaque-signed S/MIME message (smime.p7m), uuencoded
// blocks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sidecar {

struct InnerFile {
  std::string name;  // UTF-8
  std::string data;
};

// The files a TNEF stream carries; empty when it is no TNEF or carries none.
std::vector<InnerFile> tnef_files(std::string_view data);

// The MIME entity that a DER-encoded CMS/PKCS #7 signed-data object encapsulates (the
// signature is not checked: the archive shows what was sent, it vouches for nothing).
std::optional<std::string> signed_content(std::string_view der);

// Decodes a uuencoded block ("begin 644 name", the lines, "end") that starts `text`.
std::optional<InnerFile> uudecode(std::string_view text);

// Takes the uuencoded blocks out of a text body and returns them.
std::vector<InnerFile> cut_uuencoded(std::string& text);

}  // namespace larkspire::sidecar
