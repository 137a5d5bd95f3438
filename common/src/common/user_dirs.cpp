/*
 * Builds per-user paths from environment variables, read through a lookup that the caller can
 * replace. Each value must pass one usability filter before it counts, and fixed components are
 * then appended to it. The paths are only text: nothing here creates a folder or checks that one
 * exists.
 */
#include "common/user_dirs.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "common/utf8.h"

namespace larkspire {
namespace {

constexpr const char* kAppDirName = "larkspire-pro";

// An invalid sequence does not count as content; decode still moves pos past it, so the loop ends.
bool has_non_white_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto cp = utf8::decode(s, pos);
    if (cp && !utf8::is_white_space(*cp)) return true;
  }
  return false;
}

// A blank or non-UTF-8 value counts as missing; a usable one is returned untrimmed.
std::optional<std::string> usable(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !utf8::valid(*value) || !has_non_white_space(*value)) return std::nullopt;
  return value;
}

// Adds a slash only where the base lacks one: "/home/me" and "/home/me/" both give
// "/home/me/.local".
std::string join(std::string base, std::initializer_list<std::string_view> components) {
  for (const auto component : components) {
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base.append(component);
  }
  return base;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_dir(const EnvLookup& env) {
  if (auto home = usable(env, "HOME")) return home;
  if (auto profile = usable(env, "USERPROFILE")) return profile;
  auto drive = usable(env, "HOMEDRIVE");
  auto path = usable(env, "HOMEPATH");
  // Joined without a separator, as HOMEPATH brings its own: "C:" and "\Users\me" give
  // "C:\Users\me".
  if (drive && path) return *drive + *path;
  return std::nullopt;
}

std::optional<std::string> runtime_descriptor_path(const EnvLookup& env) {
  if (auto runtime = usable(env, "XDG_RUNTIME_DIR")) {
    // Returns before home_dir is asked, so no home directory is needed in this case.
    return join(std::move(*runtime), {kAppDirName, "api.json"});
  }
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return join(std::move(*home), {".local", "state", kAppDirName, "api.json"});
}

std::optional<std::string> attachments_dir(const EnvLookup& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return join(std::move(*home), {".local", "share", kAppDirName, "data", "attachments"});
}

}  // namespace larkspire
