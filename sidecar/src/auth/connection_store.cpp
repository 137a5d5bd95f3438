/*
 * Holds the connected mailbox in memory and mirrors it to one JSON file, which the constructor
 * reads back at start. One mutex guards the source, the options and the expired flag, and readers
 * get copies, so a source handed out stays alive after it has been replaced. connect() and
 * session_expired() write through save_locked(), which expects the mutex to be held already.
 */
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
  // With exceptions off, malformed text gives a discarded value. That is not an object, so it
  // takes the same path as a record without a source.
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
  // A missing or non-boolean value keeps the default, true.
  if (auto sent = record.find("archive_sent"); sent != record.end() && sent->is_boolean()) {
    options_.archive_sent = sent->get<bool>();
  }
  expired_ = record.value("expired", false);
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
  std::shared_ptr<const source::MailboxSource> source;
  {
    std::lock_guard lock(mutex_);
    if (expired_) return false;
    // The copied pointer lets check() run without the mutex and keeps the source alive meanwhile.
    source = source_;
  }
  return source && source->check().has_value();
}

std::expected<void, std::string> ConnectionStore::save_locked(const source::MailboxSource& source) {
  nlohmann::json record = {
      {"version", 1}, {"source", source.to_json()}, {"archive_sent", options_.archive_sent}};
  // Written only when set; a missing key reads back as false.
  if (expired_) record["expired"] = true;
  // The replace handler substitutes invalid UTF-8, where dump() would otherwise throw.
  return write_private_file(
      file_, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void ConnectionStore::session_expired(const std::shared_ptr<const source::MailboxSource>& source) {
  std::lock_guard lock(mutex_);
  // Compares pointers, so a late report from a replaced source changes nothing, and a repeated one
  // does not write the file again.
  if (source_ != source || expired_) return;
  expired_ = true;
  if (auto saved = save_locked(*source_); !saved) {
    std::fprintf(stderr, "connection state: %s\n", saved.error().c_str());
  }
}

std::expected<void, std::string> ConnectionStore::connect(
    std::shared_ptr<const source::MailboxSource> source, ConnectionOptions options) {
  std::lock_guard lock(mutex_);
  // save_locked() reads options_ and expired_, so both change before the save and are put back if
  // it fails.
  const ConnectionOptions before = options_;
  const bool was_expired = expired_;
  options_ = options;
  expired_ = false;
  if (auto saved = save_locked(*source); !saved) {
    options_ = before;
    expired_ = was_expired;
    return saved;
  }
  // The old account is dropped only once the new one is on disk. The same kind and address means
  // the same account, whose secret must stay.
  if (source_ && (source_->kind() != source->kind() || source_->address() != source->address())) {
    source_->forget();
  }
  source_ = std::move(source);
  return {};
}

std::expected<void, std::string> ConnectionStore::forget() {
  std::lock_guard lock(mutex_);
  // The file goes first: if it cannot be removed, the connection and its secrets stay as they
  // were. A file already absent counts as removed.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove " + file_.string() + ": " + std::strerror(errno));
  }
  if (source_) source_->forget();
  source_.reset();
  expired_ = false;
  return {};
}

}  // namespace larkspire::sidecar::auth
