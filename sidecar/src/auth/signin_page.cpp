/*
 * Builds the sign-in pages as complete HTML strings in English or Arabic, and the security policy
 * that goes with them. negotiate_language picks the language; a render function then takes the
 * matching table of texts, puts a body together and hands it to page(), which adds the head and
 * the style sheet. The texts of the tables go in as markup, while values that come from the form
 * or from a caller pass through markup_escape. The policy allows the style sheet by its hash, so
 * page() and signin_page_policy must use the very same bytes of kStyle.
 */
#include "auth/signin_page.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "auth/imap_signin_section.h"
#include "auth/signin_markup.h"
#include "common/markup_escape.h"

namespace larkspire::sidecar::auth {
namespace {

using source::LocalProblem;

// The tables below fill this by position, and nearly all fields have the same type. A new field
// therefore needs its text at the same place in both tables: two swapped texts still compile, and
// a text left out shifts the later ones and leaves a null pointer at the end. Most texts are
// appended without escaping, so they must be valid markup.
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
  // The chooser
  const char* choose_title;
  const char* choose_intro;
  const char* kind_outlook;
  const char* kind_imap;
  const char* kind_local;
  const char* outlook_intro;
  const char* outlook_button;
  const char* advanced;
  const char* client_id_label;
  const char* tenant_label;
  const char* advanced_hint;
  const char* no_client_id;
  const char* bad_client_id;
  const char* bad_tenant;
  const char* archive_sent;
  const char* cancel;
  const char* connected_now;
  const char* nothing_connected;
  const char* kind_names[3];  // outlook, imap, local as "what is connected now" names them
  const char* secrets_in_file;
  const char* cancelled_title;
  const char* cancelled_body;
  const char* refused_title;
  const char* refused_body;
};

// Neighbouring literals without a comma join into one text. A comma forgotten between two fields
// would merge them and move every later text up by one field.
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
    "Connect a mailbox",
    "Choose the mailbox that Larkspire Pro archives.",
    "Outlook or Microsoft 365",
    "Other mail account (IMAP)",
    "Mailbox on this computer",
    "You sign in on Microsoft's own page; Larkspire Pro never sees your password. It asks to "
    "read your mail, and keeps what it receives on this computer.",
    "Continue with Microsoft",
    "Advanced",
    "Application (client) id",
    "Tenant",
    "Only for organisations that registered Larkspire Pro themselves. Tenant: common, "
    "organizations, consumers or your organisation's tenant id.",
    "This copy of Larkspire Pro has no application id for Microsoft sign-in. Enter the "
    "application (client) id of your organisation's registration under Advanced.",
    "The application id may only hold letters, digits and hyphens.",
    "The tenant may only hold letters, digits, dots and hyphens.",
    "Also archive sent mail",
    "Cancel",
    "Connected now:",
    "No mailbox is connected.",
    {"Outlook", "IMAP", "This computer"},
    "No key store answered, so the sign-in is kept in a file that only you can read:",
    "Sign-in cancelled",
    "You can close this window. Nothing was connected.",
    "Microsoft did not complete the sign-in",
    "Microsoft answered with the error code below. Nothing was connected. Close this window "
    "and start again with Connect in Larkspire Pro.",
};

// The page runs from right to left here. Paths, addresses and codes are marked dir="ltr" where
// they are inserted, not in these texts.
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
    "ربط صندوق بريد",
    "اختر صندوق البريد الذي يؤرشفه Larkspire Pro.",
    "Outlook أو Microsoft 365",
    "حساب بريد آخر (IMAP)",
    "صندوق بريد على هذا الحاسوب",
    "تسجّل الدخول في صفحة Microsoft نفسها، ولا يرى Larkspire Pro كلمة مرورك أبداً. يطلب "
    "إذناً بقراءة بريدك، ويحفظ ما يصله على هذا الحاسوب.",
    "المتابعة مع Microsoft",
    "خيارات متقدمة",
    "معرّف التطبيق (client id)",
    "المستأجر (tenant)",
    "للمؤسسات التي سجّلت Larkspire Pro بنفسها فقط. المستأجر: common أو organizations أو "
    "consumers أو معرّف مستأجر مؤسستك.",
    "لا تحوي هذه النسخة من Larkspire Pro معرّف تطبيق لتسجيل الدخول إلى Microsoft. أدخل معرّف "
    "التطبيق (client id) الخاص بتسجيل مؤسستك تحت «خيارات متقدمة».",
    "لا يجوز أن يحوي معرّف التطبيق إلا حروفاً وأرقاماً وشرطات.",
    "لا يجوز أن يحوي المستأجر إلا حروفاً وأرقاماً ونقاطاً وشرطات.",
    "أرشفة البريد المرسل أيضاً",
    "إلغاء",
    "المربوط الآن:",
    "لا يوجد صندوق بريد مربوط.",
    {"Outlook", "IMAP", "هذا الحاسوب"},
    "لم يستجب أي مخزن مفاتيح، لذا يُحفظ تسجيل الدخول في ملف لا يقرؤه أحد سواك:",
    "أُلغي تسجيل الدخول",
    "يمكنك إغلاق هذه النافذة. لم يُربط أي شيء.",
    "لم تُكمل Microsoft تسجيل الدخول",
    "ردّت Microsoft برمز الخطأ أدناه. لم يُربط أي شيء. أغلق هذه النافذة وابدأ من جديد بالضغط "
    "على «ربط» في Larkspire Pro.",
};

