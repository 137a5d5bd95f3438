#pragma once

// Independent pieces of one request's work spread over a few shared threads, so that a
// search's match previews take a fraction of the time on an idle machine.

#include <cstddef>
#include <functional>

namespace larkspire::sidecar {

// Runs `work(i)` once for every i below `count`: on the calling thread, and on threads of a
// shared pool as far as they are free. Returns when every call has returned. `work` must not
// throw.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace larkspire::sidecar
