#include "shell/platform/gtk/font_lookups.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/markup_escape.h"
#include "shell/whole_file.h"

namespace larkspire::shell::gtk {
namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ConfigFree {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

const FcChar8* fc_text(const std::string& text) {
  return reinterpret_cast<const FcChar8*>(text.c_str());
}

// Configures `family` as a web process's look-up of it (the family, the program name and a
// regular style: a rule that binds a family strongly at other weights only goes unseen) and
// returns the strongly bound families it leads with, when the family itself comes first and no
// strongly bound family follows a weakly bound one.
std::optional<std::vector<std::string>> strong_lead(FcConfig* config, const std::string& family) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family));
  FcPatternAddString(pattern.get(), FC_PRGNAME, fc_text(std::string(kWebProcessName)));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return std::nullopt;

  FcPatternIter iter;
  FcPatternIterStart(pattern.get(), &iter);
  if (!FcPatternFindIter(pattern.get(), &iter, FC_FAMILY)) return std::nullopt;
  std::vector<std::string> lead;
  bool weak_seen = false;
  const int count = FcPatternIterValueCount(pattern.get(), &iter);
  for (int i = 0; i < count; ++i) {
    FcValue value;
    FcValueBinding binding;
    if (FcPatternIterGetValue(pattern.get(), &iter, i, &value, &binding) != FcResultMatch ||
        value.type != FcTypeString)
      return std::nullopt;
    if (binding != FcValueBindingStrong) {
      weak_seen = true;
      continue;
    }
    if (weak_seen) return std::nullopt;
    lead.emplace_back(reinterpret_cast<const char*>(value.u.s));
  }
  if (lead.empty() || lead.front() != family) return std::nullopt;
  return lead;
}

}  // namespace

std::vector<ShortLookup> short_lookups(FcConfig* config,
                                       std::span<const std::string_view> families) {
  std::vector<ShortLookup> lookups;
  for (std::string_view name : families) {
    std::string family(name);
    if (std::ranges::find(lookups, family, &ShortLookup::family) != lookups.end()) continue;
    if (auto lead = strong_lead(config, family))
      lookups.push_back({.family = std::move(family), .families = std::move(*lead)});
  }
  return lookups;
}

std::string shortened_lookup_config(const std::filesystem::path& base,
                                    std::span<const ShortLookup> lookups) {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Written at each start: the user's configuration, then look-ups of the page's font\n"
      "     families in web processes cut down to their strongly bound families. -->\n"
      "<fontconfig>\n"
      "  <include ignore_missing=\"no\">" +
      markup_escape(base.string()) + "</include>\n";
  const std::string program = markup_escape(kWebProcessName);
  for (const ShortLookup& lookup : lookups) {
    text +=
        "  <match target=\"pattern\">\n"
        "    <test name=\"prgname\"><string>" +
        program +
        "</string></test>\n"
        "    <test qual=\"first\" name=\"family\"><string>" +
        markup_escape(lookup.family) +
        "</string></test>\n"
        "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\">";
    for (const std::string& family : lookup.families)
      text += "<string>" + markup_escape(family) + "</string>";
    text += "</edit>\n  </match>\n";
  }
  text += "</fontconfig>\n";
  return text;
}

std::optional<std::filesystem::path> shorten_font_lookups(
    std::span<const std::string_view> families, const std::filesystem::path& folder) {
  if (families.empty()) return std::nullopt;
  // The configuration alone, without scanning fonts: what this process would load, so
  // FONTCONFIG_FILE as the user set it.
  std::unique_ptr<FcConfig, ConfigFree> config(FcConfigCreate());
  if (!config || !FcConfigParseAndLoad(config.get(), nullptr, FcTrue)) {
    std::fprintf(stderr, "the font configuration cannot be read: font look-ups stay as they are\n");
    return std::nullopt;
  }
  std::unique_ptr<FcChar8, decltype(&FcStrFree)> base(FcConfigGetFilename(config.get(), nullptr),
                                                      FcStrFree);
  if (!base) return std::nullopt;
  const std::filesystem::path file = folder / "fonts.conf";
  // Started from a process of ours, which passes this variable on: the file already there
  // includes the user's configuration, and must not include itself.
  std::error_code same_error;
  if (std::filesystem::equivalent(reinterpret_cast<const char*>(base.get()), file, same_error))
    return folder;
  const std::vector<ShortLookup> shortened = short_lookups(config.get(), families);
  if (shortened.empty()) return std::nullopt;
  const std::string text =
      shortened_lookup_config(reinterpret_cast<const char*>(base.get()), shortened);
  // Mostly the same as the last start's: rewritten only when it changed.
  if (read_whole_file(file) != text) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      std::fprintf(stderr, "cannot create %s: font look-ups stay as they are\n", folder.c_str());
      return std::nullopt;
    }
    if (auto written = write_whole_file(file, text); !written) {
      std::fprintf(stderr, "%s: font look-ups stay as they are\n", written.error().c_str());
      return std::nullopt;
    }
  }
  ::setenv("FONTCONFIG_FILE", file.c_str(), /*overwrite=*/1);
  return folder;
}

}  // namespace larkspire::shell::gtk
