#pragma once

// Where Outlook sign-in and mail come from. The application id is the build's default
// (set once, in the build: LARKSPIRE_MS_CLIENT_ID) unless the user entered one; tests point
// the bases at a stand-in with LARKSPIRE_MS_LOGIN_BASE, LARKSPIRE_MS_GRAPH_BASE and trust
// its throw-away CA through LARKSPIRE_CA_FILE.

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::sidecar::outlook {

// The application (client) id this build was made with; empty when none was given.
std::string_view default_client_id();

inline constexpr std::string_view kDefaultTenant = "common";

// "https://login.microsoftonline.com" unless LARKSPIRE_MS_LOGIN_BASE says otherwise.
std::string login_base();
// "https://graph.microsoft.com" unless LARKSPIRE_MS_GRAPH_BASE says otherwise.
std::string graph_base();
// A CA certificate file trusted besides the system's, from LARKSPIRE_CA_FILE.
std::optional<std::string> extra_ca_file();

// Application ids and tenants go into URLs: only these characters are accepted.
bool valid_client_id(std::string_view id);  // letters, digits, '-'; 1 to 64
bool valid_tenant(std::string_view tenant);  // letters, digits, '.', '-'; 1 to 64

}  // namespace larkspire::sidecar::outlook
