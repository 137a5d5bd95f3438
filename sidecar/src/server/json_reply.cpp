/*
 * Fills an HttpResponse with JSON text, and with a timing header on request. Both error helpers
 * wrap their text in a "detail" object and pass it to reply_json, which serialises it with
 * dump_json. Everything ends in reply_json_text, where the status and content type are set.
 */
#include "server/json_reply.h"

#include <cstdio>

namespace larkspire::sidecar {

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_server_timing(HttpResponse& res, std::chrono::steady_clock::time_point started,
                       std::initializer_list<std::pair<std::string_view, double>> parts) {
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - started;
  char metric[64];
  std::snprintf(metric, sizeof metric, "app;dur=%.2f", elapsed.count());
  std::string value = metric;
  for (const auto& [name, ms] : parts) {
    // A part named "db" taking 1.5 ms adds ", db;dur=1.50". The precision bounds the name, as a
    // string_view need not end in a null; snprintf cuts a piece at 63 characters.
    std::snprintf(metric, sizeof metric, ", %.*s;dur=%.2f", static_cast<int>(name.size()),
                  name.data(), ms);
    value += metric;
  }
  res.set_header("Server-Timing", value);
}

void reply_json_text(HttpResponse& res, std::string body, int status) {
  res.status = status;
  res.set_content(std::move(body), kJsonType);
}

void reply_json(HttpResponse& res, const nlohmann::json& body, int status) {
  reply_json_text(res, dump_json(body), status);
}

void reply_error(HttpResponse& res, int status, std::string_view message) {
  reply_json(res, {{"detail", message}}, status);
}

void reply_error_code(HttpResponse& res, int status, std::string_view code,
                      std::string_view message) {
  reply_json(res, {{"detail", {{"code", code}, {"message", message}}}}, status);
}

}  // namespace larkspire::sidecar
