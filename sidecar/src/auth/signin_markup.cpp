/*
 * Appends fragments of HTML to the string the caller passes in, so that the sections of a page can
 * build up one body in turn.
 */
#include "auth/signin_markup.h"

#include "common/markup_escape.h"

namespace larkspire::sidecar::auth {

void add_error(std::string& body, const char* text) {
  body += "<div class=\"error\" role=\"alert\">";
  body += text;
  body += "</div>";
}

void add_text_field(std::string& body, const char* id, const char* label, const std::string& value,
                    const char* placeholder, bool autofocus, const char* type) {
  body += "<label for=\"";
  // One `id` ties the label to its field and is also the name its value is posted under, so a
  // change here changes the posted form.
  body += id;
  body += "\">";
  body += label;
  body += "</label><input type=\"";
  body += type;
  body += "\" id=\"";
  body += id;
  body += "\" name=\"";
  body += id;
  body += "\" dir=\"ltr\" autocomplete=\"off\" spellcheck=\"false\"";
  if (autofocus) body += " autofocus";
  body += " placeholder=\"";
  body += placeholder;
  body += "\" value=\"";
  body += markup_escape(value);
  body += "\">";
}

}  // namespace larkspire::sidecar::auth
