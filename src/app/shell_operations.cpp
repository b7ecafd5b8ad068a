#include "app/shell_operations.hpp"

#include "app/png_image.hpp"
#include "ipc/args.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/user_folders.hpp"
#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

namespace vantreel::app {

using nlohmann::json;

// ---- page registry ----

std::uint64_t PageRegistry::listen(const std::string& label, const std::string& event) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  listeners_[label][event].insert(id);
  return id;
}

bool PageRegistry::unlisten(const std::string& label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto w = listeners_.find(label);
  if (w == listeners_.end()) return false;
  auto e = w->second.find(event);
  if (e == w->second.end() || !e->second.erase(id)) return false;
  if (e->second.empty()) w->second.erase(e);
  return true;
}

bool PageRegistry::listens(const std::string& label, std::string_view event) const {
  std::lock_guard lock(mu_);
  auto w = listeners_.find(label);
  return w != listeners_.end() && w->second.find(event) != w->second.end();
}

std::uint64_t PageRegistry::add_image(shell::Image image) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  images_.emplace(id, std::move(image));
  return id;
}

std::optional<shell::Image> PageRegistry::image(std::uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = images_.find(rid);
  if (it == images_.end()) return std::nullopt;
  return it->second;
}

bool PageRegistry::close(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  return images_.erase(rid) > 0;
}

void PageRegistry::forget_window(const std::string& label) {
  std::lock_guard lock(mu_);
  listeners_.erase(label);
}

std::string not_built_text(std::string_view op) {
  return fmt::format("operation {} is not built on this platform", op);
}

bool is_blocking_operation(std::string_view op) { return op == "plugin:image|from_path"; }

namespace {

constexpr std::size_t kMaxImageBytes = 64u * 1024 * 1024;
constexpr std::uint32_t kMaxImageSide = 16384;
constexpr double kMaxWindowSide = 100000;
constexpr std::size_t kMaxEventName = 256;

// ---- argument reading ----

struct Op {
  BridgeHost& host;
  std::string_view name;
  const json& args;
  const std::string& caller;

  shell::Shell& sh() const { return host.shell(); }

  const json* find(std::string_view key) const {
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  }
  Error missing(std::string_view key) const {
    return make_error(fmt::format("command {} missing required key {}", name, key));
  }
  Error wrong(std::string_view key, std::string_view expected) const {
    return make_error(ipc::invalid_args(key, name, fmt::format("expected {}", expected)));
  }

  Result<std::string> text(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong(key, "a string");
    return v->get<std::string>();
  }
  Result<std::optional<std::string>> opt_text(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return wrong(key, "a string");
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<bool> flag(std::string_view key, bool fallback) const {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) return wrong(key, "a boolean");
    return v->get<bool>();
  }
  Result<double> number(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_number()) return wrong(key, "a number");
    double d = v->get<double>();
    if (!std::isfinite(d)) return wrong(key, "a finite number");
    return d;
  }
  Result<std::uint64_t> id(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
      return wrong(key, "a non-negative integer");
    return v->get<std::uint64_t>();
  }
  Result<std::vector<std::string>> text_list(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_array()) return wrong(key, "a list of strings");
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) return wrong(key, "a list of strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_array()) return wrong(key, "a list of bytes");
    if (v->size() > kMaxImageBytes) return wrong(key, "at most 64 MiB");
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
      if (!e.is_number_unsigned() && !e.is_number_integer()) return wrong(key, "a list of bytes");
      auto b = e.get<std::int64_t>();
      if (b < 0 || b > 255) return wrong(key, "a list of bytes");
      out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
  }
  // The window the operation acts on: "label", or the caller's own window.
  Result<std::string> label() const {
    auto l = opt_text("label");
    if (!l) return Error{l.error()};
    return l->value_or(caller);
  }
  Result<std::string> event_name() const {
    auto e = text("event");
    if (!e) return e;
    bool ok = !e->empty() && e->size() <= kMaxEventName;
    for (char c : *e)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) ok = false;
    if (!ok) return wrong("event", "an event name of letters, digits, '-', '/', ':' and '_'");
    return e;
  }
};

std::string valid(std::string_view s) { return utf8::is_valid(s) ? std::string(s) : utf8::to_valid(s); }
std::string valid_path(const std::filesystem::path& p) { return valid(platform::path_text(p)); }

