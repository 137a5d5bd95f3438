#pragma once

// A recording stand-in for the system opener, put first on PATH for the life of the object.
// Every start leaves one record: its process id, its arguments and where its three standard
// streams point. Optionally it blocks until released, to show that nobody waits for it.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace larkspire::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "larkspire-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Launch {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::vector<std::string> streams;  // targets of fds 0, 1, 2
};

class StandinOpener {
 public:
  explicit StandinOpener(const std::string& name, bool block_until_released = false) {
    fs::create_directories(bin());
    fs::create_directories(records());
    if (block_until_released && mkfifo(gate().c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo failed");
    }
    // Arguments NUL-terminated so that any text survives; the record appears atomically.
    std::ofstream script(bin() / name);
    script << "#!/bin/sh\n"
           << "dir='" << records().string() << "'\n"
           << "{ printf '%s\\n' \"$$\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } "
              "> \"$dir/$$.args\"\n"
           << "s0=$(readlink /proc/$$/fd/0) s1=$(readlink /proc/$$/fd/1) s2=$(readlink "
              "/proc/$$/fd/2)\n"
           << "printf '%s\\n' \"$s0\" \"$s1\" \"$s2\" > \"$dir/$$.streams\"\n"
           << "mv \"$dir/$$.args\" \"$dir/$$.done\"\n";
    if (block_until_released) script << "read _ < '" << gate().string() << "'\n";
    script.close();
    fs::permissions(bin() / name, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    if (old) saved_path_ = old;
    const std::string path = bin().string() + ":" + saved_path_.value_or("/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
  }

  ~StandinOpener() {
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  StandinOpener(const StandinOpener&) = delete;
  StandinOpener& operator=(const StandinOpener&) = delete;

  // Lets every blocked stand-in end.
  void release() { std::ofstream(gate()) << "go\n"; }

  std::vector<Launch> launches() const {
    std::vector<Launch> out;
    for (const auto& entry : fs::directory_iterator(records())) {
      if (entry.path().extension() != ".done") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      Launch launch;
      std::string line;
      std::getline(in, line);
      launch.pid = std::stoi(line);
      for (std::string arg; std::getline(in, arg, '\0');) launch.args.push_back(arg);
      std::ifstream streams(records() / (std::to_string(launch.pid) + ".streams"));
      for (std::string s; std::getline(streams, s);) launch.streams.push_back(s);
      out.push_back(std::move(launch));
    }
    return out;
  }

  // The records once there are `count` of them; fewer when the deadline passes first.
  std::vector<Launch> wait_for(
      std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      auto found = launches();
      if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::path bin() const { return dir_.path() / "bin"; }

 private:
  fs::path records() const { return dir_.path() / "records"; }
  fs::path gate() const { return dir_.path() / "gate"; }

  TempDir dir_;
  std::optional<std::string> saved_path_;
};

}  // namespace larkspire::testing
