#pragma once

// Reads the text inside archived attachments in the background, so that a sync never waits
// for it: newest attachments first, one at a time, each file's outcome recorded and its text
// added to the message's index entry.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "extract/text_extractor.h"

namespace larkspire::sidecar::extract {

struct WaitingPass {
  std::size_t done = 0;     // files given an outcome
  std::size_t skipped = 0;  // PDFs left waiting for a sandbox
};

// Gives every waiting attachment its outcome (PDFs only when `pdf_sandbox`), or stops early
// when `stop` is requested.
WaitingPass extract_waiting(Database& db, const ArchivePaths& paths, const Extractor& extractor,
                            bool pdf_sandbox, std::stop_token stop = {});

class TextWorker {
 public:
  TextWorker(ArchivePaths paths, Extractor extractor);
  ~TextWorker();
  TextWorker(const TextWorker&) = delete;
  TextWorker& operator=(const TextWorker&) = delete;

 private:
  void run(std::stop_token stop);

  ArchivePaths paths_;
  Extractor extractor_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace larkspire::sidecar::extract