// Returns a reference to a constant that lives as long as the program, so callers may keep it
// while they render.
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
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators points out a new one.
  return t.not_mailbox;
}

const char* outlook_problem_text(const Texts& t, OutlookProblem problem) {
  switch (problem) {
    case OutlookProblem::no_client_id:
      return t.no_client_id;
    case OutlookProblem::bad_client_id:
      return t.bad_client_id;
    case OutlookProblem::bad_tenant:
      return t.bad_tenant;
  }
  // As in problem_text, this only serves a value that is not an enumerator.
  return t.no_client_id;
}

// The kind is free text here, not an AccountKind: "local" and any unknown kind both get the third
// name.
const char* kind_label(const Texts& t, std::string_view kind) {
  if (kind == "outlook") return t.kind_names[0];
  if (kind == "imap") return t.kind_names[1];
  return t.kind_names[2];
}

// The page has no script, so the checked radio button decides through `~` selectors which section
// shows. Those selectors match only later siblings, and they rely on the ids that
// render_signin_form and the section functions write. The radio buttons are made transparent
// instead of display:none, which keeps them reachable by keyboard.
constexpr std::string_view kStyle =
    ":root{color-scheme:dark;background:#020617;color:#e2e8f0;font-family:-apple-system,"
    "BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",\"Noto Sans\",Arial,sans-serif;"
    "line-height:1.5;-webkit-font-smoothing:antialiased}"
    ":root:lang(ar){line-height:1.7}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center}"
    "main{box-sizing:border-box;width:min(34rem,calc(100% - 2rem));padding:2rem;"
    "border:1px solid #1d293d;border-radius:1rem;background:rgb(15 23 43/.5)}"
    "h1{margin:0 0 .5rem;color:#fff;font-size:1.25rem;font-weight:600;letter-spacing:-.025em}"
    "p{margin:0 0 1.25rem;color:#90a1b9;font-size:.875rem}"
    "label{display:block;margin-bottom:.5rem;font-size:.875rem;color:#cad5e2}"
    "input[type=text],input[type=password],input[type=email],select{box-sizing:border-box;width:100%;padding:.625rem .75rem;border-radius:.5rem;"
    "border:1px solid #314158;background:#020618;color:#e2e8f0;font:inherit;font-size:.875rem}"
    "input:focus,select:focus{outline:none;border-color:#00b8db;box-shadow:0 0 0 2px rgb(0 184 "
    "219/.5)}"
    "button{margin-top:1rem;padding:.625rem "
    "1.25rem;border:0;border-radius:.5rem;background:#00b8db;"
    "color:#020618;font:inherit;font-weight:600;font-size:.875rem;cursor:pointer;"
    "transition:background-color .15s}"
    "button:hover{background:#00d3f2}"
    "button.secondary{background:transparent;color:#cad5e2;border:1px solid #314158}"
    "button.secondary:hover{background:#1d293d}"
    ".error{margin:0 0 1rem;padding:.75rem 1rem;border:1px solid rgb(251 44 54/.2);"
    "border-radius:.5rem;background:rgb(251 44 54/.1);color:#ffa2a2}"
    ".note{margin:0 0 1rem;padding:.75rem 1rem;border:1px solid #314158;border-radius:.5rem;"
    "font-size:.875rem;color:#cad5e2;overflow-wrap:anywhere}"
    ".kind{display:flex;gap:.5rem;align-items:center;margin:0 0 .5rem;padding:.625rem .75rem;"
    "border:1px solid #314158;border-radius:.5rem;cursor:pointer}"
    ".kind input{margin:0;accent-color:#00b8db}"
    ".choice{display:none;margin:1rem 0 0}"
    "#kind-outlook:checked~.kinds [for=kind-outlook],#kind-imap:checked~.kinds [for=kind-imap],"
    "#kind-local:checked~.kinds [for=kind-local]{border-color:#00b8db}"
    "#kind-outlook:checked~#outlook,#kind-imap:checked~#imap,#kind-local:checked~#local"
    "{display:block}"
    ".radio{position:absolute;opacity:0;pointer-events:none}"
    "input[type=text]+label{margin-top:.75rem}"
    "details{margin:0 0 1rem;font-size:.875rem}summary{cursor:pointer;color:#cad5e2;margin:0 0 .5rem}"
    ".check{display:flex;gap:.5rem;align-items:center;margin:1.25rem 0 0}"
    ".alternative{margin:1.5rem 0 0;padding-top:1rem;border-top:1px solid #314158}"
    ".actions{display:flex;gap:.75rem;justify-content:flex-end}"
    "code{font-family:ui-monospace,monospace;color:#fff}";

