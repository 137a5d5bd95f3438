/*
 * Picks what the program does from its arguments and returns the chosen command's result as the
 * exit code. Text extraction branches off first, before the memory setting and the start of
 * libsodium that serving, import and export go through. Arguments that fit no command print the
 * usage and end with 2.
 */
#include <sodium.h>

#include <iostream>
#include <span>
#include <string_view>

#include "export/export_command.h"
#include "extract/extract_command.h"
#include "ingest/import_command.h"
#include "server/serve.h"
#include "util/freed_memory.h"

int main(int argc, char** argv) {
  // The attachment-text child: nothing else of the server runs in it.
  if (argc >= 2 && std::string_view(argv[1]) == "extract-text") {
    // The program and command names are cut off: with argc 4 the span holds two arguments. argc is
    // at least 2 here, so the size cannot wrap.
    return larkspire::sidecar::extract::run_extract_command(
        std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
  }
  larkspire::sidecar::return_freed_memory_at_once();
  // libsodium returns 1 when it was initialised before, so only a negative result is a failure.
  if (sodium_init() < 0) {
    std::cerr << "api: no secure random source" << std::endl;
    return 1;
  }
  if (argc == 1) return larkspire::sidecar::run_server();
  if (argc == 3 && std::string_view(argv[1]) == "import") {
    return larkspire::sidecar::run_import_command(argv[2]);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "export") {
    return larkspire::sidecar::run_export_command(argc - 2, argv + 2);
  }
  std::cerr << "usage: api              serve the archive (the host starts it so)\n"
               "       api import PATH  import a Maildir, an mbox file or a folder of .eml files\n"
               "       api import imaps://USER@HOST[:PORT]\n"
               "                        archive every folder of an IMAP account (imap:// only\n"
               "                        for a server on this computer); the password from\n"
               "                        LARKSPIRE_IMAP_PASSWORD or asked on the terminal\n"
               "       api export [--folder all|inbox|sent] [--query TEXT] (--mbox FILE | --eml DIR)\n"
               "                        write archived messages as they arrived: one mboxrd\n"
               "                        file, or one .eml file each\n";
  return 2;
}
