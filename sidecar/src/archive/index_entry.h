#pragma once

// The values of a message's full-text entry, made outside SQL: the writer indexes a new
// message with them. They are exactly what the view messages_fts_rows gives for the stored
// message (see the migrations), which the delete and re-index triggers read: a contentless
// index can only take an entry out when it is given the same values again.

#include <string>
#include <vector>

#include "archive/folder.h"
#include "ingest/mime_message.h"

namespace larkspire::sidecar {

// Subject, sender, plain body and recipients folded (text_fold.h); on the parsing threads.
ArchiveForm::IndexTexts index_texts(const ParsedMessage& message);

// The recipients of one header as their index column holds them: "name email" of each, in
// header order, joined by spaces, not yet folded.
std::string joined_recipients(const std::vector<ParsedAddress>& recipients);

// The facts column: every message is "all", in its folder, and "attached" with attachments.
std::string index_facts(Folder folder, bool has_attachments);

}  // namespace larkspire::sidecar
