#include "services/tools/tool_pages.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "services/secret_envelope.hpp"
#include "services/tools/catalogue.hpp"
#include "utils/fs.hpp"
#include "utils/json_string.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

Result<void> check_tool_id(std::string_view id) {
  bool bad = id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
             (id.size() >= 2 && id[1] == ':');
  if (bad) return make_error("Invalid tool id: " + nlohmann::json(std::string(id)).dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace));
  return {};
}

Result<void> check_tool_page(std::string_view id) {
  if (auto ok = check_tool_id(id); !ok) return ok;
  // The pages the front end is built with (frontend/src/tools/<id>).
  constexpr std::string_view kPages[] = {"reversi", "translator"};
  for (auto page : kPages)
    if (page == id) return {};
  return make_error("Unknown tool: " + std::string(id));
}

PageWindowSpec page_window_spec(std::string_view tool_id) {
  PageWindowSpec spec;
  spec.label = "tool-" + std::string(tool_id);
  spec.url = "tools/" + std::string(tool_id) + ".html";
  if (tool_id == "reversi") spec.title = "Reversi", spec.width = 860, spec.height = 680;
  else if (tool_id == "translator") spec.title = "AI Translate", spec.width = 800, spec.height = 560;
  else spec.title = "Tool", spec.width = 800, spec.height = 600;
  return spec;
}

std::string page_init_script(const std::optional<std::string>& locale, const std::optional<nlohmann::json>& model) {
  std::string script = "window.__APP_LOCALE__ = ";
  json_string::append_quoted(script, locale.value_or(""));
  script += ";";
  if (model && !model->is_null()) {
    nlohmann::json config = *model;  // plain json: members in ascending key order
    if (config.is_object()) {
      if (auto key = config.find("apiKey"); key != config.end() && key->is_string()) {
        std::string plain = decrypt_api_key(key->get<std::string>());
        if (!plain.empty()) *key = plain;
      }
    }
    script += "\nwindow.__MODEL_CONFIG__ = " + config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
  }
  return script;
}

std::string_view model_template() {
  return "{\n  \"modelId\": \"\",\n  \"baseUrl\": \"\",\n  \"anthropicUrl\": \"\",\n  \"apiKey\": \"\"\n}\n";
}

std::string seed_readme(std::string_view tool_id) {
  const std::string id(tool_id);
  std::string t;
  auto line = [&t](std::string_view s) {
    t += s;
    t += '\n';
  };
  line("Vantreel built-in tool: " + id);
  line("");
  line("This folder is a personal reference copy. Edit, delete, or copy it freely \u2014");
  line("none of these changes affect Vantreel's actual launch of " + id + ", which");
  line("always uses the original bundle inside the Vantreel application itself.");
  line("");
  line("The 3 files map 1:1 to the 3 file fields you fill in when registering");
  line("your own AI project under 'My AI Projects' in Vantreel:");
  line("- game.html        Launcher \u2014 your app/game entry point. This file shows");
  line("how to call an LLM, read the model config Vantreel");
  line("injects via window.__MODEL_CONFIG__, and render the");
  line("experience. Replace with your own .html / .exe / .bat");
  line("/ whatever you launch.");
  line("- " + id + ".svg    Icon \u2014 any .ico / .svg / .png works.");
  line("- models.json      4-field template (modelId / baseUrl / anthropicUrl /");
  line("apiKey). Copy this into your own AI project: when you");
  line("register the project under 'My AI Projects', clicking");
  line("Apply writes the chosen model's 4 fields into your");
  line("models.json at these exact keys.");
  line("");
  line("Use this folder as a starting point: copy the 3 files into your own");
  line("project, edit game.html + models.json to taste, then register the new");
  line("paths under 'My AI Projects' in Vantreel.");
  line("");
  return t;
}

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<fs::path> seed_builtin_to_user_dir(std::string_view tool_id) {
  if (auto ok = check_tool_id(tool_id); !ok) return make_error(ok.error());
  auto tools_dir = resolve_tools_dir();
  if (!tools_dir) return make_error("Could not resolve bundled tools directory");
  fs::path source = *tools_dir / std::string(tool_id);
  if (!present(source)) return make_error(fmt::format("Bundled tool '{}' not found at {}", tool_id, platform::path_text(source)));
  auto home = platform::home_dir();
  if (!home) return make_error("Could not resolve home dir");

  fs::path target = *home / ".vantreel" / std::string(tool_id);
  if (auto made = create_private_folders(target); !made)
    return make_error(fmt::format("Failed to create {}: {}", platform::path_text(target), made.error()));
  std::error_code ec;

  for (const std::string& name : {std::string("game.html"), std::string(tool_id) + ".svg"}) {
    fs::path to = target / name;
    if (present(to)) continue;
    fs::path from = source / name;
    if (!present(from)) {
      log::warnf("vantreel_core::commands::tool_commands", "[Seed] Source missing: {}", platform::path_text(from));
      continue;
    }
    fs::copy_file(from, to, fs::copy_options::skip_existing, ec);
    if (ec) return make_error(fmt::format("Copy {} -> {} failed: {}", platform::path_text(from), platform::path_text(to), ec.message()));
  }
  if (!present(target / "models.json"))
    if (auto w = write_file_atomic(target / "models.json", model_template()); !w)
      return make_error("Failed to write models.json template: " + w.error());
  if (!present(target / "README.txt"))
    if (auto w = write_file_atomic(target / "README.txt", seed_readme(tool_id)); !w)
      return make_error("Failed to write README: " + w.error());
  return target;
}

}  // namespace vantreel::services::tools