json position_json(shell::Position p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(shell::Size s) { return {{"width", s.width}, {"height", s.height}}; }
json monitor_json(const shell::Monitor& m) {
  return {{"name", valid(m.name)},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

template <class T, class F>
Result<json> map(const Result<T>& r, F f) {
  if (!r) return Error{r.error()};
  return json(f(*r));
}
Result<json> done(const Result<void>& r) {
  if (!r) return Error{r.error()};
  return json(nullptr);
}

bool contains(const shell::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
         y < m.position.y + static_cast<double>(m.size.height);
}
json monitor_at(const std::vector<shell::Monitor>& monitors, double x, double y) {
  for (const auto& m : monitors)
    if (contains(m, x, y)) return monitor_json(m);
  return nullptr;
}

using Handler = std::function<Result<json>(const Op&)>;
using Table = std::unordered_map<std::string_view, Handler>;

// Acts on the window the call names.
template <class F>
Handler on_window(F f) {
  return [f](const Op& op) -> Result<json> {
    auto label = op.label();
    if (!label) return Error{label.error()};
    return f(op, *label);
  };
}
template <class F>
Handler fact(F f) {
  return on_window([f](const Op& op, const std::string& l) { return map(op.sh().window_facts(l), f); });
}

// ---- windows ----

void add_window_operations(Table& t) {
  using shell::WindowFacts;
  t["plugin:window|get_all_windows"] = [](const Op& op) -> Result<json> {
    json out = json::array();
    for (auto& l : op.sh().window_labels()) out.push_back(valid(l));
    return out;
  };
  t["plugin:window|scale_factor"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().scale_factor(l), [](double f) { return f; });
  });
  t["plugin:window|inner_position"] = fact([](const WindowFacts& f) { return position_json(f.inner_position); });
  t["plugin:window|outer_position"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().outer_position(l), position_json);
  });
  t["plugin:window|inner_size"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().inner_size(l), size_json);
  });
  t["plugin:window|outer_size"] = fact([](const WindowFacts& f) { return size_json(f.outer_size); });
  t["plugin:window|is_fullscreen"] = fact([](const WindowFacts& f) { return f.fullscreen; });
  t["plugin:window|is_minimized"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().is_minimized(l), [](bool b) { return b; });
  });
  t["plugin:window|is_maximized"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().is_maximized(l), [](bool b) { return b; });
  });
  t["plugin:window|is_visible"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().is_visible(l), [](bool b) { return b; });
  });
  t["plugin:window|is_focused"] = fact([](const WindowFacts& f) { return f.focused; });
  t["plugin:window|is_decorated"] = fact([](const WindowFacts& f) { return f.decorated; });
  t["plugin:window|is_resizable"] = fact([](const WindowFacts& f) { return f.resizable; });
  t["plugin:window|is_maximizable"] = fact([](const WindowFacts& f) { return f.maximizable; });
  t["plugin:window|is_minimizable"] = fact([](const WindowFacts& f) { return f.minimizable; });
  t["plugin:window|is_closable"] = fact([](const WindowFacts& f) { return f.closable; });
  t["plugin:window|is_enabled"] = fact([](const WindowFacts& f) { return f.enabled; });
  t["plugin:window|is_always_on_top"] = fact([](const WindowFacts& f) { return f.always_on_top; });
  t["plugin:window|title"] = fact([](const WindowFacts& f) { return valid(f.title); });
  t["plugin:window|theme"] = fact([](const WindowFacts& f) { return f.theme; });
  t["plugin:window|current_monitor"] = on_window([](const Op& op, const std::string& l) -> Result<json> {
    auto pos = op.sh().outer_position(l);
    if (!pos) return Error{pos.error()};
    auto size = op.sh().inner_size(l);
    if (!size) return Error{size.error()};
    return monitor_at(op.sh().monitors(), pos->x + size->width / 2.0, pos->y + size->height / 2.0);
  });
  t["plugin:window|primary_monitor"] = [](const Op& op) -> Result<json> {
    auto all = op.sh().monitors();
    if (all.empty()) return json(nullptr);
    return monitor_json(all.front());
  };
  t["plugin:window|monitor_from_point"] = [](const Op& op) -> Result<json> {
    auto x = op.number("x");
    if (!x) return Error{x.error()};
    auto y = op.number("y");
    if (!y) return Error{y.error()};
    return monitor_at(op.sh().monitors(), *x, *y);
  };
  t["plugin:window|available_monitors"] = [](const Op& op) -> Result<json> {
    json out = json::array();
    for (const auto& m : op.sh().monitors()) out.push_back(monitor_json(m));
    return out;
  };
  t["plugin:window|cursor_position"] = [](const Op& op) { return map(op.sh().cursor_position(), position_json); };
  // Android activities and iOS scenes: a Linux window has neither.
  t["plugin:window|activity_name"] = on_window([](const Op&, const std::string&) -> Result<json> { return json(nullptr); });
  t["plugin:window|scene_identifier"] = t["plugin:window|activity_name"];

  auto action = [](Result<void> (shell::Shell::*f)(std::string_view)) {
    return on_window([f](const Op& op, const std::string& l) { return done((op.sh().*f)(l)); });
  };
  t["plugin:window|close"] = action(&shell::Shell::close);
  t["plugin:window|destroy"] = action(&shell::Shell::destroy);
  t["plugin:window|hide"] = action(&shell::Shell::hide);
  t["plugin:window|show"] = action(&shell::Shell::show);
  t["plugin:window|maximize"] = action(&shell::Shell::maximize);
  t["plugin:window|unmaximize"] = action(&shell::Shell::unmaximize);
  t["plugin:window|minimize"] = action(&shell::Shell::minimize);
  t["plugin:window|unminimize"] = action(&shell::Shell::unminimize);
  t["plugin:window|set_focus"] = action(&shell::Shell::set_focus);
  t["plugin:window|start_dragging"] = action(&shell::Shell::start_dragging);
  t["plugin:window|center"] = action(&shell::Shell::center);
  t["plugin:window|internal_toggle_maximize"] = on_window([](const Op& op, const std::string& l) -> Result<json> {
    auto m = op.sh().is_maximized(l);
    if (!m) return Error{m.error()};
    return done(*m ? op.sh().unmaximize(l) : op.sh().maximize(l));
  });
  t["plugin:window|set_size"] = on_window([](const Op& op, const std::string& l) -> Result<json> {
    auto w = op.number("width");
    if (!w) return Error{w.error()};
    auto h = op.number("height");
    if (!h) return Error{h.error()};
    if (*w < 1 || *h < 1 || *w > kMaxWindowSide || *h > kMaxWindowSide)
      return make_error(fmt::format("{} needs a width and height between 1 and {}", op.name, kMaxWindowSide));
    return done(op.sh().set_logical_size(l, *w, *h));
  });
}

