#pragma once

// Query parameters and bodies, checked with messages a person can act on.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "archive/folder.h"
#include "server/http_message.h"

namespace larkspire::sidecar {

// Which folders a request covers: "all" is every archived message.
enum class DbFilter { all, inbox, sent };

// "all", "inbox" or "sent"; none for anything else.
std::optional<DbFilter> db_filter_named(std::string_view name);

// `db`: "all" (also when absent), "inbox" or "sent".
std::expected<DbFilter, std::string> parse_db(const HttpRequest& req);

// `limit`: a positive decimal integer; absent gives `fallback`, above `cap` gives `cap`.
std::expected<int, std::string> parse_limit(const HttpRequest& req, int fallback, int cap);

// The body as a JSON object; an empty body is an empty object.
std::expected<nlohmann::json, std::string> parse_json_object_body(const HttpRequest& req);

// The folder a filter selects, or none for "all".
std::optional<Folder> folder_of(DbFilter filter);

}  // namespace larkspire::sidecar
