/*
 * Publishes the server's port and parent pid as a small JSON file and takes it away again on
 * shutdown. Removal reads the file back and compares both values, so a missing, empty or foreign
 * descriptor is left as it is.
 */
#include "server/runtime_descriptor_file.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "util/private_file.h"

namespace larkspire::sidecar {

std::expected<void, std::string> write_runtime_descriptor(const std::string& path,
                                                          const DescriptorContent& content) {
  const std::string body = nlohmann::json{
      {"parent_pid", content.parent_pid},
      {"host", "127.0.0.1"},
      {"port", content.port}}.dump();
  return write_private_file(path, body);
}

void remove_runtime_descriptor(const std::string& path, const DescriptorContent& content) {
  const auto text = read_small_file(path);
  if (!text || !*text) return;
  // With exceptions off, bad JSON parses to a discarded value, which is_object() rejects.
  const auto json = nlohmann::json::parse(**text, nullptr, false);
  if (!json.is_object() || json.value("parent_pid", -1) != content.parent_pid ||
      json.value("port", -1) != content.port) {
    return;
  }
  ::unlink(path.c_str());
}

}  // namespace larkspire::sidecar