// ---- application, events, web views ----

void add_app_operations(Table& t) {
  t["plugin:app|version"] = [](const Op& op) -> Result<json> { return json(std::string(op.host.app_version())); };
  t["plugin:app|name"] = [](const Op& op) -> Result<json> { return json(std::string(op.host.app_name())); };
  t["plugin:app|identifier"] = [](const Op& op) -> Result<json> { return json(std::string(op.host.app_identifier())); };
  // The program is not installed from a package this build knows of.
  t["plugin:app|bundle_type"] = [](const Op&) -> Result<json> { return json(nullptr); };
  t["plugin:app|shell_version"] = [](const Op&) -> Result<json> { return json(std::string(kShellVersion)); };
  t["plugin:app|supports_multiple_windows"] = [](const Op&) -> Result<json> { return json(true); };
  // Application-level events (a back button, a reopened dock icon) never occur on Linux; the
  // listener is kept so that it can be removed again.
  t["plugin:app|register_listener"] = [](const Op& op) -> Result<json> {
    auto e = op.event_name();
    if (!e) return Error{e.error()};
    return json(op.host.pages().listen(op.caller, "app:" + *e));
  };
  t["plugin:app|remove_listener"] = [](const Op& op) -> Result<json> {
    auto e = op.event_name();
    if (!e) return Error{e.error()};
    auto id = op.id("id");
    if (!id) return Error{id.error()};
    if (!op.host.pages().unlisten(op.caller, "app:" + *e, *id)) return make_error("no such listener");
    return json(nullptr);
  };

  t["plugin:event|listen"] = [](const Op& op) -> Result<json> {
    auto e = op.event_name();
    if (!e) return Error{e.error()};
    return json(op.host.pages().listen(op.caller, *e));
  };
  t["plugin:event|unlisten"] = [](const Op& op) -> Result<json> {
    auto e = op.event_name();
    if (!e) return Error{e.error()};
    auto id = op.id("eventId");
    if (!id) return Error{id.error()};
    op.host.pages().unlisten(op.caller, *e, *id);  // a second unlisten is harmless
    return json(nullptr);
  };
  auto emit = [](const Op& op, const std::optional<std::string>& target) -> Result<json> {
    auto e = op.event_name();
    if (!e) return Error{e.error()};
    if (target && !op.sh().has_window(*target)) return make_error(fmt::format("window not found: {}", valid(*target)));
    auto it = op.args.find("payload");
    std::string payload = it == op.args.end() ? "null" : it->dump(-1, ' ', false, json::error_handler_t::replace);
    op.host.emit_to_pages(target, *e, std::move(payload));
    return json(nullptr);
  };
  t["plugin:event|emit"] = [emit](const Op& op) { return emit(op, std::nullopt); };
  t["plugin:event|emit_to"] = [emit](const Op& op) -> Result<json> {
    auto target = op.text("target");
    if (!target) return Error{target.error()};
    return emit(op, *target);
  };

  // Each window holds one web view that fills it.
  t["plugin:webview|get_all_webviews"] = [](const Op& op) -> Result<json> {
    json out = json::array();
    for (auto& l : op.sh().window_labels()) out.push_back({{"label", valid(l)}, {"windowLabel", valid(l)}});
    return out;
  };
  t["plugin:webview|webview_position"] = on_window([](const Op& op, const std::string& l) -> Result<json> {
    if (!op.sh().has_window(l)) return make_error(fmt::format("window not found: {}", valid(l)));
    return position_json({});
  });
  t["plugin:webview|webview_size"] = on_window([](const Op& op, const std::string& l) {
    return map(op.sh().inner_size(l), size_json);
  });
  t["plugin:webview|internal_toggle_devtools"] = on_window([](const Op& op, const std::string& l) {
    return done(op.sh().toggle_devtools(l));
  });
}

