#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source/mailbox_source.h"

namespace larkspire::sidecar::source {

enum class LocalFormat { maildir, mbox, eml_folder };

// What is wrong with a path typed as a local mailbox, in the order it is checked.
enum class LocalProblem { empty, not_absolute, missing, unreadable, not_mailbox };

struct LocalMailbox {
  std::filesystem::path path;  // absolute, "~" expanded
  LocalFormat format;
};

std::string_view format_name(LocalFormat format);
std::optional<LocalFormat> format_from_name(std::string_view name);

// Looks at what lies at `typed` (a leading "~/" stands for `home`) without reading mail.
std::expected<LocalMailbox, LocalProblem> inspect_local_mailbox(
    std::string_view typed, const std::optional<std::filesystem::path>& home);

// A Maildir folder, an mbox file or a folder of .eml files on this computer.
// Sent mail: a Maildir's ".Sent" subfolder, or the file "Sent" beside an mbox file.
class LocalSource final : public MailboxSource {
 public:
  explicit LocalSource(LocalMailbox mailbox) : mailbox_(std::move(mailbox)) {}

  const LocalMailbox& mailbox() const { return mailbox_; }

  std::string kind() const override { return "local"; }
  std::expected<void, FetchError> check() const override;
  std::expected<FetchedMailbox, FetchError> fetch(const FetchRequest& request) const override;
  bool has_folder(const std::string& folder) const override;
  nlohmann::json to_json() const override;
  std::string address() const override { return mailbox_.path.string(); }
  static std::expected<std::unique_ptr<MailboxSource>, std::string> from_json(
      const nlohmann::json& record);

 private:
  std::optional<std::filesystem::path> folder_path(const std::string& folder) const;

  LocalMailbox mailbox_;
};

}  // namespace larkspire::sidecar::source
