#include "auth/connection_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/private_file.h"

namespace larkspire::sidecar::auth {

ConnectionStore::ConnectionStore(std::filesystem::path file, source::SourceServices services)
    : file_(std::move(file)), services_(std::move(services)) {
  auto text = read_small_file(file_);
  if (!text) {
    std::fprintf(stderr, "connection state: %s\n", text.error().c_str());
    return;
  }
  if (!*text) return;
  auto record = nlohmann::json::parse(**text, nullptr, false);
  auto source = source::source_from_json(
      record.is_object() && record.contains("source") ? record["source"] : nlohmann::json(),
      services_);
  if (!source) {
    std::fprintf(stderr, "connection state in %s ignored: %s\n", file_.c_str(),
                 source.error().c_str());
    return;
  }
  source_ = std::move(*source);
  if (auto sent = record.find("archive_sent"); sent != record.end() && sent->is_boolean()) {
    options_.archive_sent = sent->get<bool>();
  }
}

ConnectionOptions ConnectionStore::options() const {
  std::lock_guard lock(mutex_);
  return options_;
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
    std::shared_ptr<const source::MailboxSource> source, ConnectionOptions options) {
  nlohmann::json record = {
      {"version", 1}, {"source", source->to_json()}, {"archive_sent", options.archive_sent}};
  std::lock_guard lock(mutex_);
  if (auto saved = write_private_file(
          file_, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      !saved)
    return saved;
  if (source_ && (source_->kind() != source->kind() || source_->address() != source->address())) {
    source_->forget();
  }
  source_ = std::move(source);
  options_ = options;
  return {};
}

std::expected<void, std::string> ConnectionStore::forget() {
  std::lock_guard lock(mutex_);
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove " + file_.string() + ": " + std::strerror(errno));
  }
  if (source_) source_->forget();
  source_.reset();
  return {};
}

}  // namespace larkspire::sidecar::auth