// ---- paths ----

std::string path_text(std::filesystem::path p) {
  std::string s = platform::path_text(p.lexically_normal());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return valid(s.empty() ? "." : s);
}

template <class F>
Handler on_path(F f) {
  return [f](const Op& op) -> Result<json> {
    auto p = op.text("path");
    if (!p) return Error{p.error()};
    return f(op, platform::path_from_text(*p));
  };
}

Result<std::filesystem::path> base_folder(const Op& op, std::string_view kind) {
  auto in = [&](std::string_view base) -> Result<std::filesystem::path> {
    auto dir = platform::user_folder(base);
    if (!dir) return make_error(fmt::format("the folder {} is unknown on this machine", kind));
    return *dir / std::string(op.host.app_identifier());
  };
  if (kind == "appConfig") return in("config");
  if (kind == "appData" || kind == "appLocalData") return in("data");
  if (kind == "appCache") return in("cache");
  if (kind == "appLog") {
    auto dir = platform::app_log_dir(op.host.app_identifier());
    if (!dir) return Error{dir.error()};
    return *dir;
  }
  if (kind == "resource") {
    auto dir = op.sh().resource_dir();
    if (!dir) return make_error("the folder resource is unknown on this machine");
    return *dir;
  }
  auto dir = platform::user_folder(kind);
  if (!dir) return make_error(fmt::format("the folder {} is unknown on this machine", kind));
  return *dir;
}

