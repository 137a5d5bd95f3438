#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire {

// The JSON object through which the sidecar announces where it listens.
struct RuntimeDescriptor {
  std::optional<std::int64_t> parent_pid;  // missing and null both mean absent
  std::string host;
  std::uint16_t port = 0;
};

// Strict reading: members in any order, unknown members skipped whatever their value; a known
// member twice, a missing host or port, a wrong type, a value out of range, or anything but
// white space after the object makes the descriptor invalid (none).
std::optional<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text);

// "http://" + host + ":" + port; the host as decoded, without brackets.
std::string base_url(const RuntimeDescriptor& descriptor);

}  // namespace larkspire
