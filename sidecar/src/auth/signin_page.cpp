#include "auth/signin_page.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/markup_escape.h"

namespace larkspire::sidecar::auth {
namespace {

using source::LocalProblem;

struct Texts {
  const char* lang;
  const char* dir;
  const char* title;
  const char* intro;
  const char* label;
  const char* button;
  const char* connected_title;
  const char* connected_body;
  const char* invalid_title;
  const char* invalid_body;
  const char* empty;
  const char* not_absolute;
  const char* missing;
  const char* unreadable;
  const char* not_mailbox;
  const char* save_failed;
};

constexpr Texts kEnglish{
    "en",
    "ltr",
    "Connect a mailbox",
    "Larkspire Pro archives the mail of a mailbox on this computer. Enter the path of a "
    "Maildir folder, an mbox file or a folder of .eml files.",
    "Mailbox path",
    "Connect",
    "Mailbox connected",
    "You can close this window and return to Larkspire Pro.",
    "This sign-in link is no longer valid",
    "Start again with Connect in Larkspire Pro.",
    "Enter the path of a mailbox.",
    "Enter a full path that starts with / or ~/.",
    "Nothing exists at this path.",
    "This path cannot be read. Check its permissions.",
    "This is not a mailbox. Choose a Maildir folder (with cur and new inside), an mbox file "
    "or a folder of .eml files.",
    "The connection could not be saved. Check the free space and the permissions of your "
    "home folder, then try again.",
};

constexpr Texts kArabic{
    "ar",
    "rtl",
    "ربط صندوق بريد",
    "يؤرشف Larkspire Pro بريد صندوق بريد موجود على هذا الحاسوب. أدخل مسار مجلد Maildir أو "
    "ملف mbox أو مجلد يحوي ملفات بامتداد eml.",
    "مسار صندوق البريد",
    "ربط",
    "تم ربط صندوق البريد",
    "يمكنك إغلاق هذه النافذة والعودة إلى Larkspire Pro.",
    "رابط تسجيل الدخول هذا لم يعد صالحاً",
    "ابدأ من جديد بالضغط على «ربط» في Larkspire Pro.",
    "أدخل مسار صندوق البريد.",
    "أدخل مساراً كاملاً يبدأ بـ / أو ~/.",
    "لا يوجد شيء في هذا المسار.",
    "تتعذر قراءة هذا المسار. تحقق من صلاحياته.",
    "هذا ليس صندوق بريد. اختر مجلد Maildir (يحوي المجلدين cur وnew) أو ملف mbox أو مجلداً "
    "يحوي ملفات بامتداد eml.",
    "تعذر حفظ الربط. تحقق من المساحة الحرة ومن صلاحيات مجلد المنزل، ثم حاول مرة أخرى.",
};

const Texts& texts(Language language) { return language == Language::ar ? kArabic : kEnglish; }

const char* problem_text(const Texts& t, LocalProblem problem) {
  switch (problem) {
    case LocalProblem::empty:
      return t.empty;
    case LocalProblem::not_absolute:
      return t.not_absolute;
    case LocalProblem::missing:
      return t.missing;
    case LocalProblem::unreadable:
      return t.unreadable;
    case LocalProblem::not_mailbox:
      return t.not_mailbox;
  }
  return t.not_mailbox;
}

constexpr std::string_view kStyle =
    ":root{color-scheme:dark;background:#020617;color:#e2e8f0;font-family:-apple-system,"
    "BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",\"Noto Sans\",Arial,sans-serif;"
    "line-height:1.5;-webkit-font-smoothing:antialiased}"
    ":root:lang(ar){line-height:1.7}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center}"
    "main{box-sizing:border-box;width:min(32rem,calc(100% - 2rem));padding:2rem;"
    "border:1px solid #1d293d;border-radius:1rem;background:rgb(15 23 43/.5)}"
    "h1{margin:0 0 .5rem;color:#fff;font-size:1.25rem;font-weight:600;letter-spacing:-.025em}"
    "p{margin:0 0 1.25rem;color:#90a1b9;font-size:.875rem}"
    "label{display:block;margin-bottom:.5rem;font-size:.875rem;color:#cad5e2}"
    "input[type=text]{box-sizing:border-box;width:100%;padding:.625rem .75rem;border-radius:.5rem;"
    "border:1px solid #314158;background:#020618;color:#e2e8f0;font:inherit;font-size:.875rem}"
    "input[type=text]:focus{outline:none;border-color:#00b8db;box-shadow:0 0 0 2px rgb(0 184 "
    "219/.5)}"
    "button{margin-top:1rem;padding:.625rem "
    "1.25rem;border:0;border-radius:.5rem;background:#00b8db;"
    "color:#020618;font:inherit;font-weight:600;font-size:.875rem;cursor:pointer;"
    "transition:background-color .15s}"
    "button:hover{background:#00d3f2}"
    ".error{margin:0 0 1rem;padding:.75rem 1rem;border:1px solid rgb(251 44 54/.2);"
    "border-radius:.5rem;background:rgb(251 44 54/.1);color:#ffa2a2}";

std::string page(const Texts& t, std::string_view title, std::string_view body) {
  std::string html = "<!doctype html><html lang=\"";
  html += t.lang;
  html += "\" dir=\"";
  html += t.dir;
  html +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><meta name=\"referrer\" "
      "content=\"same-origin\"><title>";
  html += markup_escape(title);
  html += " · Larkspire Pro</title><style>";
  html += kStyle;
  html += "</style></head><body><main>";
  html += body;
  html += "</main></body></html>";
  return html;
}

std::string message_page(const Texts& t, const char* title, const char* text) {
  std::string body = "<h1>";
  body += title;
  body += "</h1><p>";
  body += text;
  body += "</p>";
  return page(t, title, body);
}

// One language range of an Accept-Language header with its weight (RFC 9110).
struct Range {
  std::string_view tag;
  double weight;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Range parse_range(std::string_view item) {
  Range range{trim(item.substr(0, item.find(';'))), 1.0};
  for (auto at = item.find(';'); at != std::string_view::npos;) {
    auto next = item.find(';', at + 1);
    std::string_view param = trim(item.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    if (param.size() > 2 && (param[0] | 0x20) == 'q' && param[1] == '=') {
      std::string value(param.substr(2));
      char* end = nullptr;
      double q = std::strtod(value.c_str(), &end);
      range.weight = end && *end == '\0' && q >= 0 && q <= 1 ? q : 0;
    }
    at = next;
  }
  return range;
}

std::optional<Language> language_of(std::string_view tag) {
  auto primary = tag.substr(0, tag.find('-'));
  if (primary.size() != 2) return std::nullopt;
  char a = static_cast<char>(primary[0] | 0x20), b = static_cast<char>(primary[1] | 0x20);
  if (a == 'a' && b == 'r') return Language::ar;
  if (a == 'e' && b == 'n') return Language::en;
  return std::nullopt;
}

}  // namespace

Language negotiate_language(std::string_view header) {
  Language best = Language::en;
  double best_weight = 0;
  while (!header.empty()) {
    auto comma = header.find(',');
    Range range = parse_range(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto language = language_of(range.tag);
    if (language && range.weight > best_weight) {
      best = *language;
      best_weight = range.weight;
    }
  }
  return best;
}

std::string render_signin_form(Language language, const SignInForm& form) {
  const Texts& t = texts(language);
  std::string body = "<h1>";
  body += t.title;
  body += "</h1><p>";
  body += t.intro;
  body += "</p>";
  if (form.problem || form.save_failed) {
    body += "<div class=\"error\" role=\"alert\">";
    body += form.problem ? problem_text(t, *form.problem) : t.save_failed;
    body += "</div>";
  }
  body += "<form method=\"post\" action=\"/signin\"><input type=\"hidden\" name=\"state\" value=\"";
  body += markup_escape(form.state);
  body += "\"><label for=\"path\">";
  body += t.label;
  body +=
      "</label><input type=\"text\" id=\"path\" name=\"path\" dir=\"ltr\" autofocus "
      "autocomplete=\"off\" spellcheck=\"false\" placeholder=\"~/Mail\" value=\"";
  body += markup_escape(form.typed_path);
  body += "\"><button type=\"submit\">";
  body += t.button;
  body += "</button></form>";
  return page(t, t.title, body);
}

std::string render_signin_connected(Language language) {
  const Texts& t = texts(language);
  return message_page(t, t.connected_title, t.connected_body);
}

std::string render_signin_invalid(Language language) {
  const Texts& t = texts(language);
  return message_page(t, t.invalid_title, t.invalid_body);
}

const std::string& signin_page_policy() {
  static const std::string policy = [] {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(kStyle.data()),
                       kStyle.size());
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        hash{};
    sodium_bin2base64(hash.data(), hash.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string("default-src 'none'; style-src 'sha256-") + hash.data() +
           "'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
  }();
  return policy;
}

}  // namespace larkspire::sidecar::auth
