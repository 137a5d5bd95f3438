/*
 * Converts an IMAP account and its sync state to and from JSON. The two readers treat damage
 * differently: an account record that lacks something essential is refused with an error, while an
 * unreadable state file counts as an empty state. Writers and readers share key names and the
 * words for security and login, so a change on one side needs the same change on the other.
 */
#include "imap/imap_account.h"

#include "outlook/ms_endpoints.h"
#include "util/private_file.h"

namespace larkspire::sidecar::imap {

using nlohmann::json;

std::string security_name(Security security) {
  switch (security) {
    case Security::tls:
      return "tls";
    case Security::starttls:
      return "starttls";
    case Security::none:
      break;
  }
  return "none";
}

// Inverts security_name by trying each mode, so the spellings live in one place; a new mode must
// join this list as well. The match is exact, and an unknown or empty name gives nullopt.
std::optional<Security> security_from_name(const std::string& name) {
  for (Security s : {Security::tls, Security::starttls, Security::none}) {
    if (security_name(s) == name) return s;
  }
  return std::nullopt;
}

// Built from the address and the endpoint's description, so a change to either looks for the
// secret under another key.
std::string ImapAccount::secret_key() const {
  return "imap:" + address + "@" + describe(endpoint);
}

json ImapAccount::to_json() const {
  json record = {{"kind", "imap"},
                 {"address", address},
                 {"host", endpoint.host},
                 {"port", endpoint.port},
                 {"security", security_name(endpoint.security)},
                 {"trusted_fingerprint", endpoint.trusted_fingerprint},
                 {"login", oauth ? "xoauth2" : "password"},
                 {"all_folders", all_folders}};
  // from_json refuses an xoauth2 record without a valid client id and tenant, so both are written
  // whenever that login is.
  if (oauth) {
    record["client_id"] = app.client_id;
    record["tenant"] = app.tenant;
  }
  return record;
}

std::expected<ImapAccount, std::string> ImapAccount::from_json(const json& record) {
  // An absent key and a value of another type both give nullopt. find() returns end() on a
  // non-object too, so these lookups may come before the is_object check.
  auto text = [&record](const char* key) -> std::optional<std::string> {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto port = record.find("port");
  const auto security = security_from_name(text("security").value_or(""));
  const auto login = text("login");
  // The type test must precede get: a port stored as the string "993" is refused here instead of
  // throwing. A missing login equals neither word and is refused as well.
  if (!record.is_object() || !text("address") || !text("host") || text("host")->empty() ||
      port == record.end() || !port->is_number_unsigned() || port->get<unsigned>() == 0 ||
      port->get<unsigned>() > 65535 || !security ||
      (login != "password" && login != "xoauth2")) {
    return std::unexpected("the connection record of the IMAP account is damaged");
  }
  ImapAccount account;
  account.address = *text("address");
  account.endpoint.host = *text("host");
  account.endpoint.port = static_cast<std::uint16_t>(port->get<unsigned>());
  account.endpoint.security = *security;
  account.endpoint.trusted_fingerprint = text("trusted_fingerprint").value_or("");
  account.oauth = login == "xoauth2";
  if (account.oauth) {
    account.app = {text("client_id").value_or(""), text("tenant").value_or("")};
    if (!outlook::valid_client_id(account.app.client_id) || !outlook::valid_tenant(account.app.tenant)) {
      return std::unexpected("the connection record of the IMAP account is damaged");
    }
  }
  // Optional, like the fingerprint: anything but a true boolean means no extra folders.
  auto all = record.find("all_folders");
  account.all_folders = all != record.end() && all->is_boolean() && all->get<bool>();
  return account;
}

AccountState AccountState::load(const std::filesystem::path& file) {
  AccountState state;
  auto text = read_small_file(file);
  if (!text || !*text) return state;
  // With exceptions off, malformed text gives a discarded value, which fails the is_object test
  // below.
  const json record = json::parse(**text, nullptr, false);
  if (!record.is_object()) return state;
  if (auto key = record.find("account"); key != record.end() && key->is_string()) {
    state.account = key->get<std::string>();
  }
  // A folder without a mark is listed from its beginning by archive_account, so losing marks costs
  // time, not mail.
  if (auto marks = record.find("folders"); marks != record.end()) {
    state.marks = marks_from_json(*marks);
  }
  auto refused = record.find("login_refused");
  state.login_refused = refused != record.end() && refused->is_boolean() && refused->get<bool>();
  return state;
}

std::expected<void, std::string> AccountState::save(const std::filesystem::path& file) const {
  const json record = {{"account", account},
                       {"folders", marks_to_json(marks)},
                       {"login_refused", login_refused}};
  return write_private_file(file, record.dump(2) + "\n");
}

}  // namespace larkspire::sidecar::imap
