#include "util/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace larkspire::sidecar {
namespace {

// Items of less work than this are not worth handing to another thread.
constexpr std::size_t kItemsPerHelper = 16;

struct Shared {
  const std::function<void(std::size_t)>* work;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};

  // Takes items until none is left. `work` is only touched for an item taken, so a helper
  // that comes late never reaches the caller's function after it has returned.
  void take_items() {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      (*work)(i);
      if (finished.fetch_add(1) + 1 == count) finished.notify_all();
    }
  }
};

}  // namespace

ParallelThreads::ParallelThreads(std::size_t helpers, std::size_t items_per_helper)
    : helpers_(helpers), items_per_helper_(std::max<std::size_t>(items_per_helper, 1)),
      pool_(helpers, 64) {}

void ParallelThreads::run(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  shared->count = count;
  for (std::size_t n = std::min(count / items_per_helper_, helpers_); n > 0; --n) {
    if (!pool_.submit([shared] { shared->take_items(); })) break;
  }
  shared->take_items();
  for (auto done = shared->finished.load(); done < count; done = shared->finished.load()) {
    shared->finished.wait(done);
  }
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  // A few threads for all requests together: a busy machine gains nothing from more.
  static ParallelThreads helpers(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u),
                                 kItemsPerHelper);
  helpers.run(count, work);
}

}  // namespace larkspire::sidecar
