/*
 * Builds the IMAP part of the sign-in page as one HTML string, in English or Arabic. The texts
 * come from two constant tables of the same shape, and the values from the form, which after a
 * failed try also carries the problem, the server's detail and a certificate fingerprint. The
 * fixed texts go in as they are, while the detail and the fingerprints are escaped here. The field
 * names written here are what the browser posts back.
 */
#include "auth/imap_signin_section.h"

#include "auth/signin_markup.h"
#include "common/markup_escape.h"

namespace larkspire::sidecar::auth {
namespace {

// Both tables fill this struct by position. A new or moved field needs the same change in both, or
// the texts after it land under the wrong labels without an error, since all are plain strings.
struct ImapTexts {
  const char* intro;
  const char* address;
  const char* server;
  const char* port;
  const char* security;
  const char* tls;
  const char* starttls;
  const char* none;
  const char* password;
  const char* all_folders;
  const char* button;
  const char* trust;
  const char* fingerprint;
  const char* microsoft_hint;
  const char* microsoft_button;
  // Indexed with the numeric value of the problem, so a new ImapProblem needs a larger size and a
  // text at the same place in both tables. An entry left out at the end would be a null pointer.
  const char* problems[12];  // in the order of ImapProblem
};

// Neighbouring string literals without a comma join into one text. A comma lost between two
// entries therefore merges them and shifts the later ones.
constexpr ImapTexts kEnglish{
    "Mail from Gmail, Fastmail, your provider or your company's server. Use an app password "
    "where your provider asks for one. Larkspire Pro only reads; nothing is marked as read.",
    "Email address",
    "Server",
    "Port",
    "Security",
    "Encrypted (TLS)",
    "STARTTLS",
    "None (only for a server on this computer)",
    "Password or app password",
    "Also archive every other folder (shown under All)",
    "Connect",
    "Trust exactly this certificate for this account",
    "SHA-256 fingerprint:",
    "An Outlook.com or Microsoft 365 mailbox? Sign in on Microsoft's own page instead of "
    "typing a password. The server may be left empty for outlook.office365.com.",
    "Sign in with Microsoft",
    {
        "Enter the email address, the server and the password.",
        "The port must be a number from 1 to 65535.",
        "The server could not be reached. Check its name, the port and your connection.",
        "Without encryption only a server on this computer can be used. Choose TLS or "
        "STARTTLS.",
        "The server's certificate could not be verified. Trust it only if its fingerprint is "
        "the one your provider or administrator gives.",
        "The secure connection to the server failed. Check the port and the security setting.",
        "The server offers no way to sign in that Larkspire Pro can use on this connection.",
        "The server refused the email address or the password.",
        "The server answered in a way Larkspire Pro did not expect.",
        "The account could not be kept on this computer. Check the free space and try again.",
        "Sign-in with Microsoft needs a valid application id and tenant. Check them under "
        "Advanced in “Outlook or Microsoft 365”.",
        "The server refused the Microsoft sign-in for this address. Enter the address of the "
        "mailbox you signed in to, or of one your Microsoft account may open.",
    },
};

// Has the same order as the English table, problems included. Names such as STARTTLS stay in Latin
// letters.
constexpr ImapTexts kArabic{
    "بريد Gmail أو Fastmail أو مزوّدك أو خادم شركتك. استخدم كلمة مرور التطبيق إن طلبها مزوّدك. "
    "يقرأ Larkspire Pro فقط، ولا يُعلَّم أي بريد كمقروء.",
    "عنوان البريد الإلكتروني",
    "الخادم",
    "المنفذ",
    "الأمان",
    "مشفّر (TLS)",
    "STARTTLS",
    "بلا تشفير (لخادم على هذا الحاسوب فقط)",
    "كلمة المرور أو كلمة مرور التطبيق",
    "أرشفة كل المجلدات الأخرى أيضاً (تظهر تحت «الكل»)",
    "ربط",
    "الوثوق بهذه الشهادة بعينها لهذا الحساب",
    "بصمة SHA-256:",
    "صندوق بريد Outlook.com أو Microsoft 365؟ سجّل الدخول في صفحة Microsoft نفسها بدلاً من "
    "كتابة كلمة مرور. يمكن ترك الخادم فارغاً لـ outlook.office365.com.",
    "تسجيل الدخول باستخدام Microsoft",
    {
        "أدخل عنوان البريد الإلكتروني والخادم وكلمة المرور.",
        "يجب أن يكون المنفذ رقماً من 1 إلى 65535.",
        "تعذر الوصول إلى الخادم. تحقق من اسمه ومن المنفذ ومن اتصالك.",
        "لا يمكن استخدام اتصال بلا تشفير إلا مع خادم على هذا الحاسوب. اختر TLS أو STARTTLS.",
        "تعذر التحقق من شهادة الخادم. لا تثق بها إلا إذا كانت بصمتها هي التي أعطاك إياها مزوّدك "
        "أو مسؤول النظام.",
        "فشل الاتصال الآمن بالخادم. تحقق من المنفذ ومن إعداد الأمان.",
        "لا يقدّم الخادم طريقة لتسجيل الدخول يستطيع Larkspire Pro استخدامها على هذا الاتصال.",
        "رفض الخادم عنوان البريد الإلكتروني أو كلمة المرور.",
        "أجاب الخادم بطريقة لم يتوقعها Larkspire Pro.",
        "تعذر حفظ الحساب على هذا الحاسوب. تحقق من المساحة الحرة وحاول مرة أخرى.",
        "يحتاج تسجيل الدخول باستخدام Microsoft إلى معرّف تطبيق ومستأجر صالحين. تحقق منهما تحت "
        "«خيارات متقدمة» في «Outlook أو Microsoft 365».",
        "رفض الخادم تسجيل الدخول باستخدام Microsoft لهذا العنوان. أدخل عنوان صندوق البريد الذي "
        "سجّلت الدخول إليه، أو عنوان صندوق يحق لحساب Microsoft الخاص بك فتحه.",
    },
};

// Appends one choice and marks it selected when its value equals the chosen one: with "starttls"
// chosen, only the second of the three calls below adds the mark. If nothing matches, no option is
// marked and a browser shows the first, TLS. Nothing is escaped, so value and label must be
// constants; chosen is only compared.
void add_option(std::string& body, const char* value, const char* label, const std::string& chosen) {
  body += "<option value=\"";
  body += value;
  body += chosen == value ? "\" selected>" : "\">";
  body += label;
  body += "</option>";
}

}  // namespace

// Arabic has its own table and any other language gets English. The autofocus flag reaches the
// address field alone.
std::string render_imap_section(Language language, const ImapSignIn& form, bool autofocus) {
  const ImapTexts& t = language == Language::ar ? kArabic : kEnglish;
  std::string body = "<section class=\"choice\" id=\"imap\"><p>";
  body += t.intro;
  body += "</p>";
  if (form.problem) {
    // The value is used as an index without a range check: index 1, for example, gives the text
    // about the port.
    add_error(body, t.problems[static_cast<int>(*form.problem)]);
    if (!form.detail.empty()) {
      // The detail can come from the server, so it is escaped. The bdi element keeps its
      // left-to-right text from disturbing the order of an Arabic page.
      body += "<div class=\"note\" id=\"imap-detail\"><bdi dir=\"ltr\">";
      body += markup_escape(form.detail);
      body += "</bdi></div>";
    }
  }
  if (!form.fingerprint.empty()) {
    body += "<div class=\"note\" id=\"imap-fingerprint\">";
    body += t.fingerprint;
    body += " <code dir=\"ltr\">";
    body += markup_escape(form.fingerprint);
    // The box starts unticked, and a browser posts a checkbox only when it is ticked, so trust
    // needs a deliberate act. Its value is the fingerprint shown, which ties the consent to that
    // certificate and not to whatever the server presents next.
    body += "</code><label class=\"check\"><input type=\"checkbox\" id=\"imap_trust\" "
            "name=\"imap_trust\" value=\"";
    body += markup_escape(form.fingerprint);
    body += "\">";
    body += t.trust;
    body += "</label></div>";
  }
  // Passes on a trust given earlier, under the same field name as the checkbox. The two conditions
  // exclude each other, so the section holds at most one imap_trust field, and a newly offered
  // fingerprint displaces the old choice.
  if (form.fingerprint.empty() && !form.trusted.empty()) {
    body += "<input type=\"hidden\" name=\"imap_trust\" value=\"";
    body += markup_escape(form.trusted);
    body += "\">";
  }
  add_text_field(body, "imap_address", t.address, form.address, "name@example.org", autofocus,
                 "email");
  add_text_field(body, "imap_server", t.server, form.server, "imap.example.org", false);
  // The port may stay empty: account_of() then takes 993 for TLS and 143 otherwise.
  add_text_field(body, "imap_port", t.port, form.port, "993", false);
  body += "<label for=\"imap_security\">";
  body += t.security;
  body += "</label><select id=\"imap_security\" name=\"imap_security\">";
  // These values must be names that imap::security_from_name() accepts; account_of() reports an
  // unknown one as incomplete.
  add_option(body, "tls", t.tls, form.security);
  add_option(body, "starttls", t.starttls, form.security);
  add_option(body, "none", t.none, form.security);
  body += "</select>";
  // The value is always empty, so a password is not written into the page and must be typed again
  // after a failure.
  add_text_field(body, "imap_password", t.password, "", "", false, "password");
  body += "<label class=\"check\"><input type=\"checkbox\" id=\"imap_all_folders\" "
          "name=\"imap_all_folders\" value=\"1\"";
  if (form.all_folders) body += " checked";
  body += ">";
  body += t.all_folders;
  // This button has no name and adds nothing to the post, while the Microsoft one below sends
  // imap_login=microsoft. That field tells the two ways of signing in apart.
  body += "</label><button type=\"submit\" id=\"imap_connect\">";
  body += t.button;
  body += "</button><p class=\"alternative\">";
  body += t.microsoft_hint;
  body += "</p><button type=\"submit\" class=\"secondary\" id=\"imap_microsoft\" "
          "name=\"imap_login\" value=\"microsoft\">";
  body += t.microsoft_button;
  body += "</button></section>";
  return body;
}

}  // namespace larkspire::sidecar::auth
