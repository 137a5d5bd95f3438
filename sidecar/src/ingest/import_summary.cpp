/*
 * Turns the four counts and the elapsed seconds into one line of text, with the singular "message"
 * for a count of exactly 1, so 0 reads "0 messages".
 */
#include "ingest/import_summary.h"

#include <cstdio>

namespace larkspire::sidecar {

std::string import_summary(std::size_t found, std::size_t imported, std::size_t duplicates,
                           std::size_t malformed, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f", seconds);
  return std::to_string(found) + (found == 1 ? " message: " : " messages: ") +
         std::to_string(imported) + " new, " + std::to_string(duplicates) +
         " already archived, " + std::to_string(malformed) + " malformed (" + time + " s)";
}

}  // namespace larkspire::sidecar
