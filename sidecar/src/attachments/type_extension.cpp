/*
 * Maps a MIME type to a file extension by binary search in a fixed table. The input is first cut
 * at its parameters, trimmed and lower-cased to match the form of the table's keys.
 */
#include "attachments/type_extension.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "util/ascii_text.h"

namespace larkspire::sidecar {

std::string_view extension_for_type(std::string_view content_type) {
  // Rows must stay in ascending byte order of the type, or the search can miss entries:
  // "application/ms-tnef" precedes "application/msword" because '-' sorts below 'w'. The size must
  // equal the number of rows, since a larger one would leave empty pairs at the end and break that
  // order.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kExtensions = {{
      {"application/gzip", "gz"},
      {"application/json", "json"},
      {"application/ms-tnef", "dat"},
      {"application/msword", "doc"},
      {"application/pdf", "pdf"},
      {"application/pgp-encrypted", "asc"},
      {"application/pgp-keys", "asc"},
      {"application/pgp-signature", "asc"},
      {"application/pkcs7-mime", "p7m"},
      {"application/pkcs7-signature", "p7s"},
      {"application/rtf", "rtf"},
      {"application/vnd.ms-excel", "xls"},
      {"application/vnd.ms-powerpoint", "ppt"},
      {"application/vnd.ms-tnef", "dat"},
      {"application/vnd.oasis.opendocument.presentation", "odp"},
      {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
      {"application/vnd.oasis.opendocument.text", "odt"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/x-pkcs7-mime", "p7m"},
      {"application/x-pkcs7-signature", "p7s"},
      {"application/xml", "xml"},
      {"application/zip", "zip"},
      {"audio/mpeg", "mp3"},
      {"audio/ogg", "ogg"},
      {"audio/wav", "wav"},
      {"image/bmp", "bmp"},
      {"image/gif", "gif"},
      {"image/jpeg", "jpg"},
      {"image/png", "png"},
      {"image/svg+xml", "svg"},
      {"image/tiff", "tif"},
      {"image/webp", "webp"},
      {"message/delivery-status", "txt"},
      {"message/disposition-notification", "txt"},
      {"message/rfc822", "eml"},
      {"text/calendar", "ics"},
      {"text/csv", "csv"},
      {"text/html", "html"},
      {"text/plain", "txt"},
      {"text/rfc822-headers", "txt"},
      {"text/vcard", "vcf"},
      {"text/x-vcard", "vcf"},
      {"text/xml", "xml"},
      {"video/mp4", "mp4"},
  }};
  const std::string type =
      ascii_lower(ascii_trimmed(content_type.substr(0, content_type.find(';'))));
  const auto it = std::ranges::lower_bound(kExtensions, type, {},
                                           &std::pair<std::string_view, std::string_view>::first);
  // The search gives the first key not less than the type, which may be another type: "image/heic"
  // lands on "image/jpeg", so equality is checked too. "video/webm" sorts after the last row, so
  // the end test must come first.
  return it != kExtensions.end() && it->first == type ? it->second : "bin";
}

}  // namespace larkspire::sidecar
