#include "util/freed_memory.h"

#include <mimalloc.h>

#include <mutex>

namespace larkspire::sidecar {
namespace {

// Measured on a 10,000-message import: 10 ms left the writer almost no time in giving
// pages back (+23 MB at the peak); 100 ms gained nothing more (+41 MB), and never giving
// memory back only added memory (+74 MB).
constexpr long kWriterDelayMs = 10;

std::mutex holders_mutex;
int holders = 0;

}  // namespace

void return_freed_memory_at_once() { mi_option_set(mi_option_decommit_delay, 0); }

FreedMemoryDelay::FreedMemoryDelay() {
  std::lock_guard lock(holders_mutex);
  if (holders++ == 0) mi_option_set(mi_option_decommit_delay, kWriterDelayMs);
}

FreedMemoryDelay::~FreedMemoryDelay() {
  std::lock_guard lock(holders_mutex);
  if (--holders > 0) return;
  return_freed_memory_at_once();
  mi_collect(true);
}

}  // namespace larkspire::sidecar