// Only the title is escaped. `body` goes in as it is, so whoever builds it must already have
// escaped the values inside.
std::string page(const Texts& t, std::string_view title, std::string_view body) {
  std::string html = "<!doctype html><html lang=\"";
  html += t.lang;
  html += "\" dir=\"";
  html += t.dir;
  // With this referrer policy the browser names the page's address to its own origin and leaves it
  // out of requests to other sites.
  html +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><meta name=\"referrer\" "
      "content=\"same-origin\"><title>";
  html += markup_escape(title);
  html += " · Larkspire Pro</title><style>";
  // Nothing may stand between the style tags but kStyle itself. The hash covers the whole content
  // of the element, so even one added space would make the browser drop the style sheet.
  html += kStyle;
  html += "</style></head><body><main>";
  html += body;
  html += "</main></body></html>";
  return html;
}

// Both arguments go into the body as markup, so this suits texts from the tables and not values
// from a request. The title is also escaped by page(), so an entity in it would look right in the
// heading but wrong in the window's title.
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
  // A view into the header, so a Range must not outlive the text it was parsed from.
  std::string_view tag;
  double weight;
};

// Strips spaces and tabs, the optional white space of HTTP lists. Text made up only of these
// becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits one list item into tag and weight: "ar;q=0.5" gives "ar" and 0.5, and a plain "en" gets
// the default weight 1. Parameters other than q are skipped, and the last readable q counts.
Range parse_range(std::string_view item) {
  Range range{trim(item.substr(0, item.find(';'))), 1.0};
  for (auto at = item.find(';'); at != std::string_view::npos;) {
    auto next = item.find(';', at + 1);
    // `next` is the following semicolon, if there is one, so the parameter is what lies between
    // the two, or the rest of the item.
    std::string_view param = trim(item.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    if (param.size() > 2 && (param[0] | 0x20) == 'q' && param[1] == '=') {
      // strtod needs text that ends in a null character, which a view into the header does not
      // have, hence the copy.
      std::string value(param.substr(2));
      char* end = nullptr;
      double q = std::strtod(value.c_str(), &end);
      // The whole value must be a number from 0 to 1. Anything else, such as "0.5x" or "2",
      // becomes 0, which negotiate_language treats as not wanted. A NaN fails both comparisons and
      // ends up as 0 too.
      range.weight = end && *end == '\0' && q >= 0 && q <= 1 ? q : 0;
    }
    at = next;
  }
  return range;
}

// Only the part before the first hyphen counts, so "ar-EG" is Arabic and "en-GB" English. A "*" or
// a three-letter code names neither language.
std::optional<Language> language_of(std::string_view tag) {
  auto primary = tag.substr(0, tag.find('-'));
  if (primary.size() != 2) return std::nullopt;
  // Setting bit 0x20 turns an ASCII capital into its small letter ('A' 0x41 becomes 'a' 0x61), so
  // "AR" and "ar" are alike. The size check above makes both indexes valid.
  char a = static_cast<char>(primary[0] | 0x20), b = static_cast<char>(primary[1] | 0x20);
  if (a == 'a' && b == 'r') return Language::ar;
  if (a == 'e' && b == 'n') return Language::en;
  return std::nullopt;
}

}  // namespace

