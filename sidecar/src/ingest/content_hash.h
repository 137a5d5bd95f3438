#pragma once

// What makes two copies of a message the same message: its Message-ID and the parts that do
// not change on the way between servers and mailboxes. Received, Return-Path, X- headers,
// flags and the line ends (CRLF from a server, LF in a Maildir) differ between copies; From,
// To, Cc, Date, Subject, Message-ID, the MIME headers of the whole message and its body do
// not. A Bcc line is left out too: only the sender's copy has it.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// 16 bytes of BLAKE2b over those parts, after unfolding header lines,
// collapsing white space in header values and removing trailing white space of the body.
std::string content_hash(std::string_view raw);

}  // namespace larkspire::sidecar
