#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace larkspire::shell {

struct LaunchAtLoginSettings {
  std::string name;               // the login item's name
  std::filesystem::path program;  // canonical path of the executable
  std::vector<std::string> args;
};

enum class LaunchAgentFormat {
  Plist,            // ~/Library/LaunchAgents/<name>.plist
  DesktopAutostart  // ${XDG_CONFIG_HOME:-~/.config}/autostart/<name>.desktop
};

// Text of the launch agent file in each format.
std::expected<std::string, std::string> launch_agent_plist(const LaunchAtLoginSettings& settings);
std::expected<std::string, std::string> autostart_desktop_entry(
    const LaunchAtLoginSettings& settings);

// A per-user launch agent. The constructor touches nothing on disk.
class LaunchAgent {
 public:
  LaunchAgent(LaunchAtLoginSettings settings, LaunchAgentFormat format,
              std::filesystem::path agent_dir);
  // The platform's format and folder, below the user's home.
  static LaunchAgent for_this_platform(LaunchAtLoginSettings settings);

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  bool is_enabled() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  LaunchAtLoginSettings settings_;
  LaunchAgentFormat format_;
  std::filesystem::path file_;
};

// The launch-at-login facility "autostart" with the commands enable, disable, is_enabled.
// Registering it changes nothing on disk.
Plugin launch_at_login_plugin(LaunchAtLoginSettings settings);

}  // namespace larkspire::shell