// Goes through the list once and keeps the supported language with the highest weight. For "fr,
// en;q=0.5, ar;q=0.8" it skips fr, takes English at 0.5 and then Arabic at 0.8. An empty header
// leaves English.
Language negotiate_language(std::string_view header) {
  Language best = Language::en;
  double best_weight = 0;
  while (!header.empty()) {
    auto comma = header.find(',');
    Range range = parse_range(header.substr(0, comma));
    // Cuts the item just read off the header, so the loop ends after the last one. An empty item,
    // as in "en,,ar", gives an empty tag and is passed over.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto language = language_of(range.tag);
    // The comparison is strict: of two equal weights the earlier one stays, and a weight of 0 can
    // never win against the starting value 0.
    if (language && range.weight > best_weight) {
      best = *language;
      best_weight = range.weight;
    }
  }
  return best;
}

// The names are those that render_signin_form gives its radio buttons as values, so both places
// must change together. The match is exact, including case.
std::optional<AccountKind> account_kind_from_name(std::string_view name) {
  if (name == "outlook") return AccountKind::outlook;
  if (name == "imap") return AccountKind::imap;
  if (name == "local") return AccountKind::local;
  return std::nullopt;
}

namespace {

// The shared name "kind" makes the browser keep one button checked at a time and post its value.
// The id must be one that the style sheet and add_kind_label use.
void add_radio(std::string& body, const char* id, const char* value, bool checked) {
  body += "<input type=\"radio\" class=\"radio\" name=\"kind\" id=\"";
  body += id;
  body += "\" value=\"";
  body += value;
  body += checked ? "\" checked>" : "\">";
}

// The radio button itself is invisible and ignores the pointer, so this label is what the user
// clicks to check it.
void add_kind_label(std::string& body, const char* id, const char* text) {
  body += "<label class=\"kind\" for=\"";
  body += id;
  body += "\">";
  body += text;
  body += "</label>";
}

// A problem with the posted values is shown as an error. Otherwise a note says up front that an
// application id is needed when neither the build nor the user supplies one. The two exclude each
// other, so the same text cannot appear twice.
std::string outlook_section(const Texts& t, const SignInForm& form) {
  std::string body = "<section class=\"choice\" id=\"outlook\"><p>";
  body += t.outlook_intro;
  body += "</p>";
  if (form.outlook_problem) {
    add_error(body, outlook_problem_text(t, *form.outlook_problem));
  } else if (!form.has_default_client_id && form.client_id.empty()) {
    body += "<div class=\"note\">";
    body += t.no_client_id;
    body += "</div>";
  }
  // Open when the build has no id of its own, or when the user has set one.
  const bool open = !form.has_default_client_id || !form.client_id.empty() ||
                    !form.tenant.empty() || form.outlook_problem.has_value();
  body += open ? "<details open><summary>" : "<details><summary>";
  body += t.advanced;
  body += "</summary><p>";
  body += t.advanced_hint;
  body += "</p>";
  add_text_field(body, "client_id", t.client_id_label, form.client_id,
                 "00000000-0000-0000-0000-000000000000", false);
  add_text_field(body, "tenant", t.tenant_label, form.tenant, "common", false);
  // This button has no name, so a post made with it carries no `action` field, unlike one made
  // with Cancel.
  body += "</details><button type=\"submit\">";
  body += t.outlook_button;
  body += "</button></section>";
  return body;
}

// A problem with the path takes precedence over a failed save, as one box holds one message. The
// typed path is put back into the field so that the user can correct it.
std::string local_section(const Texts& t, const SignInForm& form) {
  std::string body = "<section class=\"choice\" id=\"local\"><p>";
  body += t.intro;
  body += "</p>";
  if (form.problem || form.save_failed) {
    add_error(body, form.problem ? problem_text(t, *form.problem) : t.save_failed);
  }
  // The field asks for focus only when this section is the chosen one; otherwise the style sheet
  // hides it, and a hidden field cannot take focus.
  add_text_field(body, "path", t.label, form.typed_path, "~/Mail",
                 form.kind == AccountKind::local);
  body += "<button type=\"submit\">";
  body += t.button;
  body += "</button></section>";
  return body;
}

}  // namespace

