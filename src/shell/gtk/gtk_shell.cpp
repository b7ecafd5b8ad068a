#include "shell/gtk/gtk_shell.hpp"

#include "shell/script_api.hpp"
#include "shell/web_process_watch.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

// GtkStatusIcon is deprecated in GTK 3 yet the only tray with click events where no
// AppIndicator host exists.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef VANTREEL_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>

namespace vantreel::shell {

namespace {
constexpr std::string_view kShellTarget = "vantreel_core::shell::gtk";
}  // namespace

namespace {
Error no_window(std::string_view label) { return make_error(fmt::format("window not found: {}", label)); }
}  // namespace

struct GtkShell::Impl {
  struct Win {
    Impl* impl = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool minimized = false;
    bool maximized = false;
    int last_w = -1, last_h = -1, last_x = INT32_MIN, last_y = INT32_MIN;
    WebProcessWatch web_process;
  };
  struct Tray {
    Impl* impl = nullptr;
    std::string id;
    GtkWidget* menu = nullptr;
#ifdef VANTREEL_HAVE_APPINDICATOR
    AppIndicator* indicator = nullptr;
#endif
    GtkStatusIcon* status = nullptr;
    int icon_serial = 0;
  };

  AssetResolver assets;
  ShellHandlers handlers;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
  int exit_code = 0;
  bool quitting = false;
  bool native_dialogs = false;
  std::filesystem::path icon_dir;  // owner-only folder of the tray's icon files, made on first use

  Win* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  double scale(const Win& w) const { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

  // Asset scheme.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto served = self->assets(path);
    if (!served) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "vantreel-bytes", bytes,
                           [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                     served->content_type.c_str());
    g_object_unref(stream);
  }

  // Bridge.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Win*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    BridgeCall call;
    call.window_label = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    std::string origin = std::string(kAssetOrigin) + "/";
    call.local_origin = uri && std::string_view(uri).rfind(origin, 0) == 0;
    call.request_json = text;
    g_free(text);
    if (w->impl->handlers.on_bridge_call) w->impl->handlers.on_bridge_call(std::move(call));
  }

