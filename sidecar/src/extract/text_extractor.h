#pragma once

// The words inside one attachment file, for the search index. PDFs go to Debian's pdftotext
// inside bubblewrap, office documents to a sandboxed child of our own (see extract_command),
// both with a time limit and a cap on the text; plain text and HTML are read here.

#include <cstdint>
#include <string>
#include <string_view>

namespace larkspire::sidecar::extract {

enum class TextKind { pdf, office, plain, html, none };

// By content type, else by the file name's extension.
TextKind text_kind(std::string_view content_type, std::string_view filename);

// Recorded per file in attachments.text_outcome.
enum class TextOutcome { done, too_large, failed, timed_out, unsupported };
std::string_view outcome_name(TextOutcome outcome);

struct AttachmentText {
  TextOutcome outcome = TextOutcome::failed;
  std::string text;  // UTF-8, at most kMaxTextBytes (office_text.h)
};

struct Extractor {
  // The executable that has the `extract-text` subcommand: the api itself.
  std::string helper;
};

// Whether pdftotext runs inside bubblewrap here: both installed, and unprivileged user
// namespaces allowed.
bool pdf_sandbox_works(const Extractor& extractor);

AttachmentText extract_text(const Extractor& extractor, TextKind kind, const std::string& file);

}  // namespace larkspire::sidecar::extract
