#pragma once

#include <gio/gio.h>

#include <vector>

#include "shell/brotli_reader.h"

namespace larkspire::shell::gtk {

// A GInputStream that goes on decoding `reader` while it is read. `head` holds the bytes
// already taken from the reader (e.g. for sniffing); they come first.
GInputStream* brotli_input_stream_new(BrotliReader reader, std::vector<unsigned char> head);

}  // namespace larkspire::shell::gtk
