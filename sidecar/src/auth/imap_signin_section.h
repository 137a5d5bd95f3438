#pragma once

// The sign-in page's "Other mail account (IMAP)" section.

#include <string>

#include "auth/signin_page.h"

namespace larkspire::sidecar::auth {

std::string render_imap_section(Language language, const ImapSignIn& form, bool autofocus);

}  // namespace larkspire::sidecar::auth
