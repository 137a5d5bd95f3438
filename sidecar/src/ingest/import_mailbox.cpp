#include "ingest/import_mailbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>
#include <vector>

#include "archive/archive_writer.h"
#include "ingest/archive_form.h"
#include "ingest/batch_store.h"
#include "ingest/mail_files.h"
#include "ingest/mbox_split.h"
#include "ingest/mime_message.h"
#include "util/mapped_file.h"

namespace larkspire::sidecar {
namespace {

// One message to read: a whole file, or a span of a mapped mbox file.
struct Source {
  std::size_t file;  // index into the mail files
  std::optional<MboxSpan> span;
  std::size_t size;  // bytes to read
};

using Outcome = ParseOutcome;

constexpr std::size_t kExamples = 5;

// Bytes of parsed and to-be-parsed messages held at once are about twice this (a batch
// being stored while the next is parsed), whatever the messages' sizes.
constexpr std::size_t kBatchBytes = 16 * 1024 * 1024;

std::expected<std::string, std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::unexpected("cannot read the file");
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

class Pipeline {
 public:
  Pipeline(std::vector<MailFile> files, const ImportOptions& options)
      : files_(std::move(files)), options_(options) {}

  std::expected<void, std::string> collect() {
    maps_.resize(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].kind == MailFile::Kind::message) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(files_[i].path, ec);
        sources_.push_back({i, std::nullopt, ec ? 0 : static_cast<std::size_t>(size)});
        continue;
      }
      auto mapped = MappedFile::open(files_[i].path);
      if (!mapped) return std::unexpected(mapped.error());
      for (const auto& span : split_mbox(mapped->data())) {
        sources_.push_back({i, span, span.end - span.begin});
      }
      maps_[i].emplace(std::move(*mapped));
    }
    return {};
  }

  std::size_t total() const { return sources_.size(); }

  // The end of the batch from `begin`: at most `count` messages and kBatchBytes, but at
  // least one message.
  std::size_t batch_end(std::size_t begin, std::size_t count) const {
    std::size_t end = begin;
    for (std::size_t bytes = 0; end < total() && end - begin < count; ++end) {
      bytes += sources_[end].size;
      if (end > begin && bytes > kBatchBytes) break;
    }
    return end;
  }

  // Parses sources [begin, end) on all cores; outcomes keep the sources' order.
  std::vector<Outcome> parse(const BatchStore& store, std::size_t begin, std::size_t end) const {
    return store.parse(end - begin, [&](std::size_t i) { return parse_one(sources_[begin + i]); });
  }

  Folder folder_of(std::size_t index) const {
    return options_.folder.value_or(files_[sources_[index].file].folder);
  }

  // A Maildir message by its folder and the unique part of its name (its flags after ":"
  // change when it is read); an mbox message by its file and byte offset.
  MessageLocation location(std::size_t index) const {
    const auto& source = sources_[index];
    if (options_.locate && !source.span) return options_.locate(files_[source.file].path);
    const auto path = std::filesystem::absolute(files_[source.file].path).lexically_normal();
    if (source.span) return {"local", path.string(), "byte " + std::to_string(source.span->begin)};
    auto folder = path.parent_path();
    if (folder.filename() == "cur" || folder.filename() == "new") folder = folder.parent_path();
    const auto name = path.filename().string();
    return {"local", folder.string(), name.substr(0, name.find(':'))};
  }

  std::string label(std::size_t index) const {
    const auto& source = sources_[index];
    return files_[source.file].path +
           (source.span ? " at byte " + std::to_string(source.span->begin) : std::string());
  }

 private:
  Outcome parse_one(const Source& source) const {
    const MailFile& file = files_[source.file];
    if (!source.span) {
      auto bytes = read_whole(file.path);
      if (!bytes) return std::unexpected(bytes.error());
      return parse_for_archive(*bytes, file.mtime);
    }
    const auto data = maps_[source.file]->data();
    const auto raw =
        unquote_from_lines(data.substr(source.span->begin, source.span->end - source.span->begin));
    return parse_for_archive(
        raw, source.span->separator_date ? source.span->separator_date : file.mtime);
  }

  std::vector<MailFile> files_;
  const ImportOptions& options_;
  std::vector<std::optional<MappedFile>> maps_;
  std::vector<Source> sources_;
};

