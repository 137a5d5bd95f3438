#pragma once

// The one shape of every answer: a JSON body on success, {"detail": ...} on failure.

#include <chrono>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "server/http_message.h"

namespace larkspire::sidecar {

// The type of every JSON answer.
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

void reply_json(HttpResponse& res, const nlohmann::json& body, int status = 200);
// `body` is JSON text already.
void reply_json_text(HttpResponse& res, std::string body, int status = 200);
// {"detail": message}
void reply_error(HttpResponse& res, int status, std::string_view message);
// {"detail": {"code": code, "message": message}}, code one of the page's reason codes.
void reply_error_code(HttpResponse& res, int status, std::string_view code,
                      std::string_view message);

// "Server-Timing: app;dur=<ms since started>", so that clients can tell server time from
// transfer time; `parts` (name and milliseconds) follow it, saying where the time went.
void set_server_timing(HttpResponse& res, std::chrono::steady_clock::time_point started,
                       std::initializer_list<std::pair<std::string_view, double>> parts = {});

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD).
std::string dump_json(const nlohmann::json& value);

}  // namespace larkspire::sidecar