  // Pages stay on the embedded origin; links to the web open in the user's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (u.rfind(std::string(kAssetScheme) + ":", 0) == 0 && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      return FALSE;
    if (u.rfind("about:", 0) == 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only what the user clicked leaves for the browser; a frame or script that tries to load a
    // foreign page is simply refused (so no foreign page ever reaches the bridge).
    bool clicked = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action);
    if (clicked && (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 || u.rfind("mailto:", 0) == 0 ||
                    u.rfind("tel:", 0) == 0))
      gtk_show_uri_on_window(w->window, uri, GDK_CURRENT_TIME, nullptr);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    bool prevent = false;
    if (w->impl->handlers.on_window_event)
      prevent = w->impl->handlers.on_window_event(w->label, WindowEvent{WindowEventKind::CloseRequested, {}, {}});
    return prevent ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    std::string label = w->label;
    if (impl->handlers.on_window_event)
      impl->handlers.on_window_event(label, WindowEvent{WindowEventKind::Destroyed, {}, {}});
    auto it = impl->windows.find(label);
    if (it != impl->windows.end()) {
      auto owned = std::move(it->second);
      impl->windows.erase(it);
      // The Win is freed after GTK has finished with this signal.
      g_idle_add([](gpointer p) -> gboolean { delete static_cast<Win*>(p); return G_SOURCE_REMOVE; }, owned.release());
    }
    if (impl->windows.empty() && !impl->quitting) {
      impl->quitting = true;
      gtk_main_quit();
    }
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    int width, height, x, y;
    gtk_window_get_size(w->window, &width, &height);
    gtk_window_get_position(w->window, &x, &y);
    double s = w->impl->scale(*w);
    auto& h = w->impl->handlers;
    if (width != w->last_w || height != w->last_h) {
      w->last_w = width;
      w->last_h = height;
      if (h.on_window_event)
        h.on_window_event(w->label, WindowEvent{WindowEventKind::Resized,
                                                {static_cast<std::uint32_t>(std::lround(width * s)),
                                                 static_cast<std::uint32_t>(std::lround(height * s))},
                                                {}});
    }
    if (x != w->last_x || y != w->last_y) {
      w->last_x = x;
      w->last_y = y;
      if (h.on_window_event)
        h.on_window_event(w->label, WindowEvent{WindowEventKind::Moved,
                                                {},
                                                {static_cast<std::int32_t>(std::lround(x * s)),
                                                 static_cast<std::int32_t>(std::lround(y * s))}});
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->impl->handlers.on_window_event)
      w->impl->handlers.on_window_event(w->label, WindowEvent{WindowEventKind::Focused, {}, {}});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->impl->handlers.on_window_event)
      w->impl->handlers.on_window_event(w->label, WindowEvent{WindowEventKind::Blurred, {}, {}});
    return FALSE;
  }

  // alert and confirm of a page, as GTK message dialogs over its window.
  // The page's web process ended (a crash, the memory limit, or terminate_web_process): without
  // this the window keeps its last picture and ignores every click.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Win*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended";
    const char* uri = webkit_web_view_get_uri(view);
    std::string page = uri ? uri : std::string(kAssetOrigin) + "/";
    if (w->web_process.on_end() == WebProcessWatch::Action::Reload) {
      log::warnf(kShellTarget, "[Shell] The web process of window {} {}; reloading the page", w->label, why);
      webkit_web_view_load_uri(view, without_fragment(page).c_str());
      return;
    }
    log::errorf(kShellTarget, "[Shell] The web process of window {} {} again within a minute; showing the failure screen",
                w->label, why);
    webkit_web_view_load_uri(view, failure_screen_uri(page).c_str());
  }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!w->impl->native_dialogs) return FALSE;
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(w->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(w->window));
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return TRUE;
  }

  // The folder for the tray's icon files: made by us, owned by us, closed to others, checked
  // before use (a folder someone else prepared is never written into). Old files are removed.
  Result<std::filesystem::path> icon_folder() {
    if (!icon_dir.empty()) return icon_dir;
    std::filesystem::path base;
    if (const char* run = g_getenv("XDG_RUNTIME_DIR"); run && *run == '/') base = run;
    else base = g_get_user_cache_dir();
    std::filesystem::path dir = base / "vantreel-tray";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error("cannot make the tray icon folder");
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
      return make_error("the tray icon folder is not ours alone");
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".png") std::filesystem::remove(e.path(), ec);
    icon_dir = dir;
    return icon_dir;
  }

  // Tray.
  GtkWidget* build_menu(Tray& t, const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (auto& item : items) {
      GtkWidget* mi = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.separator) {
        gtk_widget_set_sensitive(mi, item.enabled);
        g_object_set_data_full(G_OBJECT(mi), "vantreel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer data) {
                           auto* tray = static_cast<Tray*>(data);
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "vantreel-id"));
                           if (tray->impl->handlers.on_tray_menu_event) tray->impl->handlers.on_tray_menu_event(id);
                         }),
                         &t);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  static GdkPixbuf* pixbuf_of(const Image& img) {
    auto* copy = new std::vector<std::uint8_t>(img.rgba);
    return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                    static_cast<int>(img.height), static_cast<int>(img.width * 4),
                                    [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                    copy);
  }

  Result<void> apply_icon(Tray& t, const std::optional<Image>& icon) {
    if (!icon) return {};
    GdkPixbuf* pb = pixbuf_of(*icon);
    if (t.status) gtk_status_icon_set_from_pixbuf(t.status, pb);
#ifdef VANTREEL_HAVE_APPINDICATOR
    if (t.indicator) {
      // AppIndicator takes icons from files: a private, owner-only folder holds them, and each
      // new picture replaces the file of the one before.
      auto dir = icon_folder();
      if (!dir) {
        g_object_unref(pb);
        return Error{dir.error()};
      }
      std::string previous = fmt::format("{}-{}.png", t.id, t.icon_serial);
      std::string name = fmt::format("{}-{}", t.id, ++t.icon_serial);
      auto file = *dir / (name + ".png");
      GError* err = nullptr;
      if (gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr)) {
        app_indicator_set_icon_theme_path(t.indicator, dir->c_str());
        app_indicator_set_icon_full(t.indicator, name.c_str(), "Vantreel");
        std::error_code ec;
        std::filesystem::remove(*dir / previous, ec);
      } else if (err) {
        g_error_free(err);
      }
    }
#endif
    g_object_unref(pb);
    return {};
  }
};

bool GtkShell::init() { return gtk_init_check(nullptr, nullptr); }

GtkShell::GtkShell(AssetResolver assets) : impl_(std::make_unique<Impl>()) {
  impl_->assets = std::move(assets);
  impl_->context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(impl_->context, std::string(kAssetScheme).c_str(), &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kAssetScheme).c_str());
  g_unix_signal_add(SIGTERM, [](gpointer p) -> gboolean { static_cast<GtkShell*>(p)->exit(0); return G_SOURCE_CONTINUE; }, this);
  g_unix_signal_add(SIGINT, [](gpointer p) -> gboolean { static_cast<GtkShell*>(p)->exit(0); return G_SOURCE_CONTINUE; }, this);
}

