#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "archive/folder.h"
#include "archive/message_location.h"

namespace larkspire::sidecar::sync {

// What POST /api/archive asks for.
struct SyncRequest {
  std::int64_t limit = 50000;
  std::string folder = "Inbox";
  bool with_attachments = true;
  bool full_history = true;
};

struct RunCounts {
  std::int64_t found = 0;       // messages in the fetched mail
  std::int64_t processed = 0;   // looked at so far
  std::int64_t imported = 0;    // new in the archive
  std::int64_t duplicates = 0;  // archived before
  std::int64_t skipped = 0;     // malformed messages
};

// One call of the ingest pipeline on mail fetched from the connected source.
struct ImportJob {
  std::filesystem::path path;
  bool include_subfolders = false;
  std::int64_t limit = 0;  // at most this many new messages
  bool with_attachments = true;
  // Without full history: only mail that arrived since this time.
  std::optional<std::chrono::system_clock::time_point> since;
  // The archive folder of everything fetched.
  Folder folder = Folder::inbox;
  // Where each message lives in its source, for a download (see ImportOptions::locate).
  std::function<MessageLocation(const std::string& path)> locate = {};
};

struct ImportOutcome {
  RunCounts counts;
  std::optional<std::string> error;  // the mailbox could not be read
  bool stopped = false;              // ended early on request, archive consistent
};

using Importer =
    std::function<ImportOutcome(const ImportJob& job, std::stop_token stop,
                                const std::function<void(const RunCounts&)>& progress)>;

std::string iso_utc(std::chrono::system_clock::time_point time);
std::optional<std::chrono::system_clock::time_point> parse_iso_utc(const std::string& text);

}  // namespace larkspire::sidecar::sync
