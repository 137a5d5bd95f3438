/*
 * Answers WebKit's requests for the private scheme from the application's embedded assets. A
 * request passes a host check and asset lookup, then its Brotli data is wrapped in a stream that
 * WebKit reads as the response body. When the asset has no stored content type, the first decoded
 * bytes are read early to work it out. Every failure ends the request with an error, so no request
 * is left pending.
 */
#include "shell/platform/gtk/scheme_handler.h"

#include <libsoup/soup.h>

#include <memory>

#include "shell/asset_serving.h"
#include "shell/platform/gtk/brotli_input_stream.h"
#include "shell/platform/gtk/gobject_ptr.h"

namespace larkspire::shell::gtk {
namespace {

constexpr size_t kSniffBytes = 512;

// Finishing does not take the error over, so it is freed here.
void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const App& app = *static_cast<const App*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  // An address that does not parse gives null and is refused like a foreign host.
  const bool own_host = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  if (uri) g_uri_unref(uri);
  if (!own_host) return fail(request, G_IO_ERROR_NOT_FOUND, "unknown host");

  // The path arrives still percent-encoded; resolution decodes it.
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto resolved = resolve_asset(*app.context().assets, path ? path : "", app.config().csp);
  if (!resolved) return fail(request, G_IO_ERROR_NOT_FOUND, "no page asset for this address");

  BrotliReader reader(resolved->asset->brotli);
  std::vector<unsigned char> head;
  std::string content_type;
  if (resolved->content_type) {
    content_type = *resolved->content_type;
  } else {
    head.resize(kSniffBytes);
    size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or the data ends.
    while (filled < head.size()) {
      auto n = reader.read(std::span(head).subspan(filled));
      if (!n) return fail(request, G_IO_ERROR_INVALID_DATA, n.error().c_str());
      if (*n == 0) break;
      filled += *n;
    }
    // Cuts off the unused zeros: a 200-byte asset leaves 200 bytes here, not 512.
    head.resize(filled);
    content_type = sniff_content_type(head);
  }

  // The sniffed bytes have already left the reader, so they travel with it; without them the body
  // would lose its start.
  GObjectPtr<GInputStream> body(brotli_input_stream_new(std::move(reader), std::move(head)));
  // The length -1 means unknown: the decoded size is not known before the stream ends.
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  if (resolved->policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", resolved->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const App& app) {
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  // The handler gets its own copy of the application handle, freed by WebKit together with the
  // registration.
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme, serve, std::make_unique<App>(app).release(),
      [](gpointer data) { std::unique_ptr<App>(static_cast<App*>(data)); });
}

}  // namespace larkspire::shell::gtk
