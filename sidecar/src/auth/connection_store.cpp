#include "auth/connection_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/private_file.h"

namespace larkspire::sidecar::auth {

ConnectionStore::ConnectionStore(std::filesystem::path file) : file_(std::move(file)) {
  auto text = read_small_file(file_);
  if (!text) {
    std::fprintf(stderr, "connection state: %s\n", text.error().c_str());
    return;
  }
  if (!*text) return;
  auto record = nlohmann::json::parse(**text, nullptr, false);
  auto source = source::source_from_json(
      record.is_object() && record.contains("source") ? record["source"] : nlohmann::json());
  if (!source) {
    std::fprintf(stderr, "connection state in %s ignored: %s\n", file_.c_str(),
                 source.error().c_str());
    return;
  }
  source_ = std::move(*source);
}

std::shared_ptr<const source::MailboxSource> ConnectionStore::current() const {
  std::lock_guard lock(mutex_);
  return source_;
}

bool ConnectionStore::authenticated() const {
  auto source = current();
  return source && source->check().has_value();
}

std::expected<void, std::string> ConnectionStore::connect(
    std::shared_ptr<const source::MailboxSource> source) {
  nlohmann::json record = {{"version", 1}, {"source", source->to_json()}};
  std::lock_guard lock(mutex_);
  if (auto saved = write_private_file(
          file_, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      !saved)
    return saved;
  source_ = std::move(source);
  return {};
}

std::expected<void, std::string> ConnectionStore::forget() {
  std::lock_guard lock(mutex_);
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove " + file_.string() + ": " + std::strerror(errno));
  }
  source_.reset();
  return {};
}

}  // namespace larkspire::sidecar::auth
