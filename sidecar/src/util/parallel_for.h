#pragma once

// Independent pieces of work spread over threads that are already there: a search's match
// previews over a few threads shared by all requests, so that they take a fraction of the
// time on an idle machine; an import's parsing and compressing over threads of its own.

#include <cstddef>
#include <functional>

#include "server/worker_pool.h"

namespace larkspire::sidecar {

// Threads for parallel work, for as long as the object lives.
class ParallelThreads {
 public:
  // `helpers` threads beside the callers; each helper takes at least `items_per_helper`
  // items' worth of work.
  ParallelThreads(std::size_t helpers, std::size_t items_per_helper);

  // Runs `work(i)` once for every i below `count`: on the calling thread, and on the helpers
  // as far as they are free. Returns when every call has returned. `work` must not throw.
  // Callers on several threads at once share the helpers.
  void run(std::size_t count, const std::function<void(std::size_t)>& work);

 private:
  std::size_t helpers_;
  std::size_t items_per_helper_;
  WorkerPool pool_;
};

// ParallelThreads::run on the request helpers.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace larkspire::sidecar
