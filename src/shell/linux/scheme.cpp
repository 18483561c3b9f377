// The app's private scheme: its pages and assets, served from the embedded
// bundle with the content security policy.

#include "shell/linux/assets.hpp"
#include "shell/linux/app.hpp"
#include "shell/page_bridge.hpp"

namespace pelvorn::shell::gtk {

namespace {

// The finish call does not take ownership of the error, so it is freed here. The text may be a
// temporary, since g_error_new_literal copies it.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Each path finishes the request exactly once; a return without that would leave the page's load
// waiting.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* app = static_cast<GtkApp*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_page(uri)) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(app->config().assets, path ? path : "/");
  // An error from serve_asset is logged and reported as invalid data. An empty result below means
  // there is no such asset, and is reported as not found without a log line.
  if (!served) {
    log_line("Pelvorn: asset " + std::string(path ? path : "") + ": " + served.error());
    finish_with_error(request, G_IO_ERROR_INVALID_DATA, served.error());
    return;
  }
  if (!*served) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no asset " + std::string(path ? path : ""));
    return;
  }
  // The body moves into a heap string that the GBytes points into without copying. It must outlive
  // the stream that reads it, so the callback deletes it when the last reference to the bytes
  // goes.
  auto* body = new std::string(std::move((*served)->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type((*served)->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!app->config().content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", app->config().content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references only; the response holds the stream and the stream holds
  // the bytes for as long as they are read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace pelvorn::shell::gtk
