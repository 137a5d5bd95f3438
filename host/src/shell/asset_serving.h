#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace larkspire::shell {

// The request path after its one trailing "/" is removed, it is percent-decoded (invalid
// UTF-8 becoming U+FFFD) and one leading "/" is removed; "index.html" when that leaves nothing.
std::string decode_request_path(std::string_view raw_path);

// The content type for a decoded path's extension, or nullopt when the body must decide.
std::optional<std::string_view> content_type_for_path(std::string_view path);
// The content type recognised from a body's first bytes.
std::string_view sniff_content_type(std::span<const unsigned char> head);

// The policy with `hashes` appended to script-src ('self' ensured, the directive created when
// missing); other directives as they stand, joined with "; ".
std::string assemble_policy(std::string_view policy, std::span<const std::string_view> hashes);

// The file that answers a request, before decoding.
struct ResolvedAsset {
  const Asset* asset = nullptr;
  std::optional<std::string_view> content_type;  // nullopt: sniff the body
  std::optional<std::string> policy;             // for HTML files only
};

// Finds the file for a raw (still percent-encoded) request path: the key, then the key with
// ".html", then with "/index.html", then "/index.html"; a stream that does not decode counts
// as missing. nullopt when not even "/index.html" can be served.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view raw_path,
                                           std::string_view policy);

// A whole decoded response, for callers that do not stream.
struct AssetResponse {
  std::string content_type;
  std::optional<std::string> policy;
  std::string body;
};
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view raw_path,
                                         std::string_view policy);

}  // namespace larkspire::shell
