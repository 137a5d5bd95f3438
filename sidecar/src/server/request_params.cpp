/*
 * Turns request text into checked values, or into an error message when the text does not fit.
 * Leaving out a parameter or the body gives a default, but a parameter that is present must be
 * valid. folder_of then maps the parsed filter to a folder.
 */
#include "server/request_params.h"

#include <charconv>

namespace larkspire::sidecar {

std::optional<DbFilter> db_filter_named(std::string_view name) {
  if (name == "all") return DbFilter::all;
  if (name == "inbox") return DbFilter::inbox;
  if (name == "sent") return DbFilter::sent;
  return std::nullopt;
}

std::expected<DbFilter, std::string> parse_db(const HttpRequest& req) {
  if (!req.has_param("db")) return DbFilter::all;
  const auto db = req.param("db");
  if (auto filter = db_filter_named(db)) return *filter;
  return std::unexpected("Unknown db \"" + db + "\": use \"all\", \"inbox\" or \"sent\".");
}

std::expected<int, std::string> parse_limit(const HttpRequest& req, int fallback, int cap) {
  // The fallback is returned as it is, without being held to the cap.
  if (!req.has_param("limit")) return fallback;
  const auto text = req.param("limit");
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars alone would read "-5" and take 12 from "12x"; this test refuses both. "0" passes it
  // and is refused by its value.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // Digits only but too large to hold: still a valid request for "as many as allowed".
  if (digits_only && ec == std::errc::result_out_of_range) return cap;
  if (!digits_only || value <= 0) {
    return std::unexpected("The limit \"" + text + "\" is not a positive whole number.");
  }
  // Capping before the cast keeps the value within int: with a cap of 200, "500" gives 200.
  if (value > cap) return cap;
  return static_cast<int>(value);
}

std::expected<nlohmann::json, std::string> parse_json_object_body(const HttpRequest& req) {
  if (req.body.empty()) return nlohmann::json::object();
  // With exceptions off, broken text comes back as a discarded value instead of throwing.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return std::unexpected("The request body is not valid JSON.");
  if (!body.is_object()) return std::unexpected("The request body must be a JSON object.");
  return body;
}

std::optional<Folder> folder_of(DbFilter filter) {
  if (filter == DbFilter::inbox) return Folder::inbox;
  if (filter == DbFilter::sent) return Folder::sent;
  return std::nullopt;
}

}  // namespace larkspire::sidecar
