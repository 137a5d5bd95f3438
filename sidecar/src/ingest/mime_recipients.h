#pragma once

// Recipients of a parsed message: what the archive shows beside the sender and what a
// search by recipient looks in.

#include <gmime/gmime.h>

#include "ingest/mime_message.h"

namespace larkspire::sidecar {

// Fills `to`, `cc` and `bcc` of `out` from the message's headers.
void read_recipients(GMimeMessage* message, GMimeParserOptions* options, ParsedMessage& out);

}  // namespace larkspire::sidecar
