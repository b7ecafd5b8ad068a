#include "app/bridge.hpp"

#include "app/application.hpp"
#include "app/capability.hpp"
#include "app/context.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantreel::app {

namespace {
std::string quote(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

// Runs one granted shell operation on the event-loop thread.
Result<std::string> run_shell_operation(Application& app, std::string_view op, const nlohmann::json& args,
                                        const std::string& caller) {
  auto& sh = app.shell();
  std::string label = caller;
  if (args.is_object())
    if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  auto done = [](const Result<void>& r) -> Result<std::string> {
    if (!r) return Error{r.error()};
    return std::string("null");
  };
  auto boolean = [](const Result<bool>& r) -> Result<std::string> {
    if (!r) return Error{r.error()};
    return std::string(*r ? "true" : "false");
  };
  std::string_view name = op.substr(op.find('|') + 1);
  std::string_view area = op.substr(7, op.find('|') - 7);
  if (area == "window") {
    if (name == "minimize") return done(sh.minimize(label));
    if (name == "maximize") return done(sh.maximize(label));
    if (name == "unmaximize") return done(sh.unmaximize(label));
    if (name == "unminimize") return done(sh.unminimize(label));
    if (name == "internal_toggle_maximize") {
      auto m = sh.is_maximized(label);
      return done(m && *m ? sh.unmaximize(label) : sh.maximize(label));
    }
    if (name == "show") return done(sh.show(label));
    if (name == "hide") return done(sh.hide(label));
    if (name == "close") return done(sh.close(label));
    if (name == "destroy") return done(sh.destroy(label));
    if (name == "set_focus") return done(sh.set_focus(label));
    if (name == "center") return done(sh.center(label));
    if (name == "start_dragging") return done(sh.start_dragging(label));
    if (name == "set_size") {
      double w = args.value("width", 0.0), h = args.value("height", 0.0);
      if (w <= 0 || h <= 0) return make_error("set_size needs a positive width and height");
      return done(sh.set_logical_size(label, w, h));
    }
    if (name == "is_maximized") return boolean(sh.is_maximized(label));
    if (name == "is_minimized") return boolean(sh.is_minimized(label));
    if (name == "is_visible") return boolean(sh.is_visible(label));
    if (name == "scale_factor") {
      auto f = sh.scale_factor(label);
      if (!f) return Error{f.error()};
      return nlohmann::json(*f).dump();
    }
    if (name == "inner_size") {
      auto s = sh.inner_size(label);
      if (!s) return Error{s.error()};
      return fmt::format("{{\"width\":{},\"height\":{}}}", s->width, s->height);
    }
    if (name == "outer_position") {
      auto p = sh.outer_position(label);
      if (!p) return Error{p.error()};
      return fmt::format("{{\"x\":{},\"y\":{}}}", p->x, p->y);
    }
    if (name == "get_all_windows") return nlohmann::json(sh.window_labels()).dump();
  } else if (area == "app") {
    if (name == "version") return quote(app.context().version);
    if (name == "name") return quote(app.context().product_name);
    if (name == "identifier") return quote(app.context().identifier);
  } else if (area == "clipboard" && name == "read_text") {
    auto t = sh.clipboard_read_text();
    if (!t) return Error{t.error()};
    return quote(*t);
  } else if (area == "dialog" && name == "open") {
    shell::FileDialogOptions o;
    if (args.is_object()) {
      o.title = args.value("title", std::string());
      o.directory = args.value("directory", false);
      o.multiple = args.value("multiple", false);
    }
    auto r = sh.open_dialog(o);
    if (!r) return Error{r.error()};
    if (r->empty()) return std::string("null");
    if (!o.multiple) return quote(r->front().string());
    nlohmann::json list = nlohmann::json::array();
    for (auto& p : *r) list.push_back(p.string());
    return list.dump();
  } else if (area == "shell" && name == "open") {
    std::string target = args.is_object() ? args.value("path", std::string()) : std::string();
    if (target.empty()) return make_error("open needs a path");
    return done(sh.open_with_system(target));
  }
  return make_error(fmt::format("operation {} is not available in this build", op));
}
}  // namespace

void handle_bridge_request(Application& app, const shell::BridgeCall& call, BridgeAnswer answer) {
  auto req = nlohmann::json::parse(call.request_json, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return;  // nothing to answer to
  auto id_it = req.find("id");
  auto cmd_it = req.find("cmd");
  if (id_it == req.end() || !id_it->is_number_integer()) return;
  std::string id = id_it->dump();
  if (cmd_it == req.end() || !cmd_it->is_string()) {
    answer(id, false, quote("invalid request"));
    return;
  }
  std::string cmd = cmd_it->get<std::string>();
  nlohmann::json args = req.contains("args") ? req["args"] : nlohmann::json::object();

  if (is_shell_operation(cmd)) {
    if (auto ok = check_shell_operation(cmd, call.window_label, call.local_origin); !ok) {
      answer(id, false, quote(ok.error()));
      return;
    }
    auto r = run_shell_operation(app, cmd, args, call.window_label);
    if (r) answer(id, true, std::move(*r));
    else answer(id, false, quote(r.error()));
    return;
  }

  // Program commands need no grant, but only the embedded front end reaches them.
  if (!call.local_origin) {
    answer(id, false, quote(fmt::format("Command {} not allowed by ACL", cmd)));
    return;
  }
  ipc::Invocation inv;
  inv.name = cmd;
  inv.payload = std::move(args);
  inv.resolve = [answer, id](std::string json) { answer(id, true, std::move(json)); };
  inv.reject = [answer, id](std::string json) { answer(id, false, std::move(json)); };
  app.dispatcher().invoke(std::move(inv));
}

std::string answer_script(std::string_view id, bool ok, std::string_view json) {
  return fmt::format("window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.answer({},{},{});", id, ok ? "true" : "false",
                     json);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event({},{});", quote(event), payload_json);
}

std::string answer_message(std::string_view id, bool ok, std::string_view json) {
  return fmt::format("{{\"id\":{},\"ok\":{},\"value\":{}}}", id, ok ? "true" : "false", json);
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", quote(event), payload_json);
}

}  // namespace vantreel::app
