#pragma once

#include <gmime/gmime.h>

namespace larkspire::sidecar {

// GMime's tables (charset names among them) are set up once, by whichever thread comes first.
inline void gmime_init_once() {
  static const bool done = (g_mime_init(), true);
  (void)done;
}

}  // namespace larkspire::sidecar
