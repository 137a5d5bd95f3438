// The tests' Dovecot for tests outside GoogleTest (the page's and the host's scenarios):
//   test_dovecot [--tls] [--user NAME] [--password TEXT] [--introspection URL]
//                [--address 127.0.0.N] [--no-plaintext]
// (--introspection: XOAUTH2 through Dovecot's oauth2 passdb asking URL about each token;
// --address: where the plain listener listens; --no-plaintext: no password login without TLS)
// prints one JSON line {"port":N,"ca":PATH,"dir":PATH}, then reads commands from standard
// input, answering each with "ok" or "error ...":
//   deliver FOLDER FILE   files the message in FILE into FOLDER ("INBOX", "Sent", ...)
//   kill-sessions         ends every client session (the server stays)
//   password TEXT         changes the user's password
//   freeze / thaw         stops every process of the server where it is / lets them go on
// It stops the server when its input ends.

#include <signal.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "dovecot_server.h"

using larkspire::sidecar::testing::DovecotOptions;
using larkspire::sidecar::testing::DovecotServer;
using larkspire::sidecar::testing::read_file;
using larkspire::sidecar::testing::TestCertificates;

int main(int argc, char** argv) {
  DovecotOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--user" && i + 1 < argc) {
      options.user = argv[++i];
    } else if (arg == "--password" && i + 1 < argc) {
      options.password = argv[++i];
    } else if (arg == "--introspection" && i + 1 < argc) {
      options.introspection_url = argv[++i];
    } else if (arg == "--address" && i + 1 < argc) {
      options.address = argv[++i];
    } else if (arg == "--no-plaintext") {
      options.plaintext_disabled = true;
    } else {
      std::cerr << "test_dovecot: unknown argument " << arg << std::endl;
      return 2;
    }
  }
  DovecotServer server(options);
  std::cout << nlohmann::json{{"port", server.port()},
                              {"ca", TestCertificates::get().ca.string()},
                              {"dir", server.dir().string()}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, folder, file;
    words >> command;
    if (command == "deliver" && (words >> folder >> file)) {
      server.deliver(folder, read_file(file));
      std::cout << "ok" << std::endl;
    } else if (command == "password" && (words >> folder)) {
      server.set_password(folder);
      std::cout << "ok" << std::endl;
    } else if (command == "freeze" || command == "thaw") {
      server.freeze(command == "freeze");
      std::cout << "ok" << std::endl;
    } else if (command == "kill-sessions") {
      for (pid_t pid : server.imap_processes()) ::kill(pid, SIGKILL);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
