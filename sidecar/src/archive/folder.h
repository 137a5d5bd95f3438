#pragma once

namespace larkspire::sidecar {

// The folder a message is archived under.
enum class Folder { inbox, sent, other };

constexpr const char* folder_name(Folder folder) {
  switch (folder) {
    case Folder::inbox:
      return "inbox";
    case Folder::sent:
      return "sent";
    case Folder::other:
      break;
  }
  return "other";
}

}  // namespace larkspire::sidecar
