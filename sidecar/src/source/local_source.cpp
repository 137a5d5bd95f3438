/*
 * Recognises a Maildir, an mbox file or a folder of .eml files from its layout and first bytes,
 * and serves it in place as a mailbox source. inspect_local_mailbox() turns typed text into a path
 * and format; a LocalSource built from them repeats that inspection in check() before each fetch,
 * because the files may change at any time. folder_path() maps folder names to paths for both
 * fetch() and has_folder(), so the two agree on what exists. Nothing is copied or downloaded here.
 */
#include "source/local_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/utf8.h"

namespace larkspire::sidecar::source {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size test wants at least one character before the extension, so a file named just ".eml"
// doesn't count. Setting bit 0x20 folds ASCII capitals to small letters: "A.EML" matches.
bool ends_with_eml(std::string_view name) {
  if (name.size() < 5) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'm' &&
         (tail[3] | 0x20) == 'l';
}

// A directory we can list; opening it is the only honest test of readability.
std::expected<DirHandle, LocalProblem> open_dir(const fs::path& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir)
    return std::unexpected(errno == ENOENT ? LocalProblem::missing : LocalProblem::unreadable);
  return dir;
}

std::expected<LocalFormat, LocalProblem> inspect_directory(const fs::path& path) {
  auto dir = open_dir(path);
  if (!dir) return std::unexpected(dir.error());
  // Maildir is tested first, so a directory with both "cur" and "new" is a Maildir even if .eml
  // files lie in it too. Both must also open, or the mailbox would be accepted here and fail at
  // import.
  if (is_dir(path / "cur") && is_dir(path / "new")) {
    for (const char* sub : {"cur", "new"}) {
      if (auto inner = open_dir(path / sub); !inner) return std::unexpected(inner.error());
    }
    return LocalFormat::maildir;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir->get())) {
    if (!ends_with_eml(entry->d_name)) continue;
    struct stat st {};
    // stat follows symbolic links: a link to a regular file counts as a message, a directory named
    // "old.eml" doesn't. One match settles the format, so a large folder isn't read to its end.
    if (::stat((path / entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return LocalFormat::eml_folder;
    }
  }
  if (errno != 0) return std::unexpected(LocalProblem::unreadable);
  return std::unexpected(LocalProblem::not_mailbox);
}

std::expected<LocalFormat, LocalProblem> inspect_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO swapped in after stat must not hang the request.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) {
    return std::unexpected(errno == ENOENT ? LocalProblem::missing : LocalProblem::unreadable);
  }
  struct stat st {};
  // Checks the descriptor just opened, not the path again, so the answer holds for the very file
  // that is read below. folder_path() also calls this function without a stat of its own.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(LocalProblem::not_mailbox);
  }
  std::array<char, 5> head{};
  ssize_t got = ::read(file.fd, head.data(), head.size());
  if (got < 0) return std::unexpected(LocalProblem::unreadable);
  if (got == 0) return LocalFormat::mbox;  // an empty mailbox is still a mailbox
  // The space matters: an mbox separator starts with "From ", while a single saved message
  // starting with the header "From: " has a colon as its fifth byte and is refused. A file of one
  // to four bytes is refused as well.
  if (got == 5 && std::string_view(head.data(), 5) == "From ") return LocalFormat::mbox;
  return std::unexpected(LocalProblem::not_mailbox);
}

FetchError fetch_error(const fs::path& path, LocalProblem problem) {
  std::string where = path.string();
  switch (problem) {
    case LocalProblem::missing:
      return {"fetch_failed", "The mailbox at " + where + " no longer exists."};
    case LocalProblem::unreadable:
      return {"fetch_failed", "The mailbox at " + where + " cannot be read (permission denied)."};
    // Reached when the path now holds something else, including a valid mailbox of another format.
    default:
      return {"fetch_failed", where + " is no longer a mailbox of the connected kind."};
  }
}

}  // namespace

// These names are stored in the connection record by to_json(), so changing one makes records
// already saved unreadable to from_json().
std::string_view format_name(LocalFormat format) {
  switch (format) {
    case LocalFormat::maildir:
      return "maildir";
    case LocalFormat::mbox:
      return "mbox";
    case LocalFormat::eml_folder:
      return "eml_folder";
  }
  return "";
}

std::optional<LocalFormat> format_from_name(std::string_view name) {
  // Searches through format_name(), so the two directions can't drift apart; a new format must be
  // added to this list as well.
  for (LocalFormat format : {LocalFormat::maildir, LocalFormat::mbox, LocalFormat::eml_folder}) {
    if (format_name(format) == name) return format;
  }
  return std::nullopt;
}

