#include "shell/url_opener.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>

#include "common/process_start.h"

namespace larkspire::shell {

namespace {

constexpr std::string_view kOpenCommand = "plugin:shell|open";
constexpr std::string_view kOpenPattern = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* ctx) const { pcre2_compile_context_free(ctx); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// UTF + UCP make \w the Unicode word class; the newline is pinned to LF so that "." refuses
// exactly a line feed whatever PCRE2's build default is.
Code compile_open_pattern() {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> ctx(
      pcre2_compile_context_create(nullptr));
  if (!ctx) return nullptr;
  pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kOpenPattern.data()), kOpenPattern.size(),
                            PCRE2_UTF | PCRE2_UCP, &error, &offset, ctx.get()));
}

}  // namespace

std::expected<void, std::string> start_system_opener(const std::string& target) {
  auto started = start_detached(kSystemOpener, {target});
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

bool url_open_allowed(std::string_view target) {
  // Compiled once; a compiled pattern may be shared by threads, match data may not.
  static const Code code = compile_open_pattern();
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) return false;
  // Invalid UTF-8 makes the match fail with an error code, which refuses the text.
  return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(target.data()), target.size(), 0, 0,
                     match.get(), nullptr) >= 0;
}

CommandReply shell_open(const nlohmann::json& args) {
  auto path = string_argument(kOpenCommand, args, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (const auto with = args.find("with"); with != args.end() && !with->is_null()) {
    return std::unexpected(
        argument_error(kOpenCommand, "with", "opening with a chosen program is not allowed"));
  }
  // A NUL cannot reach the opener's argument intact, so such a text is never what passed.
  if (path->find('\0') != std::string::npos || !url_open_allowed(*path)) {
    return std::unexpected(nlohmann::json("not a mailto, tel, http or https address"));
  }
  if (auto started = start_system_opener(*path); !started) {
    return std::unexpected(nlohmann::json("open failed: " + started.error()));
  }
  return nullptr;
}

Plugin child_process_plugin() {
  return Plugin{
      .name = "shell",
      .setup = {},
      .commands = [](const App&, std::string_view command,
                     const nlohmann::json& args) -> std::optional<CommandReply> {
        if (command == "open") return shell_open(args);
        return std::nullopt;
      },
  };
}

}  // namespace larkspire::shell
