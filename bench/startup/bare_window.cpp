// The start-up bench's baseline: the least a program needs to bring the same page to life — one
// GTK window with a WebKitGTK view, the page's files served from the front end's build folder
// under the program's scheme, the shell's script API before the page's scripts, and a bridge
// that answers every call with a refusal. It prints "page running" when the page calls
// "app_ready" (the call the program's page makes once it has drawn), then quits.
//
// Usage: startup_bare_window <front-end build folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/script_api.hpp"

namespace {

std::string g_root;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* s) { return path.size() >= std::strlen(s) && path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  std::string bytes = body.str();
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), content_type(path));
  g_object_unref(stream);
  g_bytes_unref(data);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto call = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("id")) return;
  if (call.value("cmd", "") == "app_ready") {
    std::printf("page running\n");
    std::fflush(stdout);
    gtk_main_quit();
    return;
  }
  std::string answer = "window.__VANTREEL_IPC__.answer(" + call["id"].dump() + ", false, 'bare window');";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), answer.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <front-end build folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantreel", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "vantreel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "vantreel");

  // As the program's main window: the same size, hidden until the page is ready.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string source = "window.__VANTREEL_WINDOW_LABEL__=\"main\";\n" + std::string(vantreel::shell::kScriptApi);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(ucm, "vantreel");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_signal_connect(ucm, "script-message-received::vantreel", G_CALLBACK(on_script_message), view);
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantreel://localhost/index.html");
  gtk_widget_realize(window);
  gtk_main();
  return 0;
}
