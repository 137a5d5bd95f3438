#pragma once

#include <filesystem>

namespace larkspire::shell {

// $HOME, or the password database's entry for the user when HOME is unset or empty.
std::filesystem::path user_home();

}  // namespace larkspire::shell
