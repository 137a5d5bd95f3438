/*
 * Lists the mail files below an import path with the kind, folder and modification time of each.
 * find_mail_files hands a directory to Walker::walk_dir, which recurses, or a single file to
 * add_file. The folder travels down the recursion, so a directory whose name says nothing takes
 * its parent's. Outside a Maildir the content of a file is tested for mbox before its extension is
 * looked at. Entries are sorted within each directory, which makes the order of the result
 * repeatable.
 */
#include "ingest/mail_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "ingest/mbox_split.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar {
namespace fs = std::filesystem;
namespace {

// Expects lower case. A longer name needs a separator as its fifth character: "sent items" and
// "sent-mail" match, "sentinel" does not, since n[4] is 'i'.
bool is_sent_name(std::string_view n) {
  if (n == "sent") return true;
  return n.size() > 4 && n.starts_with("sent") &&
         std::string_view(" -_.").find(n[4]) != std::string_view::npos;
}

// Compares the whole lower-case name, so "trash" matches and "trash 2" does not.
bool is_other_name(std::string_view n) {
  static constexpr std::array<std::string_view, 15> kOther = {
      "drafts",           "draft",    "trash",       "deleted",    "deleted items",
      "deleted messages", "junk",     "junk e-mail", "junk email", "spam",
      "archive",          "archives", "outbox",      "templates",  "bin"};
  return std::ranges::find(kOther, n) != kOther.end();
}

// Seconds since the Unix epoch, taken from stat() because the epoch of the filesystem library's
// own clock is left to the implementation. A file that cannot be examined gets 0.
std::int64_t mtime_of(const fs::directory_entry& entry) {
  struct stat st {};
  if (::stat(entry.path().c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

bool starts_like_mbox(const fs::path& path) {
  // The separator line and the header below it.
  std::ifstream in(path, std::ios::binary);
  std::string start(4096, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the buffer ends the read early; gcount() tells how much arrived. A file
  // that does not open gives 0 bytes, which is no mbox.
  start.resize(static_cast<std::size_t>(in.gcount()));
  return looks_like_mbox(start);
}

bool is_maildir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "cur", ec) || fs::is_directory(dir / "new", ec);
}

std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry);
  // directory_iterator promises no order. A directory that cannot be opened gives an empty list.
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path(); });
  return entries;
}

class Walker {
 public:
  std::vector<MailFile> files;

  void walk_dir(const fs::path& dir, Folder folder) {
    if (is_maildir(dir)) {
      for (const char* sub : {"cur", "new"}) add_messages(dir / sub, folder);
      for (const auto& entry : sorted_entries(dir)) {
        const auto name = entry.path().filename().string();
        // cur and new were read above, and tmp holds deliveries still in progress.
        if (!entry.is_directory() || name == "cur" || name == "new" || name == "tmp") continue;
        // Maildir++: ".Sent", ".INBOX.Archive"; the root itself is the inbox.
        walk_dir(entry.path(),
                 name.starts_with('.') ? maildirpp_folder(name) : classify_folder(name, folder));
      }
      return;
    }
    for (const auto& entry : sorted_entries(dir)) {
      const auto name = entry.path().filename().string();
      // Dot names count as folders below a Maildir only; in any other tree they are hidden files
      // and are passed over.
      if (name.starts_with('.')) continue;
      if (entry.is_directory()) {
        walk_dir(entry.path(), classify_folder(name, folder));
      } else if (entry.is_regular_file()) {
        add_file(entry, folder);
      }
    }
  }

  void add_file(const fs::directory_entry& entry, Folder folder) {
    const auto& path = entry.path();
    // A separator line first makes even an .eml file an mbox: it may hold several.
    if (starts_like_mbox(path)) {
      // The file's own name can override the directory: "Sent.mbox" is sent wherever it lies,
      // while a single .eml keeps the folder it was found in.
      files.push_back({path.string(), MailFile::Kind::mbox,
                       classify_folder(path.filename().string(), folder), mtime_of(entry)});
    } else if (ascii_lower(path.extension().string()) == ".eml") {
      files.push_back({path.string(), MailFile::Kind::message, folder, mtime_of(entry)});
    }
  }

 private:
  void add_messages(const fs::path& dir, Folder folder) {
    for (const auto& entry : sorted_entries(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.')) continue;
      files.push_back({entry.path().string(), MailFile::Kind::message, folder, mtime_of(entry)});
    }
  }

  // The last named level decides, except that a sent level at any depth wins at once.
  // ".INBOX.Archive" goes from inbox to other; ".Sent.2020" stops at "Sent".
  static Folder maildirpp_folder(const std::string& name) {
    Folder folder = Folder::other;
    std::size_t start = 1;
    while (start <= name.size()) {
      // For the last level find() gives npos, which min() cuts to the name's length; `start` then
      // lies past the end and the loop stops.
      const auto dot = std::min(name.find('.', start), name.size());
      const auto part = name.substr(start, dot - start);
      if (!part.empty()) {
        const auto named = classify_folder(part, Folder::other);
        if (named == Folder::sent) return Folder::sent;
        folder = named;
      }
      start = dot + 1;
    }
    return folder;
  }
};

}  // namespace

Folder classify_folder(std::string_view raw, Folder otherwise) {
  auto name = ascii_lower(raw);
  for (const char* ext : {".mbox", ".mbx", ".sbd"}) {
    if (name.ends_with(ext)) name.resize(name.size() - std::string_view(ext).size());
  }
  if (is_sent_name(name)) return Folder::sent;
  if (name == "inbox") return Folder::inbox;
  if (is_other_name(name)) return Folder::other;
  return otherwise;
}

std::expected<std::vector<MailFile>, std::string> find_mail_files(const std::string& root) {
  std::error_code ec;
  const fs::path path(root);
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected(root + ": no such file or directory");
  Walker walker;
  auto absolute = fs::absolute(path, ec).lexically_normal();
  // A path given as "mail/" or "." ends in a slash once normalised and has no file name; its
  // parent path is the same directory with its name.
  if (absolute.filename().empty()) absolute = absolute.parent_path();
  const auto name = absolute.filename().string();
  if (fs::is_directory(status)) {
    walker.walk_dir(path, classify_folder(name, Folder::inbox));
  } else {
    const fs::directory_entry entry(path, ec);
    walker.add_file(entry, classify_folder(path.filename().string(), Folder::inbox));
    // A single file named anything is taken as one message when it is no mbox.
    if (walker.files.empty()) {
      walker.files.push_back({root, MailFile::Kind::message, Folder::inbox, mtime_of(entry)});
    }
  }
  // A member is not moved by a plain return, so the list would be copied without std::move.
  return std::move(walker.files);
}

}  // namespace larkspire::sidecar