GtkShell::~GtkShell() {
  for (auto& [id, t] : impl_->trays) {
    if (t->status) g_object_unref(t->status);
#ifdef VANTREEL_HAVE_APPINDICATOR
    if (t->indicator) g_object_unref(t->indicator);
#endif
  }
}

void GtkShell::set_handlers(ShellHandlers handlers) { impl_->handlers = std::move(handlers); }

Result<void> GtkShell::create_window(const WindowConfig& c) {
  if (impl_->find(c.label)) return make_error(fmt::format("a window labelled {} already exists", c.label));
  auto w = std::make_unique<Impl::Win>();
  w->impl = impl_.get();
  w->label = c.label;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, c.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(c.width), static_cast<int>(c.height));
  if (c.min_width || c.min_height) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(c.min_width);
    g.min_height = static_cast<int>(c.min_height);
    gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, c.decorations);
  gtk_window_set_resizable(w->window, c.resizable);
  gtk_window_set_deletable(w->window, c.closable);
  gtk_window_set_focus_on_map(w->window, c.focus);
  if (c.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::vantreel", G_CALLBACK(&Impl::on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler(ucm, "vantreel");
  // The window's label, then the script API, before any script of the page.
  std::string source = "window.__VANTREEL_WINDOW_LABEL__=" +
                       nlohmann::json(utf8::to_valid(c.label)).dump() + ";\n" + std::string(kScriptApi);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  if (!c.init_script.empty()) {
    WebKitUserScript* init = webkit_user_script_new(c.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, init);
    webkit_user_script_unref(init);
  }
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                                         ucm, nullptr));
  g_object_unref(ucm);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), w.get());
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), TRUE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(&Impl::on_configure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&Impl::on_window_state), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), w.get());
  gtk_widget_show(GTK_WIDGET(w->view));
  std::string url = c.url;
  if (url.find("://") == std::string::npos) url = std::string(kAssetOrigin) + "/" + url;
  webkit_web_view_load_uri(w->view, url.c_str());
  gtk_widget_realize(GTK_WIDGET(w->window));
  if (c.visible) gtk_widget_show(GTK_WIDGET(w->window));
  impl_->windows.emplace(c.label, std::move(w));
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (auto& [k, v] : impl_->windows) out.push_back(k);
  return out;
}

#define GTK_WINDOW_OP(name, body)                         \
  Result<void> GtkShell::name(std::string_view label) {  \
    auto* w = impl_->find(label);                        \
    if (!w) return no_window(label);                     \
    body;                                                \
    return {};                                           \
  }

GTK_WINDOW_OP(show, gtk_widget_show(GTK_WIDGET(w->window)))
GTK_WINDOW_OP(hide, gtk_widget_hide(GTK_WIDGET(w->window)))
GTK_WINDOW_OP(set_focus, gtk_window_present(w->window))
GTK_WINDOW_OP(minimize, gtk_window_iconify(w->window))
GTK_WINDOW_OP(unminimize, gtk_window_deiconify(w->window))
GTK_WINDOW_OP(maximize, gtk_window_maximize(w->window))
GTK_WINDOW_OP(unmaximize, gtk_window_unmaximize(w->window))
GTK_WINDOW_OP(destroy, gtk_widget_destroy(GTK_WIDGET(w->window)))
#undef GTK_WINDOW_OP

Result<void> GtkShell::close(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_close(w->window);  // goes through delete-event, so the close handler decides
  return {};
}

Result<void> GtkShell::end_web_process(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  webkit_web_view_terminate_web_process(w->view);
  return {};
}

Result<std::string> GtkShell::page_uri(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  const char* uri = webkit_web_view_get_uri(w->view);
  return std::string(uri ? uri : "");
}

