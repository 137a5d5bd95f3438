/*
 * Turns launch at login on and off by writing or removing one file per login item. Both text
 * builders first pass the settings through the same check, then escape the values for their
 * format. LaunchAgent fixes the format and file path when it is constructed, and enable, disable
 * and is_enabled all act on that path. No state is kept in memory: the file's existence is the
 * setting. The plugin builds a fresh LaunchAgent for each call and turns its results into JSON
 * replies.
 */
#include "shell/launch_at_login.h"

#include <cstdlib>
#include <memory>

#include "shell/home_dir.h"
#include "shell/whole_file.h"
#include "common/markup_escape.h"

namespace larkspire::shell {
namespace {

// A newline or other control character would break either file format.
bool has_control(std::string_view text) {
  // Read as unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed char and
  // count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Both formats share these rules, so settings accepted for one are accepted for the other. An
// empty name would otherwise give a file called just ".plist" or ".desktop".
std::expected<void, std::string> check_settings(const LaunchAtLoginSettings& settings) {
  if (settings.name.empty()) return std::unexpected("the login item has no name");
  if (!settings.program.is_absolute())
    return std::unexpected("the login item's program is not an absolute path");
  if (has_control(settings.name) || has_control(settings.program.string()))
    return std::unexpected("the login item's name or program holds a control character");
  for (const std::string& arg : settings.args)
    if (has_control(arg)) return std::unexpected("a login item argument holds a control character");
  return {};
}

// One Exec argument: quoted, with the quoting rule's escapes, then the string escapes of the
// key file format (so a backslash ends up doubled twice) and "%" doubled for field codes.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  // For example, a$b becomes "a\\$b", a single backslash becomes four, and 50% becomes "50%%".
  // Spaces need no escape, since every argument is quoted.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$')
      quoted += "\\\\";
    else if (c == '\\')
      quoted += "\\\\\\";
    else if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::filesystem::path config_home() {
  // A relative or empty XDG_CONFIG_HOME is ignored, so the result does not depend on the working
  // directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  return user_home() / ".config";
}

}  // namespace

std::expected<std::string, std::string> launch_agent_plist(const LaunchAtLoginSettings& settings) {
  if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>Label</key>\n  <string>" +
      markup_escape(settings.name) +
      "</string>\n"
      "  <key>ProgramArguments</key>\n  <array>\n"
      "    <string>" +
      markup_escape(settings.program.string()) + "</string>\n";
  // The program is already the first array entry, so the arguments must follow in their given
  // order.
  for (const std::string& arg : settings.args)
    text += "    <string>" + markup_escape(arg) + "</string>\n";
  text += "  </array>\n  <key>RunAtLoad</key>\n  <true/>\n</dict>\n</plist>\n";
  return text;
}

std::expected<std::string, std::string> autostart_desktop_entry(
    const LaunchAtLoginSettings& settings) {
  if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
  std::string exec = exec_argument(settings.program.string());
  // Program /opt/app with argument --hidden gives Exec="/opt/app" "--hidden".
  for (const std::string& arg : settings.args) exec += " " + exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         settings.name +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

LaunchAgent::LaunchAgent(LaunchAtLoginSettings settings, LaunchAgentFormat format,
                         std::filesystem::path agent_dir)
    : settings_(std::move(settings)), format_(format) {
  // Uses settings_.name, because the parameter of that name has already been moved from.
  file_ =
      agent_dir / (settings_.name + (format == LaunchAgentFormat::Plist ? ".plist" : ".desktop"));
}

LaunchAgent LaunchAgent::for_this_platform(LaunchAtLoginSettings settings) {
#ifdef __APPLE__
  return LaunchAgent(std::move(settings), LaunchAgentFormat::Plist,
                     user_home() / "Library" / "LaunchAgents");
#else
  return LaunchAgent(std::move(settings), LaunchAgentFormat::DesktopAutostart,
                     config_home() / "autostart");
#endif
}

std::expected<void, std::string> LaunchAgent::enable() const {
  // The text is complete before the file is touched, so rejected settings leave an existing login
  // item as it was.
  auto text = format_ == LaunchAgentFormat::Plist ? launch_agent_plist(settings_)
                                                  : autostart_desktop_entry(settings_);
  if (!text) return std::unexpected(text.error());
  return write_whole_file(file_, *text);
}

std::expected<void, std::string> LaunchAgent::disable() const {
  std::error_code error;
  // Removing a file that does not exist is not an error here, so disabling twice succeeds.
  std::filesystem::remove(file_, error);
  if (error) return std::unexpected("cannot remove " + file_.string() + ": " + error.message());
  return {};
}

bool LaunchAgent::is_enabled() const {
  std::error_code error;
  // An error while looking, such as a folder that may not be searched, reads as not enabled
  // instead of throwing.
  return std::filesystem::exists(file_, error);
}

Plugin launch_at_login_plugin(LaunchAtLoginSettings settings) {
  // Shared and const, so copies of the std::function below all refer to one unchanging set of
  // settings.
  auto shared = std::make_shared<const LaunchAtLoginSettings>(std::move(settings));
  return Plugin{
      .name = "autostart",
      .setup = {},
      .commands = [shared](const App&, std::string_view command,
                           const nlohmann::json&) -> std::optional<CommandReply> {
        // Resolved at call time so the folder follows the current environment.
        LaunchAgent agent = LaunchAgent::for_this_platform(*shared);
        // Success becomes a null JSON value, and failure a JSON string holding the error text.
        auto answer = [](std::expected<void, std::string> done) -> CommandReply {
          if (!done) return std::unexpected(nlohmann::json(done.error()));
          return nlohmann::json();
        };
        if (command == "enable") return answer(agent.enable());
        if (command == "disable") return answer(agent.disable());
        if (command == "is_enabled") return nlohmann::json(agent.is_enabled());
        return std::nullopt;
      },
  };
}

}  // namespace larkspire::shell
