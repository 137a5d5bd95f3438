/*
 * Pulls the text of inline scripts out of an HTML document with a small forward scanner instead of
 * a full parser. The main loop jumps from one '<' to the next and decides by the characters after
 * it whether to skip a comment, a declaration or an end tag, or to read a start tag. For a
 * raw-text element it then searches for the matching end tag, so markup inside the content is not
 * scanned. Unterminated constructs run to the end of the document.
 */
#include "html_scripts.h"

#include <algorithm>
#include <array>

namespace tools {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only the text is lowered, so the prefix must already be lower case. A start beyond the end of
// the text counts as no characters left.
bool starts_with_icase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[at + i]) != prefix[i]) return false;
  return true;
}

// Elements whose content is raw text up to their own end tag.
constexpr std::array<std::string_view, 8> kRawText{"script", "style",  "textarea", "title",
                                                   "xmp",    "iframe", "noembed",  "noframes"};

// Position of the end tag "</name" (followed by white space, "/" or ">") from `from`, or npos.
size_t find_end_tag(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    // This may lie past the end of the document; it is used as an index only after the name has
    // matched, which proves it is at most html.size(). The check on the next character keeps
    // "</scripty>" from closing a script.
    size_t after = at + 2 + name.size();
    if (starts_with_icase(html, at + 2, name) &&
        (after == html.size() || is_space(html[after]) || html[after] == '/' || html[after] == '>'))
      return at;
  }
  return std::string_view::npos;
}

// Skips a start tag's attributes from `at`; returns the position after its ">".
size_t skip_attributes(std::string_view html, size_t at) {
  const size_t n = html.size();
  while (at < n) {
    char c = html[at];
    if (c == '>') return at + 1;
    if (is_space(c) || c == '/') {
      ++at;
      continue;
    }
    // A stray '=' ends this loop at once, but it is consumed below, so each pass still moves
    // forward.
    while (at < n && !is_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=')
      ++at;
    while (at < n && is_space(html[at])) ++at;
    if (at < n && html[at] == '=') {
      ++at;
      while (at < n && is_space(html[at])) ++at;
      if (at < n && (html[at] == '"' || html[at] == '\'')) {
        // A quoted value is skipped as a whole, so the '>' in data-x="a>b" does not end the tag.
        size_t close = html.find(html[at], at + 1);
        at = close == std::string_view::npos ? n : close + 1;
      } else {
        while (at < n && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return n;
}

std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Swallows the second half of a CR LF pair: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

size_t after(std::string_view html, size_t found, size_t length) {
  return found == std::string_view::npos ? html.size() : found + length;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      at = after(html, html.find("-->", at + 4), 3);
    } else if (html.compare(at, 2, "<!") == 0 || html.compare(at, 2, "<?") == 0 ||
               html.compare(at, 2, "</") == 0) {
      at = after(html, html.find('>', at + 2), 1);
    } else if (at + 1 < html.size() && is_alpha(html[at + 1])) {
      size_t name_end = at + 1;
      while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '/' &&
             html[name_end] != '>')
        ++name_end;
      std::string name;
      for (char c : html.substr(at + 1, name_end - at - 1)) name += lower(c);
      size_t content = skip_attributes(html, name_end);
      at = content;
      // Other elements have ordinary content, so scanning resumes right after the start tag and
      // finds scripts nested in them.
      if (std::find(kRawText.begin(), kRawText.end(), name) == kRawText.end()) continue;
      size_t end = find_end_tag(html, content, name);
      if (end == std::string_view::npos) end = html.size();
      // Drops elements with no text, such as a script that only names a src.
      if (name == "script" && end > content)
        scripts.push_back(normalise_newlines(html.substr(content, end - content)));
      // Stops on the "</" itself; the next pass skips it as an end tag.
      at = end;
    } else {
      // A '<' that opens nothing, as in "a < b", is plain text.
      ++at;
    }
  }
  return scripts;
}

}  // namespace tools