// All three sections sit in one form, and the browser posts the fields of hidden sections too. The
// `kind` value is what tells which choice the user made.
std::string render_signin_form(Language language, const SignInForm& form) {
  const Texts& t = texts(language);
  std::string body = "<h1>";
  body += t.choose_title;
  body += "</h1><p>";
  body += t.choose_intro;
  body += "</p><div class=\"note\" id=\"connected\">";
  if (form.connected) {
    body += t.connected_now;
    body += " ";
    body += kind_label(t, form.connected->kind);
    // The bdi element sets the address apart from the text around it. Without it, the Arabic page
    // could show the slashes and dots of a path in the wrong order.
    body += " · <bdi dir=\"ltr\">";
    body += markup_escape(form.connected->address);
    body += "</bdi>";
  } else {
    body += t.nothing_connected;
  }
  body += "</div>";
  if (form.secrets_file) {
    body += "<div class=\"note\" id=\"secrets-file\">";
    body += t.secrets_in_file;
    body += " <code dir=\"ltr\">";
    body += markup_escape(*form.secrets_file);
    body += "</code></div>";
  }
  body += "<form method=\"post\" action=\"/signin\"><input type=\"hidden\" name=\"state\" value=\"";
  body += markup_escape(form.state);
  body += "\">";
  // The radio buttons must be direct children of the form and come before the labels and sections,
  // because `~` reaches only later siblings with the same parent. Moved into the "kinds" box, they
  // could no longer make a section appear.
  add_radio(body, "kind-outlook", "outlook", form.kind == AccountKind::outlook);
  add_radio(body, "kind-imap", "imap", form.kind == AccountKind::imap);
  add_radio(body, "kind-local", "local", form.kind == AccountKind::local);
  body += "<div class=\"kinds\">";
  add_kind_label(body, "kind-outlook", t.kind_outlook);
  add_kind_label(body, "kind-imap", t.kind_imap);
  add_kind_label(body, "kind-local", t.kind_local);
  body += "</div>";
  body += outlook_section(t, form);
  body += render_imap_section(language, form.imap, form.kind == AccountKind::imap);
  body += local_section(t, form);
  // The hidden 0 comes first: a checked box adds its 1 after it, and the last value counts.
  body +=
      "<label class=\"check\"><input type=\"hidden\" name=\"archive_sent\" value=\"0\">"
      "<input type=\"checkbox\" id=\"archive_sent\" name=\"archive_sent\" value=\"1\"";
  if (form.archive_sent) body += " checked";
  body += ">";
  body += t.archive_sent;
  // Cancel submits the same form, so its post carries the state value as well. It has to stay the
  // last submit button: Enter in a text field uses the first one of the form, which would
  // otherwise be Cancel.
  body +=
      "</label><div class=\"actions\"><button type=\"submit\" class=\"secondary\" id=\"cancel\" "
      "name=\"action\" value=\"cancel\">";
  body += t.cancel;
  body += "</button></div></form>";
  return page(t, t.choose_title, body);
}

std::string render_signin_connected(Language language) {
  const Texts& t = texts(language);
  return message_page(t, t.connected_title, t.connected_body);
}

std::string render_signin_invalid(Language language) {
  const Texts& t = texts(language);
  return message_page(t, t.invalid_title, t.invalid_body);
}

std::string render_signin_cancelled(Language language) {
  const Texts& t = texts(language);
  return message_page(t, t.cancelled_title, t.cancelled_body);
}

// The code comes from outside, so this page is built here with escaping and not through
// message_page, which would insert it as markup.
std::string render_signin_refused(Language language, std::string_view code) {
  const Texts& t = texts(language);
  std::string body = "<h1>";
  body += t.refused_title;
  body += "</h1><p>";
  body += t.refused_body;
  body += "</p><div class=\"note\" role=\"alert\"><code dir=\"ltr\">";
  body += markup_escape(code);
  body += "</code></div>";
  return page(t, t.refused_title, body);
}

// The hash is worked out once, on the first call, and C++ makes that initialisation safe across
// threads. The rest is put together on each call because `login_origin` may differ. It goes into
// the policy unchanged, so it must be a bare origin without spaces or semicolons.
std::string signin_page_policy(std::string_view login_origin) {
  static const std::string style_hash = [] {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(kStyle.data()),
                       kStyle.size());
    // The 32 bytes of the digest become 44 characters of base64, and the length macro adds one for
    // the closing null character, which gives 45.
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        hash{};
    sodium_bin2base64(hash.data(), hash.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Building the string from the pointer stops at the null character, so it does not get into
    // the policy.
    return std::string(hash.data());
  }();
  // default-src 'none' blocks whatever is not listed after it, scripts and images included.
  // form-action needs both origins: the form posts to our own, and a browser that also checks
  // redirects would otherwise stop the way on to `login_origin`.
  return "default-src 'none'; style-src 'sha256-" + style_hash + "'; form-action 'self' " +
         std::string(login_origin) + "; frame-ancestors 'none'; base-uri 'none'";
}

}  // namespace larkspire::sidecar::auth
