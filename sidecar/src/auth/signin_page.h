#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "source/local_source.h"

namespace larkspire::sidecar::auth {

enum class Language { en, ar };

// The best of English and Arabic for an Accept-Language header; English when neither.
Language negotiate_language(std::string_view accept_language);

struct SignInForm {
  std::string state;  // the one-time value that binds the post to the pending sign-in
  std::string typed_path;
  std::optional<source::LocalProblem> problem;
  bool save_failed = false;  // the mailbox was fine but the connection could not be stored
};

// Self-contained pages: no script, no outside resource.
std::string render_signin_form(Language language, const SignInForm& form);
std::string render_signin_connected(Language language);
std::string render_signin_invalid(Language language);

// Content-Security-Policy for these pages: only their own inline style sheet.
const std::string& signin_page_policy();

}  // namespace larkspire::sidecar::auth