Result<void> GtkShell::center(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return make_error("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width, height;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_move(w->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

Result<void> GtkShell::start_dragging(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error("no pointer");
  int x, y;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w->window, 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<bool> GtkShell::is_visible(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}
Result<bool> GtkShell::is_maximized(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  return static_cast<bool>(gtk_window_is_maximized(w->window));
}
Result<bool> GtkShell::is_minimized(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  return w->minimized;
}
Result<Size> GtkShell::inner_size(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  int width, height;
  gtk_window_get_size(w->window, &width, &height);
  double s = impl_->scale(*w);
  return Size{static_cast<std::uint32_t>(std::lround(width * s)), static_cast<std::uint32_t>(std::lround(height * s))};
}
Result<Position> GtkShell::outer_position(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  int x, y;
  gtk_window_get_position(w->window, &x, &y);
  double s = impl_->scale(*w);
  return Position{static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
}
Result<void> GtkShell::set_inner_size(std::string_view label, Size size) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  double s = impl_->scale(*w);
  gtk_window_resize(w->window, std::max(1, static_cast<int>(std::lround(size.width / s))),
                    std::max(1, static_cast<int>(std::lround(size.height / s))));
  return {};
}
Result<void> GtkShell::set_logical_size(std::string_view label, double width, double height) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_resize(w->window, std::max(1, static_cast<int>(std::lround(width))),
                    std::max(1, static_cast<int>(std::lround(height))));
  return {};
}
Result<void> GtkShell::set_outer_position(std::string_view label, Position pos) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  double s = impl_->scale(*w);
  gtk_window_move(w->window, static_cast<int>(std::lround(pos.x / s)), static_cast<int>(std::lround(pos.y / s)));
  return {};
}
Result<void> GtkShell::set_shadow(std::string_view label, bool) {
  // An undecorated GTK window draws no shadow of its own; nothing to change.
  if (!impl_->find(label)) return no_window(label);
  return {};
}
Result<double> GtkShell::scale_factor(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  return impl_->scale(*w);
}

Result<WindowFacts> GtkShell::window_facts(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  WindowFacts f;
  const char* title = gtk_window_get_title(w->window);
  f.title = title ? title : "";
  double s = impl_->scale(*w);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gw) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    f.inner_position = {static_cast<std::int32_t>(std::lround(ox * s)), static_cast<std::int32_t>(std::lround(oy * s))};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    f.outer_size = {static_cast<std::uint32_t>(std::lround(frame.width * s)),
                    static_cast<std::uint32_t>(std::lround(frame.height * s))};
    auto state = gdk_window_get_state(gw);
    f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  f.focused = gtk_window_is_active(w->window);
  f.decorated = gtk_window_get_decorated(w->window);
  f.resizable = gtk_window_get_resizable(w->window);
  f.maximizable = f.resizable;
  f.minimizable = true;
  f.closable = gtk_window_get_deletable(w->window);
  f.enabled = gtk_widget_get_sensitive(GTK_WIDGET(w->window));
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  bool dark_name = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  f.theme = dark || dark_name ? "dark" : "light";
  return f;
}

std::vector<Monitor> GtkShell::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon{model ? model : fmt::format("monitor-{}", i),
                {geo.x * s, geo.y * s},
                {static_cast<std::uint32_t>(geo.width * s), static_cast<std::uint32_t>(geo.height * s)},
                {work.x * s, work.y * s},
                {static_cast<std::uint32_t>(work.width * s), static_cast<std::uint32_t>(work.height * s)},
                static_cast<double>(s)};
    if (m == primary) out.insert(out.begin(), std::move(mon));
    else out.push_back(std::move(mon));
  }
  return out;
}

Result<Position> GtkShell::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Position{x, y};
}

Result<void> GtkShell::toggle_devtools(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  return {};
}

void GtkShell::eval_script(std::string_view label, std::string script) {
  auto* w = impl_->find(label);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Result<void> GtkShell::create_tray(const TrayConfig& config) {
  if (impl_->trays.count(config.id)) return make_error(fmt::format("tray {} already exists", config.id));
  auto t = std::make_unique<Impl::Tray>();
  t->impl = impl_.get();
  t->id = config.id;
  t->menu = impl_->build_menu(*t, config.menu);
  g_object_ref_sink(t->menu);
#ifdef VANTREEL_HAVE_APPINDICATOR
  t->indicator = app_indicator_new(config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!t->indicator) return make_error("the tray icon could not be created");
  app_indicator_set_title(t->indicator, config.tooltip.c_str());
  app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
  app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
#else
  t->status = gtk_status_icon_new();
  if (!t->status) return make_error("the tray icon could not be created");
  gtk_status_icon_set_tooltip_text(t->status, config.tooltip.c_str());
  gtk_status_icon_set_title(t->status, config.tooltip.c_str());
  g_signal_connect(t->status, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     auto* tray = static_cast<Impl::Tray*>(data);
                     if (tray->impl->handlers.on_tray_icon_event)
                       tray->impl->handlers.on_tray_icon_event(
                           tray->id, TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
                   }),
                   t.get());
  g_signal_connect(t->status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* tray = static_cast<Impl::Tray*>(data);
                     gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), nullptr);
                   }),
                   t.get());
  gtk_status_icon_set_visible(t->status, TRUE);
