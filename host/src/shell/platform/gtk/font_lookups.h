#pragma once

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell::gtk {

// WebKit asks fontconfig for each family of a CSS font list in turn, for every size and weight
// it draws, and keeps the font found only when it carries one of the strongly bound families of
// the configured pattern. The system configuration appends its whole list of weakly bound
// sans-serif fallbacks (about 90 names) to every named family, and WebKit walks that list on
// each look-up: about 2 ms a look-up, most of them for families that are never installed.
//
// Where the user's configuration gives a family its strongly bound families first (the family
// itself, then any it binds strongly to it, such as metric-compatible ones), the weakly bound
// ones after them cannot change what the look-up yields: a font of one of those families, or
// none. So the web process gets a configuration that drops them: the user's own configuration
// first, then one rule per such family, limited to WebKit's web processes (fontconfig's other
// users, GTK in this process among them, take fallbacks from the list).

// The program name of WebKit's web processes, as fontconfig sees it.
inline constexpr std::string_view kWebProcessName = "WebKitWebProcess";

// One family's look-up cut down to the strongly bound families it starts with, the family
// itself first.
struct ShortLookup {
  std::string family;
  std::vector<std::string> families;
};

// The look-ups of `families` (in order, each once) that can be cut down: those whose pattern,
// configured by `config` as in a web process, holds the family first and no strongly bound
// family after a weakly bound one.
std::vector<ShortLookup> short_lookups(FcConfig* config,
                                       std::span<const std::string_view> families);

// A fontconfig file that includes `base` and then cuts the web process's look-ups down as
// `lookups` says.
std::string shortened_lookup_config(const std::filesystem::path& base,
                                    std::span<const ShortLookup> lookups);

// Writes that configuration for the look-ups of `families` into `folder` (created when
// missing) and points FONTCONFIG_FILE at it; the configuration fontconfig would load otherwise
// (FONTCONFIG_FILE's or the system's) is the one included. Returns the folder, which the web
// process's sandbox must show, or nothing when no look-up can be cut down or the configuration
// cannot be read or written (fontconfig then stays as it is). Changes the environment: call it
// before any other thread starts.
std::optional<std::filesystem::path> shorten_font_lookups(
    std::span<const std::string_view> families, const std::filesystem::path& folder);

}  // namespace larkspire::shell::gtk
