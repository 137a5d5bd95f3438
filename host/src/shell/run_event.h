#pragma once

namespace larkspire::shell {

// Events of the run loop, delivered on the UI thread in this order.
enum class RunEvent {
  Ready,  // the configured windows exist and the start-up routine has returned
  Exit,   // the run loop is about to end; the process ends after the callback returns
};

}  // namespace larkspire::shell