// Whether a found file belongs to the import as the options narrow it down.
bool wanted(const std::filesystem::path& root, const MailFile& file, const ImportOptions& options) {
  const auto where = std::filesystem::path(file.path).lexically_normal();
  if (!options.subfolders && where != root) {
    const auto dir = where.parent_path();
    if (dir != root && dir != root / "cur" && dir != root / "new") return false;
  }
  if (options.changed_since && file.kind == MailFile::Kind::message) {
    // A message moved into the Maildir keeps its mtime, but the move changes its ctime.
    struct stat st {};
    if (::stat(file.path.c_str(), &st) == 0 &&
        std::max(st.st_mtime, st.st_ctime) < *options.changed_since) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<ImportCounts, std::string> import_mailbox(const ArchivePaths& archive,
                                                        const std::string& path,
                                                        const ImportOptions& options,
                                                        const ImportProgressFn& progress) {
  auto files = find_mail_files(path);
  if (!files) return std::unexpected(files.error());
  if (!options.subfolders || options.changed_since) {
    auto root = std::filesystem::path(path).lexically_normal();
    if (root.filename().empty()) root = root.parent_path();
    std::erase_if(*files, [&](const MailFile& file) { return !wanted(root, file, options); });
  }
  Pipeline pipeline(std::move(*files), options);
  if (auto collected = pipeline.collect(); !collected) return std::unexpected(collected.error());

  auto db = open_archive(archive);
  if (!db) return std::unexpected("cannot open the archive: " + db.error());

  ImportCounts counts;
  counts.found = pipeline.total();
  const std::size_t batch = std::max<std::size_t>(options.batch_size, 1);
  try {
    BatchStore store(*db, archive.attachments_dir);
    // The next batch is parsed while the current one is written.
    std::size_t begin = 0;
    std::size_t end = pipeline.batch_end(0, batch);
    std::vector<Outcome> parsed = pipeline.parse(store, 0, end);
    while (begin < counts.found) {
      if (options.stop.stop_requested()) {
        counts.stopped = true;
        break;
      }
      const std::size_t next_end = pipeline.batch_end(end, batch);
      std::vector<Outcome> upcoming;
      std::jthread ahead([&] {
        if (end < counts.found) {
          upcoming = pipeline.parse(store, end, next_end);
          store.compress(upcoming);
        }
      });
      StoreRules rules{options.with_attachments, std::nullopt,
                       kExamples - std::min(kExamples, counts.malformed_examples.size())};
      if (options.limit != 0) rules.room = options.limit - counts.imported;
      const StoredBatch step =
          store.store(parsed, rules,
                      {[&](std::size_t i) { return pipeline.folder_of(begin + i); },
                       [&](std::size_t i) { return pipeline.location(begin + i); },
                       [&](std::size_t i) { return pipeline.label(begin + i); }});
      const bool limit_reached = step.limit_reached;
      counts.imported += step.imported;
      counts.duplicates += step.duplicates;
      counts.completed += step.completed;
      counts.malformed += step.malformed;
      for (const auto& [reason, n] : step.malformed_reasons) counts.malformed_reasons[reason] += n;
      counts.malformed_examples.insert(counts.malformed_examples.end(),
                                       step.malformed_examples.begin(),
                                       step.malformed_examples.end());
      std::vector<Outcome>().swap(parsed);  // stored: its memory goes before the next batch's
      ahead.join();
      parsed = std::move(upcoming);
      if (progress) progress({end, counts.found});
      if (limit_reached) break;
      begin = end;
      end = next_end;
    }
    store.commit(!counts.stopped);
  } catch (const SqliteError& e) {
    return std::unexpected(std::string("cannot write the archive: ") + e.what());
  }
  return counts;
}

}  // namespace larkspire::sidecar
