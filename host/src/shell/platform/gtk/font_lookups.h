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
// Where the user's configuration binds nothing strongly to a family but the family itself,
// those fallbacks cannot change what the look-up yields (a font of the family, or none), so the
// web process gets a configuration that drops them for that family: the user's own
// configuration first, then one rule per such family, limited to WebKit's web processes
// (fontconfig's other users, GTK in this process among them, take fallbacks from the list).

// The program name of WebKit's web processes, as fontconfig sees it.
inline constexpr std::string_view kWebProcessName = "WebKitWebProcess";

// The families of `families` (in order, each once) whose pattern, configured by `config` as in
// a web process, holds the family first and no other strongly bound family.
std::vector<std::string> families_without_strong_aliases(
    FcConfig* config, std::span<const std::string_view> families);

// A fontconfig file that includes `base` and then cuts the web process's look-ups of
// `families` down to the family itself.
std::string shortened_lookup_config(const std::filesystem::path& base,
                                    std::span<const std::string> families);

// Writes that configuration for `families` into `folder` (created when missing) and points
// FONTCONFIG_FILE at it; the configuration fontconfig would load otherwise (FONTCONFIG_FILE's
// or the system's) is the one included. Returns the folder, which the web process's sandbox
// must show, or nothing when no family qualifies or the configuration cannot be read or
// written (fontconfig then stays as it is). Changes the environment: call it before any other
// thread starts.
std::optional<std::filesystem::path> shorten_font_lookups(
    std::span<const std::string_view> families, const std::filesystem::path& folder);

}  // namespace larkspire::shell::gtk
