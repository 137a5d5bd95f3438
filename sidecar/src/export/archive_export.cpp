/*
 * Copies messages from the archive into one mbox file or into a folder of .eml files. selected()
 * first lists the ids, then the loop in export_archive reads one original at a time, inside one
 * read transaction. For mbox the messages gather in a buffer that is written in pieces to a
 * partial file, which gets its final name only when it is complete. For .eml each message becomes
 * a NewFile of its own. An error during the mbox export removes the partial file, while .eml files
 * written before an error stay.
 */
#include "export/archive_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "archive/search_query.h"
#include "archive/stored_values.h"
#include "attachments/safe_name.h"
#include "util/private_dirs.h"

namespace larkspire::sidecar {
namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// A file created for this export only (never one that exists), written through and closed.
class NewFile {
 public:
  static std::expected<NewFile, std::string> create(const fs::path& path) {
    // O_EXCL makes the call fail when the name exists, even as a symbolic link, so nothing is
    // overwritten. Mode 0600 lets only the owner read the mail.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(failure("cannot create", path, errno));
    return NewFile(path, fd);
  }
  // The source gives up its descriptor, so that only one of the two objects closes it.
  NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The system may take only part of the data, so the loop goes on from `done` until all is
  // written. A call interrupted by a signal is repeated.
  std::expected<void, std::string> write(std::string_view data) {
    for (std::size_t done = 0; done < data.size();) {
      const auto n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(failure("cannot write", path_, errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Must be called after the last write: fsync brings up disk errors that write did not report. No
  // write may follow, as fd_ is then -1.
  std::expected<void, std::string> close() {
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      return std::unexpected(failure("cannot write", path_, errno));
    }
    return {};
  }

 private:
  NewFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
};

// Reads the time as UTC, whatever the local time zone: "1970-01-02T00:00:00Z" gives 86400. Text in
// another form gives 0, the start of 1970.
std::int64_t seconds_of(std::string_view iso_utc) {
  std::tm tm{};
  if (::strptime(std::string(iso_utc).c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

// The rowids to export, oldest first.
std::vector<std::int64_t> selected(Database& db, const ExportRequest& request) {
  std::vector<std::int64_t> ids;
  if (!request.query.empty()) {
    const auto search = search_sql(request.query, request.folder);
    // When search_sql returns no search, no message is selected and the export ends with zero
    // counts.
    if (!search) return ids;
    auto stmt = db.prepare("SELECT m.id " + search->from_where + " ORDER BY " +
                           search->id_column);
    bind_params(stmt, search->params);
    while (stmt.step()) ids.push_back(stmt.integer(0));
    return ids;
  }
  // Without a recognised folder the messages of all folders are selected.
  const auto folder = folder_of(request.folder);
  auto stmt = db.prepare(folder ? "SELECT id FROM messages WHERE folder = ?1 ORDER BY id"
                                : "SELECT id FROM messages ORDER BY id");
  if (folder) stmt.bind(1, std::string_view(folder_name(*folder)));
  while (stmt.step()) ids.push_back(stmt.integer(0));
  return ids;
}

}  // namespace

// Writes a separator line, the message and a blank line. Lines that begin with "From ", or with
// some ">" before it, get one more ">": "From x" becomes ">From x" and ">From x" becomes ">>From
// x". A reader removes one and has the original line back.
void append_mboxrd(std::string& out, std::string_view message, std::string_view sender,
                   std::int64_t date) {
  const std::time_t t = date;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
  // The separator's sender is one word without white space.
  const bool plain = !sender.empty() && sender.find_first_of(" \t\r\n") == std::string_view::npos;
  out.append("From ").append(plain ? sender : "MAILER-DAEMON").append(" ").append(when);
  out.push_back('\n');
  for (std::size_t pos = 0; pos < message.size();) {
    const auto eol = message.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
    const auto line = message.substr(pos, next - pos);
    const auto quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && line.substr(quotes).starts_with("From ")) {
      out.push_back('>');
    }
    out.append(line);
    pos = next;
  }
  // Ends an unfinished last line first, so that the next newline makes a blank line and the next
  // separator starts on a line of its own.
  if (!message.empty() && message.back() != '\n') out.push_back('\n');
  out.push_back('\n');
}

std::expected<ExportCounts, std::string> export_archive(
    const ArchivePaths& archive, const ExportRequest& request,
    const std::function<void(std::size_t, std::size_t)>& progress) {
  const bool mbox = request.format == ExportRequest::Format::mbox;
  // symlink_status does not follow links, so even a link that points nowhere counts as existing.
  if (mbox && fs::exists(fs::symlink_status(request.target))) {
    return std::unexpected(request.target.string() + " exists already: name a new file");
  }
  if (!mbox) {
    if (auto made = make_private_dirs(request.target.string()); !made) {
      return std::unexpected(made.error());
    }
  }
  auto db = open_archive(archive);
  if (!db) return std::unexpected("cannot open the archive: " + db.error());

  // The mbox is written under a temporary name and renamed when complete.
  const fs::path partial = request.target.string() + ".partial";
  std::optional<NewFile> out;
  if (mbox) {
    auto file = NewFile::create(partial);
    // Returns without removing anything, since a partial file that exists already does not belong
    // to this export.
    if (!file) return std::unexpected(file.error());
    out.emplace(std::move(*file));
  }
  // Closes the partial file and then removes it. An error from the removal is ignored, so that the
  // caller gets the first cause.
  auto fail = [&](std::string why) -> std::expected<ExportCounts, std::string> {
    if (mbox) {
      out.reset();
      std::error_code ec;
      fs::remove(partial, ec);
    }
    return std::unexpected(std::move(why));
  };

  ExportCounts counts;
  try {
    // One read transaction: the export is one consistent view even while an import runs.
    db->exec("BEGIN");
    const auto ids = selected(*db, request);
    // The left join keeps messages that have no stored original; their data is null, and the loop
    // counts them separately.
    auto row = db->prepare(
        "SELECT o.data, m.sender_email, m.date_received, m.message_id, o.dictionary_id "
        "FROM messages m LEFT JOIN message_originals o ON o.id = m.id WHERE m.id = ?1");
    std::string chunk;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      row.bind(1, ids[i]);
      row.step();
      if (row.is_null(0)) {
        ++counts.without_original;
      } else {
        auto original = read_original(db->dictionaries(), row.blob(0),
                                      row.is_null(4) ? 0 : row.integer(4));
        if (!original) {
          return fail("the original of " + std::string(row.text(3)) + " is damaged: " +
                      original.error());
        }
        if (mbox) {
          append_mboxrd(chunk, *original, row.text(1), seconds_of(row.text(2)));
        } else {
          char number[16];
          // The running number keeps names apart when message ids repeat. It counts exported
          // messages only, so those without an original leave no gap.
          std::snprintf(number, sizeof number, "%06zu ", counts.exported + 1);
          const auto name = safe_file_name(number + std::string(row.text(3)) + ".eml", "message.eml");
          auto file = NewFile::create(request.target / name);
          if (!file) return fail(file.error());
          if (auto w = file->write(*original); !w) return fail(w.error());
          if (auto c = file->close(); !c) return fail(c.error());
        }
        ++counts.exported;
      }
      row.reset();
      // Writes once the buffer passes 1 MiB (1048576 bytes), and at the last id even if that
      // message had no original, so no rest stays behind.
      if (mbox && (chunk.size() > (1u << 20) || i + 1 == ids.size())) {
        if (auto w = out->write(chunk); !w) return fail(w.error());
        chunk.clear();
      }
      // For 250 messages this reports at 100, 200 and 250.
      if (progress && ((i + 1) % 100 == 0 || i + 1 == ids.size())) progress(i + 1, ids.size());
    }
    db->exec("COMMIT");
  } catch (const SqliteError& e) {
    return fail(std::string("cannot read the archive: ") + e.what());
  }
  if (mbox) {
    if (auto c = out->close(); !c) return fail(c.error());
    out.reset();
    // A link, unlike a rename, never replaces a file that appeared meanwhile.
    if (::link(partial.c_str(), request.target.c_str()) != 0) {
      return fail(failure("cannot create", request.target, errno));
    }
    // Both names now refer to the same file, so this removes only the temporary one. A failure
    // here does not matter to the finished export.
    std::error_code ec;
    fs::remove(partial, ec);
  }
  return counts;
}

}  // namespace larkspire::sidecar