// The checks run from cheap to costly and the first problem found is returned. Without a `home`,
// "~/Mail" stays as typed and ends as not_absolute, as does "~name/Mail" in either case.
std::expected<LocalMailbox, LocalProblem> inspect_local_mailbox(
    std::string_view typed, const std::optional<fs::path>& home) {
  auto first = typed.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::unexpected(LocalProblem::empty);
  typed = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);

  fs::path path;
  if ((typed == "~" || typed.starts_with("~/")) && home) {
    // "~/Mail" drops two characters and "~" drops one. For "~" the joined rest is empty, which
    // leaves a trailing slash on the home path; the normalising below removes it.
    path = *home / std::string(typed.substr(typed.size() > 1 ? 2 : 1));
  } else {
    path = std::string(typed);
  }
  if (!path.is_absolute()) return std::unexpected(LocalProblem::not_absolute);
  path = path.lexically_normal();
  // Drops a trailing slash, so "/home/u/Mail/" and "/home/u/Mail" give the same stored path, which
  // later code compares for equality. The root itself has no filename either and must stay.
  if (path.has_filename() == false && path != path.root_path()) path = path.parent_path();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a file, as in "/home/u/inbox/x" where "inbox" is
    // an mbox: nothing can exist there, so it counts as missing.
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? LocalProblem::missing
                                                               : LocalProblem::unreadable);
  }
  std::expected<LocalFormat, LocalProblem> format =
      S_ISDIR(st.st_mode)   ? inspect_directory(path)
      : S_ISREG(st.st_mode) ? inspect_file(path)
                            : std::unexpected(LocalProblem::not_mailbox);
  if (!format) return std::unexpected(format.error());
  return LocalMailbox{path, *format};
}

std::expected<void, FetchError> LocalSource::check() const {
  // The stored path is already absolute, so no home directory is needed.
  auto now = inspect_local_mailbox(mailbox_.path.string(), std::nullopt);
  // A connected folder of .eml files whose messages were all moved away is empty, not gone.
  if (!now && now.error() == LocalProblem::not_mailbox &&
      mailbox_.format == LocalFormat::eml_folder && is_dir(mailbox_.path)) {
    return {};
  }
  if (!now) return std::unexpected(fetch_error(mailbox_.path, now.error()));
  // A Maildir put where an mbox was connected passes the inspection, but it isn't the mailbox that
  // the user chose.
  if (now->format != mailbox_.format) {
    return std::unexpected(fetch_error(mailbox_.path, LocalProblem::not_mailbox));
  }
  return {};
}

std::optional<fs::path> LocalSource::folder_path(const std::string& folder) const {
  const std::string lower = utf8::ascii_lower(folder);
  // The inbox is the connected path itself, in whatever case the name is written. A folder of .eml
  // files has no other folder.
  if (lower == "inbox") return mailbox_.path;
  // The name becomes part of a path below, so a slash or two dots in a row mean no such folder.
  if (folder.empty() || folder.find('/') != std::string::npos ||
      folder.find("..") != std::string::npos) {
    return std::nullopt;
  }
  // Other folders exist only as Maildir++ subfolders (".Name") and, for sent mail, as the
  // mbox file "Sent" beside the connected one.
  if (mailbox_.format == LocalFormat::maildir) {
    fs::path sub = mailbox_.path / ("." + folder);
    if (is_dir(sub / "cur") && is_dir(sub / "new")) return sub;
  }
  if (mailbox_.format == LocalFormat::mbox && lower == "sent") {
    fs::path sibling = mailbox_.path.parent_path() / "Sent";
    // When the connected mbox is itself named "Sent", it is already the inbox; offering it again
    // would archive the same file twice.
    if (sibling != mailbox_.path && inspect_file(sibling).has_value()) return sibling;
  }
  return std::nullopt;
}

bool LocalSource::has_folder(const std::string& folder) const {
  return folder_path(folder).has_value();
}

std::expected<FetchedMailbox, FetchError> LocalSource::fetch(const FetchRequest& request) const {
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  if (auto path = folder_path(request.folder)) {
    // Hands over the user's own files, so there is no callback for a finished import and never a
    // second batch. The request's limit, history choice and stop token aren't used here. "INBOX"
    // comes back as "Inbox", other names as requested.
    return FetchedMailbox{*path, false, *path == mailbox_.path ? "Inbox" : request.folder, {}, false};
  }
  return std::unexpected(FetchError{"fetch_failed", "The mailbox at " + mailbox_.path.string() +
                                                        " has no folder named \"" +
                                                        request.folder + "\"."});
}

nlohmann::json LocalSource::to_json() const {
  return {{"kind", "local"},
          {"path", mailbox_.path.string()},
          {"format", std::string(format_name(mailbox_.format))}};
}

// Checks only the form of the record, not the disk: a mailbox that has since gone is still
// restored, and check() reports it later.
std::expected<std::unique_ptr<MailboxSource>, std::string> LocalSource::from_json(
    const nlohmann::json& record) {
  // Points into `record` rather than copying, so the result is valid only as long as the record
  // is.
  auto text = [&record](const char* key) -> const std::string* {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (!text("path") || !text("format")) {
    return std::unexpected("the connection record of the local mailbox is damaged");
  }
  fs::path path = *text("path");
  auto format = format_from_name(*text("format"));
  if (!path.is_absolute() || !format) {
    return std::unexpected("the connection record of the local mailbox is damaged");
  }
  return std::make_unique<LocalSource>(LocalMailbox{path, *format});
}

}  // namespace larkspire::sidecar::source
