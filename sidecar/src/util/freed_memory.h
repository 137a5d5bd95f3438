#pragma once

// When the memory the process frees goes back to the system. By default at once: a worker
// thread's multi-megabyte answers of the recent list stay cached otherwise, while the thread
// waits for its next request. While an archive writer runs, after a few milliseconds: its
// full-text index frees and allocates again megabytes at each write-out, and every page
// given back at once takes the process's memory-map lock and flushes the other cores' page
// tables, where the parsing threads run (a fifth to a third of the writer's time on a
// 10,000-message import, almost nothing with the delay, for some 15-25 MB more at the peak).

namespace larkspire::sidecar {

// Called once at start-up.
void return_freed_memory_at_once();

// While one lives (on any thread), freed memory goes back after the delay; when the last
// one goes, at once again, and what the destroying thread holds goes back now.
class FreedMemoryDelay {
 public:
  FreedMemoryDelay();
  FreedMemoryDelay(const FreedMemoryDelay&) = delete;
  FreedMemoryDelay& operator=(const FreedMemoryDelay&) = delete;
  ~FreedMemoryDelay();
};

}  // namespace larkspire::sidecar
