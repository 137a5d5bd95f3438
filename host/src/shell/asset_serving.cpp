/*
 * Turns a request path into an embedded file, its content type and, for HTML, its security policy.
 * A path is decoded once and tried against up to four table keys; the first entry whose Brotli
 * stream decodes wins. serve_asset builds on that lookup, decompresses the body and sniffs its
 * type when the path's extension gives none. The shared state is the record of which streams
 * decode, a mutex-guarded map keyed by a stream's address and length.
 */
#include "shell/asset_serving.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "common/utf8.h"
#include "shell/brotli_reader.h"
#include "shell/log.h"

namespace larkspire::shell {
namespace {

constexpr std::string_view kLogTarget = "larkspire_shell::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape counts only when two hex digits follow; otherwise the '%' is copied and the scan goes
// on with the next character. "a%20b" becomes "a b", while "50%" and "%zz" stay as they are.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int high = 0, low = 0;
    if (text[i] == '%' && i + 2 < text.size() && (high = hex_value(text[i + 1])) >= 0 &&
        (low = hex_value(text[i + 2])) >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string key_of(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Whether a stored stream decodes. The table is constant, so the answer for one stream never
// changes: it is worked out once instead of decoding every body twice per request.
bool decodes(std::span<const unsigned char> brotli) {
  static std::mutex mutex;
  static std::map<std::pair<const unsigned char*, size_t>, bool> known;
  const std::pair key{brotli.data(), brotli.size()};
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  // Decoding runs without the lock so that a long stream doesn't hold up other lookups. Two
  // threads may both decode the same new stream; they get the same answer, and emplace keeps the
  // first.
  const bool ok = brotli_decodes(brotli);
  std::lock_guard lock(mutex);
  known.emplace(key, ok);
  return ok;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string decode_request_path(std::string_view raw_path) {
  // The slash goes before decoding, so an encoded one at the end survives: "/docs/" gives "docs",
  // but "/docs%2F" gives "docs/".
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = larkspire::utf8::lossy(percent_decode(raw_path));
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

std::optional<std::string_view> content_type_for_path(std::string_view path) {
  // Only the last segment is searched for a dot, so "v1.2/notes" has no extension. The match is
  // case-sensitive: "A.HTML" gives nullopt and leaves the choice to the body.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  return std::nullopt;
}

std::string_view sniff_content_type(std::span<const unsigned char> head) {
  constexpr std::array<unsigned char, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (head.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), head.begin()))
    return "image/png";
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"}) {
    // A tag must end at whitespace, '>' or the end of the text, so "<header>" isn't taken for
    // "<head"; a comment opener needs no such end.
    if (text.size() >= tag.size() && iequals(text.substr(0, tag.size()), tag) &&
        (text.size() == tag.size() || is_space(text[tag.size()]) || text[tag.size()] == '>' ||
         tag == "<!--"))
      return "text/html";
  }
  return "application/octet-stream";
}

std::string assemble_policy(std::string_view policy, std::span<const std::string_view> hashes) {
  struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
  };
  std::vector<Directive> directives;
  size_t at = 0;
  // After a final ';' the offset equals policy.size(); substr accepts that and the empty piece is
  // dropped. The last piece sets the offset past the size, which ends the loop.
  while (at <= policy.size()) {
    size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(at, end - at));
    if (!words.empty()) directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    at = end + 1;
  }
  if (!hashes.empty()) {
    Directive* script = nullptr;
    for (Directive& directive : directives)
      if (iequals(directive.name, "script-src")) script = &directive;
    if (!script) {
      // The pointer is taken after push_back, which may move the elements. "default-src 'none'"
      // with the hash 'sha256-x' becomes "default-src 'none'; script-src 'self' 'sha256-x'".
      directives.push_back({"script-src", {}});
      script = &directives.back();
    }
    if (std::find(script->sources.begin(), script->sources.end(), "'self'") ==
        script->sources.end())
      script->sources.insert(script->sources.begin(), "'self'");
    script->sources.insert(script->sources.end(), hashes.begin(), hashes.end());
  }
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (std::string_view source : directive.sources) (out += ' ') += source;
  }
  return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view raw_path,
                                           std::string_view policy) {
  const std::string path = decode_request_path(raw_path);
  // "docs/" is tried as "/docs", "/docs.html", "/docs/index.html" and last "/index.html", so an
  // unknown path still gets that last page if its stream decodes.
  const std::array<std::string, 4> candidates{key_of(path), key_of(path + ".html"),
                                              key_of(path + "/index.html"), "/index.html"};
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0)
      log(Level::Debug, kLogTarget,
          "asset " + candidates[i - 1] + " not served, trying " + candidates[i]);
    const Asset* asset = table.find(candidates[i]);
    if (!asset || !decodes(asset->brotli)) continue;
    // The type follows the requested path, the policy below the key that was found: "docs"
    // answered by "/docs/index.html" has no type yet, but does get a policy. The result points
    // into the table's assets, which must outlive it.
    ResolvedAsset resolved{
        .asset = asset, .content_type = content_type_for_path(path), .policy = std::nullopt};
    if (asset->key.ends_with(".html")) {
      std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
      auto inline_hashes = table.inline_hashes_of(asset->key);
      hashes.insert(hashes.end(), inline_hashes.begin(), inline_hashes.end());
      resolved.policy = assemble_policy(policy, hashes);
    }
    return resolved;
  }
  log(Level::Debug, kLogTarget, "no asset for " + std::string(raw_path));
  return std::nullopt;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view raw_path,
                                         std::string_view policy) {
  auto resolved = resolve_asset(table, raw_path, policy);
  if (!resolved) return std::nullopt;
  AssetResponse response{.content_type = {}, .policy = std::move(resolved->policy), .body = {}};
  BrotliReader reader(resolved->asset->brotli);
  std::array<unsigned char, 65536> chunk;
  while (true) {
    auto n = reader.read(chunk);
    if (!n) return std::nullopt;  // checked by resolve_asset; only memory can fail here
    if (*n == 0) break;
    response.body.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  // Sniffing needs decoded bytes, so this waits until the body is complete; it looks at 512 bytes
  // at most, and an empty body gives "application/octet-stream".
  response.content_type = resolved->content_type
                              ? std::string(*resolved->content_type)
                              : std::string(sniff_content_type(std::span(
                                    reinterpret_cast<const unsigned char*>(response.body.data()),
                                    std::min<size_t>(response.body.size(), 512))));
  return response;
}

}  // namespace larkspire::shell
