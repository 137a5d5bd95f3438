#pragma once

// Where one copy of a message was seen. A message seen in several places is archived once,
// with one location per copy.

#include <string>

namespace larkspire::sidecar {

struct MessageLocation {
  std::string source;     // "local" (files on this computer), "imap", "outlook", ...
  std::string folder;     // the folder as the source names it: a path, "INBOX", "Sent Items"
  std::string remote_id;  // the copy within the folder: a file name, "UIDVALIDITY/UID", an id
};

}  // namespace larkspire::sidecar
