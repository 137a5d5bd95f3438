#pragma once

// Runs the real `api` executable for a test: its own temporary HOME, a fresh token, and an
// HTTP client aimed at the port its runtime descriptor announces.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace larkspire::sidecar::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary directory removed with everything below it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "larkspire-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ExitResult {
  int status = -1;  // exit status, or 128 + signal
  std::string stderr_text;
};

// Environment of the current process with `overrides` applied (an empty optional unsets).
inline std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    if (!overrides.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Starts `argv` with `env`; stdout and stderr go to pipes read by the caller.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // Reads standard output until a line contains `marker`; false at end of output.
  bool wait_for_output(const std::string& marker) {
    for (;;) {
      if (auto pos = out_text_.find(marker); pos != std::string::npos) return true;
      char buf[4096];
      const auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      out_text_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for the end of the process and collects its standard error.
  ExitResult wait() {
    ExitResult result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) result.stderr_text.append(buf, n);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
};

inline constexpr const char* kTestToken = "test-token-0123456789abcdefghijklmnopqrstuvw";

inline std::map<std::string, std::optional<std::string>> api_environment(
    const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"LARKSPIRE_API_TOKEN", std::string(kTestToken)},
          {"LARKSPIRE_PARENT_PID", std::to_string(::getpid())}};
}

inline std::filesystem::path descriptor_path(const std::filesystem::path& home) {
  return home / "run" / "larkspire-pro" / "api.json";
}

inline std::filesystem::path data_dir(const std::filesystem::path& home) {
  return home / ".local" / "share" / "larkspire-pro" / "data";
}

inline std::map<std::string, std::optional<std::string>> with(
    std::map<std::string, std::optional<std::string>> env,
    const std::map<std::string, std::optional<std::string>>& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

// A running server with its own home directory.
class ApiProcess {
 public:
  // `command` runs the server, by default the executable itself (a sandbox may wrap it);
  // `settings` are set in its environment besides the usual ones.
  explicit ApiProcess(const std::filesystem::path& home,
                      const std::vector<std::string>& command = {API_EXE},
                      const std::map<std::string, std::optional<std::string>>& settings = {})
      : home_(home), child_(command, child_environment(with(api_environment(home), settings))) {
    if (!child_.wait_for_output("listening on")) return;
    const auto descriptor = nlohmann::json::parse(read_file(descriptor_path(home)));
    port_ = descriptor.at("port").get<int>();
  }

  int port() const { return port_; }
  Child& child() { return child_; }
  const std::filesystem::path& home() const { return home_; }

  // A client that sends the bearer token.
  httplib::Client client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_default_headers({{"Authorization", std::string("Bearer ") + kTestToken}});
    cli.set_read_timeout(std::chrono::seconds(30));
    return cli;
  }
  httplib::Client anonymous_client() const { return httplib::Client("127.0.0.1", port_); }

 private:
  std::filesystem::path home_;
  Child child_;
  int port_ = -1;
};

// The status line and headers of a GET, exactly as sent.
inline std::string raw_response_head(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text.substr(0, text.find("\r\n\r\n") + 2);
}

// Runs `api import PATH` to its end against the archive below `home`.
inline ExitResult run_import(const std::filesystem::path& home,
                             const std::filesystem::path& source) {
  Child child({API_EXE, "import", source.string()}, child_environment(api_environment(home)));
  return child.wait();
}

}  // namespace larkspire::sidecar::testing