void add_path_operations(Table& t) {
  t["plugin:path|resolve_directory"] = [](const Op& op) -> Result<json> {
    auto kind = op.text("directory");
    if (!kind) return Error{kind.error()};
    auto dir = base_folder(op, *kind);
    if (!dir) return Error{dir.error()};
    auto rest = op.opt_text("path");
    if (!rest) return Error{rest.error()};
    if (*rest) {
      std::filesystem::path sub = platform::path_from_text(**rest);
      if (sub.is_absolute()) return make_error("path must be relative to the folder");
      *dir /= sub;
    }
    return json(path_text(*dir));
  };
  t["plugin:path|resolve"] = [](const Op& op) -> Result<json> {
    auto parts = op.text_list("paths");
    if (!parts) return Error{parts.error()};
    std::error_code ec;
    std::filesystem::path out = std::filesystem::current_path(ec);
    if (ec) out = "/";
    for (auto& p : *parts)
      if (!p.empty()) out /= platform::path_from_text(p);  // an absolute part starts over
    return json(path_text(out));
  };
  t["plugin:path|join"] = [](const Op& op) -> Result<json> {
    auto parts = op.text_list("paths");
    if (!parts) return Error{parts.error()};
    std::string joined;
    for (auto& p : *parts) {
      if (p.empty()) continue;
      if (!joined.empty()) joined += '/';
      joined += p;
    }
    return json(path_text(platform::path_from_text(joined)));
  };
  t["plugin:path|normalize"] = on_path([](const Op&, const std::filesystem::path& p) -> Result<json> {
    return json(path_text(p));
  });
  t["plugin:path|dirname"] = on_path([](const Op&, const std::filesystem::path& p) -> Result<json> {
    auto n = platform::path_from_text(path_text(p));
    if (n == "/") return json(std::string("/"));
    auto parent = n.parent_path();
    return json(parent.empty() ? std::string(".") : valid_path(parent));
  });
  t["plugin:path|extname"] = on_path([](const Op&, const std::filesystem::path& p) -> Result<json> {
    return json(valid_path(platform::path_from_text(path_text(p)).extension()));
  });
  t["plugin:path|basename"] = on_path([](const Op& op, const std::filesystem::path& p) -> Result<json> {
    auto ext = op.opt_text("ext");
    if (!ext) return Error{ext.error()};
    std::string name = platform::path_text(platform::path_from_text(path_text(p)).filename());
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
      name.resize(name.size() - (*ext)->size());
    return json(valid(name));
  });
  t["plugin:path|is_absolute"] = on_path([](const Op&, const std::filesystem::path& p) -> Result<json> {
    return json(p.is_absolute());
  });
}

// ---- images and resource handles ----

Result<json> keep_image(const Op& op, Result<shell::Image> img) {
  if (!img) return Error{img.error()};
  return json(op.host.pages().add_image(std::move(*img)));
}

void add_image_operations(Table& t) {
  t["plugin:image|new"] = [](const Op& op) -> Result<json> {
    auto rgba = op.bytes("rgba");
    if (!rgba) return Error{rgba.error()};
    auto w = op.id("width");
    if (!w) return Error{w.error()};
    auto h = op.id("height");
    if (!h) return Error{h.error()};
    if (*w == 0 || *h == 0 || *w > kMaxImageSide || *h > kMaxImageSide || rgba->size() != *w * *h * 4)
      return make_error("rgba must hold width x height x 4 bytes");
    return keep_image(op, shell::Image{std::move(*rgba), static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)});
  };
  t["plugin:image|from_bytes"] = [](const Op& op) -> Result<json> {
    auto bytes = op.bytes("bytes");
    if (!bytes) return Error{bytes.error()};
    return keep_image(op, decode_png_rgba(*bytes));
  };
  t["plugin:image|from_path"] = [](const Op& op) -> Result<json> {
    auto path = op.text("path");
    if (!path) return Error{path.error()};
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    if (ec) return make_error(fmt::format("cannot read the picture: {}", ec.message()));
    if (size > kMaxImageBytes) return make_error("the picture is larger than 64 MiB");
    auto text = read_file(*path);
    if (!text) return make_error("cannot read the picture");
    auto* data = reinterpret_cast<const unsigned char*>(text->data());
    return keep_image(op, decode_png_rgba(std::span(data, text->size())));
  };
  auto with_image = [](auto f) {
    return [f](const Op& op) -> Result<json> {
      auto rid = op.id("rid");
      if (!rid) return Error{rid.error()};
      auto img = op.host.pages().image(*rid);
      if (!img) return make_error(fmt::format("no image with the handle {}", *rid));
      return f(*img);
    };
  };
  t["plugin:image|rgba"] = with_image([](const shell::Image& img) -> Result<json> { return json(img.rgba); });
  t["plugin:image|size"] = with_image([](const shell::Image& img) -> Result<json> {
    return size_json({img.width, img.height});
  });
  t["plugin:resources|close"] = [](const Op& op) -> Result<json> {
    auto rid = op.id("rid");
    if (!rid) return Error{rid.error()};
    if (!op.host.pages().close(*rid)) return make_error(fmt::format("no resource with the handle {}", *rid));
    return json(nullptr);
  };
}

