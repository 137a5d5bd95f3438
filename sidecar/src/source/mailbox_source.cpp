#include "source/mailbox_source.h"

#include "source/local_source.h"

namespace larkspire::sidecar::source {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<MailboxSource>, std::string> source_from_json(
    const nlohmann::json& record) {
  auto text = [&record](const char* key) -> const std::string* {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (!record.is_object() || !text("kind") || *text("kind") != "local" || !text("path") ||
      !text("format")) {
    return std::unexpected("the connection record names no known kind of mailbox");
  }
  fs::path path = *text("path");
  auto format = format_from_name(*text("format"));
  if (!path.is_absolute() || !format) {
    return std::unexpected("the connection record of the local mailbox is damaged");
  }
  return std::make_unique<LocalSource>(LocalMailbox{path, *format});
}

}  // namespace larkspire::sidecar::source
