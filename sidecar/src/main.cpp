#include <sodium.h>

#include <iostream>
#include <string_view>

#include "server/serve.h"

int main(int argc, char**) {
  if (sodium_init() < 0) {
    std::cerr << "api: no secure random source" << std::endl;
    return 1;
  }
  if (argc == 1) return larkspire::sidecar::run_server();
  std::cerr << "usage: api            serve the archive (the host starts it so)\n";
  return 2;
}
