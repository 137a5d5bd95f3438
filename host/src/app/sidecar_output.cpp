/*
 * Turns the sidecar's events into log records and a summary of how it ended, which the supervision
 * waits for before it plans a restart.
 */
#include "app/sidecar_output.h"

#include <optional>

#include "app/sidecar_log.h"
#include "common/utf8.h"

namespace larkspire {
namespace {

std::string some_or_none(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string termination_message(const Terminated& end) {
  return "API sidecar terminated — code: " + some_or_none(end.code) +
         ", signal: " + some_or_none(end.signal);
}

SidecarEnd consume_sidecar_output(shell::Receiver<shell::CommandEvent> events) {
  SidecarEnd end;
  while (auto event = events.recv()) {
    if (const auto* line = std::get_if<shell::StdoutLine>(&*event)) {
      log_info("[API] " + utf8::lossy(line->bytes));
    } else if (const auto* err = std::get_if<shell::StderrLine>(&*event)) {
      std::string text = utf8::lossy(err->bytes);
      log_warn("[API-err] " + text);
      // An empty line does not replace an earlier one: "disk full" followed by a blank line still
      // leaves "disk full" as the reason.
      if (!text.empty()) end.last_error_line = std::move(text);
    } else if (const auto* terminated = std::get_if<Terminated>(&*event)) {
      log_error(termination_message(*terminated));
      end.terminated = *terminated;
      return end;
    }
    // A read failure inside the facility is not the sidecar's output: skipped.
  }
  // The channel closed first, so terminated stays empty and the supervision logs "API sidecar
  // output closed".
  return end;
}

}  // namespace larkspire
