/*
 * Turns a parsed message into the strings of its full-text entry: each header's recipients are
 * joined first and then folded, while the facts are built apart and not folded.
 */
#include "archive/index_entry.h"

#include "archive/text_fold.h"

namespace larkspire::sidecar {

std::string joined_recipients(const std::vector<ParsedAddress>& recipients) {
  std::string out;
  for (const auto& r : recipients) {
    if (&r != &recipients.front()) out.push_back(' ');
    // A recipient without a name still gives the space before the email; dropping it would make
    // the text differ from the view's.
    out.append(r.name).append(" ").append(r.email);
  }
  return out;
}

ArchiveForm::IndexTexts index_texts(const ParsedMessage& m) {
  return {fold_for_search(m.subject),
          fold_for_search(m.sender_name),
          fold_for_search(m.sender_email),
          fold_for_search(m.body_plain),
          fold_for_search(joined_recipients(m.to)),
          fold_for_search(joined_recipients(m.cc)),
          fold_for_search(joined_recipients(m.bcc))};
}

std::string index_facts(Folder folder, bool has_attachments) {
  // Each fact after U+E000, a character no typed word carries.
  constexpr const char* kMark = "\xEE\x80\x80";
  // An inbox message with attachments gives three marked words: all, folderinbox and attached.
  std::string out = std::string(kMark) + "all " + kMark + "folder" + folder_name(folder);
  if (has_attachments) out.append(" ").append(kMark).append("attached");
  return out;
}

}  // namespace larkspire::sidecar
