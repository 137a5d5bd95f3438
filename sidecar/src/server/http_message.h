#pragma once

// The request and the answer as every route sees them, whatever HTTP library serves them.
// A route reads an HttpRequest and fills an HttpResponse (mostly through json_reply.h):
//
//   void show_thing(const HttpRequest& req, HttpResponse& res) {
//     const std::string id = req.captures.at(0);        // first group of the route pattern
//     if (!req.has_param("db")) ...                     // query parameters, decoded
//     req.header("Accept-Language");                    // headers, any letter case
//     reply_json(res, {{"id", id}});                    // or res.set_content(text, type)
//   }
//
// A file is answered with res.send_file(path, type): it is opened at once (so that a
// failure can still become a JSON error) and streamed from the open descriptor.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sidecar {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Header names compare without letter case.
using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Query or form fields, names and values percent-decoded, '+' as a space.
using HttpParams = std::multimap<std::string, std::string, std::less<>>;

// "a=1&b=x+y&c=%41" as fields. Undecodable escapes stay as they stand; NUL may appear in a
// value (routes that cannot take it refuse it).
HttpParams parse_url_encoded(std::string_view text);
// Percent-decoding of a path or a field ("%2F" becomes "/"); with `plus_is_space` a '+'
// becomes ' ' (query and form text, not paths).
std::string percent_decode(std::string_view text, bool plus_is_space);

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  // The route pattern's groups, in order; filled by routing.
  std::vector<std::string> captures;
  HttpParams params;
  HttpHeaders headers;
  std::string body;
  int local_port = 0;  // the port the request arrived on

  bool has_param(std::string_view name) const;
  // The first value, or "" when absent.
  std::string param(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first value, or "" when absent.
  std::string header(std::string_view name) const;
};

// An open file sent as an answer's body; closed when the last owner lets go.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // besides Content-Type and Content-Length, which the server writes
  std::string content_type;
  std::string body;
  // When set, the body is this file and `body` is ignored.
  std::shared_ptr<const FileBody> file;

  // Replaces any earlier value of the header.
  void set_header(std::string_view name, std::string value);
  void set_content(std::string text, std::string type);
  // Opens the file to be sent with `type`; false (and nothing changed) when it cannot be
  // read.
  bool send_file(const std::string& path, std::string type);
};

}  // namespace larkspire::sidecar
