/*
 * Pins the pauses that Backoff hands out with its default policy: 500 ms, doubled after each short
 * run up to 30 s, and 500 ms again after a run that counts as healthy.
 */
#include "app/sidecar_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace larkspire {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SidecarBackoff, DoublesUpToTheCapAndStartsAfreshAfterAHealthyRun) {
  Backoff backoff{BackoffPolicy{}};
  std::vector<long> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.after(milliseconds(10), false).count());
  EXPECT_EQ(pauses, (std::vector<long>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));

  // A run is healthy from 60 s on, or from 5 s on if the sidecar became ready; 59 s and 4 s just
  // miss.
  struct Run {
    std::chrono::steady_clock::duration ran_for;
    bool ready;
    long pause;
  };
  // Each after a sidecar that has already pushed the pause to the cap.
  for (const Run& run : {Run{seconds(60), false, 500}, Run{seconds(59), false, 30000},
                         Run{seconds(5), true, 500}, Run{seconds(4), true, 30000}}) {
    Backoff fresh{BackoffPolicy{}};
    for (int i = 0; i < 8; ++i) fresh.after(milliseconds(10), false);
    EXPECT_EQ(fresh.after(run.ran_for, run.ready).count(), run.pause)
        << std::chrono::duration_cast<seconds>(run.ran_for).count() << " s, ready " << run.ready;
  }
}

}  // namespace
}  // namespace larkspire