#endif
  (void)impl_->apply_icon(*t, config.icon);
  impl_->trays.emplace(config.id, std::move(t));
  return {};
}

bool GtkShell::has_tray(std::string_view id) const { return impl_->trays.find(id) != impl_->trays.end(); }

Result<void> GtkShell::set_tray_menu(std::string_view id, const std::vector<MenuItem>& menu) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return make_error("tray not found");
  auto& t = *it->second;
  GtkWidget* old = t.menu;
  t.menu = impl_->build_menu(t, menu);
  g_object_ref_sink(t.menu);
#ifdef VANTREEL_HAVE_APPINDICATOR
  if (t.indicator) app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
#endif
  if (old) g_object_unref(old);
  return {};
}

Result<void> GtkShell::set_tray_icon(std::string_view id, const std::optional<Image>& icon) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return make_error("tray not found");
  return impl_->apply_icon(*it->second, icon);
}

Result<void> GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return make_error("tray not found");
  std::string t(tooltip);
  if (it->second->status) gtk_status_icon_set_tooltip_text(it->second->status, t.c_str());
#ifdef VANTREEL_HAVE_APPINDICATOR
  if (it->second->indicator) app_indicator_set_title(it->second->indicator, t.c_str());
#endif
  return {};
}

Result<std::string> GtkShell::clipboard_read_text() {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(cb);
  if (!text) return std::string();
  std::string out = text;
  g_free(text);
  return out;
}

Result<void> GtkShell::clipboard_write_text(std::string_view text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
  return {};
}

Result<std::vector<std::filesystem::path>> GtkShell::open_dialog(const FileDialogOptions& o) {
  GtkWindow* parent = nullptr;
  if (auto* w = impl_->find("main")) parent = w->window;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      o.title.c_str(), parent, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), o.multiple);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns match case-sensitively: offer the lower- and upper-case spelling.
      std::string lower = ext, upper = ext;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the chooser takes it
  }
  if (!o.default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(o.default_path, ec))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), o.default_path.c_str());
    else
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), o.default_path.c_str());
  }
  std::vector<std::filesystem::path> out;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      out.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return out;
}

Result<void> GtkShell::open_with_system(std::string_view path_or_url) {
  std::string target(path_or_url);
  std::string uri = target;
  if (target.find(':') == std::string::npos || target.front() == '/') {
    GError* err = nullptr;
    gchar* u = g_filename_to_uri(target.c_str(), nullptr, &err);
    if (!u) {
      std::string msg = err ? err->message : "invalid path";
      if (err) g_error_free(err);
      return make_error(msg);
    }
    uri = u;
    g_free(u);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return make_error(msg);
  }
  return {};
}

Result<void> GtkShell::attach_service(std::string_view name) {
  // The page scripts of the services are part of the script API injected into each page; the
  // dialog service also answers the pages' alert and confirm.
  if (name == "dialog") impl_->native_dialogs = true;
  return {};
}

std::optional<std::filesystem::path> GtkShell::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

void GtkShell::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

int GtkShell::run() {
  gtk_main();
  if (impl_->handlers.on_exit) impl_->handlers.on_exit();
  return impl_->exit_code;
}

void GtkShell::exit(int code) {
  if (impl_->quitting) return;
  impl_->exit_code = code;
  impl_->quitting = true;
  gtk_main_quit();
}

void GtkShell::set_default_icon(const Image& icon) {
  GdkPixbuf* pb = Impl::pixbuf_of(icon);
  gtk_window_set_default_icon(pb);
  g_object_unref(pb);
}

void GtkShell::snapshot(std::string_view label, std::filesystem::path png, std::function<void(Result<void>)> done) {
  auto* w = impl_->find(label);
  if (!w) {
    done(no_window(label));
    return;
  }
  struct Job {
    std::filesystem::path png;
    std::function<void(Result<void>)> done;
  };
  auto* job = new Job{std::move(png), std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Job> j(static_cast<Job*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!surface) {
          std::string msg = err ? err->message : "snapshot failed";
          if (err) g_error_free(err);
          j->done(make_error(msg));
          return;
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, j->png.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) j->done(make_error(cairo_status_to_string(st)));
        else j->done({});
      },
      job);
}

}  // namespace vantreel::shell
