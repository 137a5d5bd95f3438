#pragma once

// `api extract-text KIND …`: the child in which the words of one attachment are read, never
// run by people. The parent (extract/text_extractor) starts it with the file on standard
// input (office) or as an argument (pdf) and reads the text from standard output.
//   office            DOCX/XLSX/PPTX/ODT/ODS/ODP from standard input, under the syscall filter
//   pdf FILE          pdftotext inside bubblewrap, which this child starts and outlives
//                     (extract/sandbox_supervisor)
//   probe-sandbox     whether pdftotext runs inside bubblewrap here (exit 0)
//   probe-open|probe-exec|probe-socket
//                     enters the office sandbox, then tries what it must not be able to do
// Every kind runs with lower priority and limits on memory, CPU time and file size.

#include <span>

namespace larkspire::sidecar::extract {

// Exit codes beside 0 (text written).
inline constexpr int kExitTooLarge = 10;
inline constexpr int kExitUnsupported = 11;
inline constexpr int kExitFailed = 12;

int run_extract_command(std::span<char* const> args);

}  // namespace larkspire::sidecar::extract