// ---- clipboard, dialog, opener ----

bool opens_as_address(std::string_view target) {
  auto starts = [&](std::string_view p) {
    if (target.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(target[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:");
}

// The dialog's file-type list: at most 16 entries of a name and at most 32 extensions each,
// an extension being 1 to 16 letters or digits (without the dot).
Result<std::vector<shell::FileDialogFilter>> dialog_filters(const Op& op) {
  const json* v = op.find("filters");
  std::vector<shell::FileDialogFilter> out;
  if (!v) return out;
  constexpr std::string_view kExpected =
      "a list of at most 16 {name, extensions} entries, each with at most 32 extensions of letters and digits";
  auto is_extension = [](const json& e) {
    if (!e.is_string()) return false;
    const auto& s = e.get_ref<const std::string&>();
    return !s.empty() && s.size() <= 16 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  if (!v->is_array() || v->size() > 16) return op.wrong("filters", kExpected);
  for (const json& f : *v) {
    if (!f.is_object()) return op.wrong("filters", kExpected);
    auto name = f.find("name");
    auto exts = f.find("extensions");
    if (name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array() || exts->size() > 32 ||
        !std::all_of(exts->begin(), exts->end(), is_extension))
      return op.wrong("filters", kExpected);
    shell::FileDialogFilter filter{utf8::to_valid(name->get<std::string>()), {}};
    for (const json& e : *exts) filter.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

void add_service_operations(Table& t) {
  t["plugin:clipboard|read_text"] = [](const Op& op) {
    return map(op.sh().clipboard_read_text(), [](const std::string& s) { return valid(s); });
  };
  t["plugin:dialog|open"] = [](const Op& op) -> Result<json> {
    shell::FileDialogOptions o;
    auto title = op.opt_text("title");
    if (!title) return Error{title.error()};
    o.title = title->value_or("");
    auto dir = op.flag("directory", false);
    if (!dir) return Error{dir.error()};
    auto multiple = op.flag("multiple", false);
    if (!multiple) return Error{multiple.error()};
    o.directory = *dir;
    o.multiple = *multiple;
    auto filters = dialog_filters(op);
    if (!filters) return Error{filters.error()};
    o.filters = std::move(*filters);
    auto start = op.opt_text("defaultPath");
    if (!start) return Error{start.error()};
    o.default_path = start->value_or("");
    auto picked = op.sh().open_dialog(o);
    if (!picked) return Error{picked.error()};
    if (picked->empty()) return json(nullptr);
    if (!o.multiple) return json(valid_path(picked->front()));
    json list = json::array();
    for (auto& p : *picked) list.push_back(valid_path(p));
    return list;
  };
  // Web, mail and phone addresses and local paths; other schemes (file:, javascript:, custom
  // handlers) are refused.
  t["plugin:shell|open"] = [](const Op& op) -> Result<json> {
    auto target = op.text("path");
    if (!target) return Error{target.error()};
    if (target->empty() || (!opens_as_address(*target) && target->front() != '/'))
      return make_error("only http, https, mailto and tel addresses and absolute paths are opened");
    return done(op.sh().open_with_system(*target));
  };
}

const Table& operations() {
  static const Table table = [] {
    Table t;
    add_window_operations(t);
    add_app_operations(t);
    add_path_operations(t);
    add_image_operations(t);
    add_service_operations(t);
    return t;
  }();
  return table;
}

}  // namespace

Result<nlohmann::json> run_shell_operation(BridgeHost& host, std::string_view op, const nlohmann::json& args,
                                           const std::string& caller) {
  if (!args.is_object()) return make_error(ipc::invalid_args("args", op, "expected an object of named arguments"));
  auto it = operations().find(op);
  if (it == operations().end()) return make_error(not_built_text(op));
  return it->second(Op{host, op, args, caller});
}

}  // namespace vantreel::app
