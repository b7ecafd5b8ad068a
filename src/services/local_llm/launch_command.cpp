#include "services/local_llm/launch_command.hpp"

#include "services/model_manager.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace vantreel::services::local_llm {

namespace fs = std::filesystem;

Result<std::uint16_t> internal_port(std::uint16_t port) {
  if (port == 0) return make_error("Port 0 is not a port llama-server can be reached on; choose a port from 1 to 65435");
  if (port > 65535 - 100)
    return make_error(fmt::format("Port {} leaves no room for the internal port (port + 100); choose a port from 1 to 65435", port));
  return static_cast<std::uint16_t>(port + 100);
}

std::optional<fs::path> custom_command_path() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".vantreel" / "llama-custom-command.json";
}

std::optional<CustomCommand> load_custom_command() {
  auto path = custom_command_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  auto command = records::read_custom_command(*text);
  if (!command) return std::nullopt;
  return std::move(*command);
}

Result<void> save_custom_command(const CustomCommand& command) {
  auto path = custom_command_path();
  if (!path) return make_error(std::string(kNoHomeDirectory));
  return write_file_atomic(*path, records::write_custom_command_pretty(command), kPrivateFileMode);
}

Result<void> clear_custom_command_file() {
  auto path = custom_command_path();
  if (!path) return {};
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return make_error(ec.message());
  return {};
}

// ---- finding llama-server ----

namespace {

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Real folders of `dir` in listing order (links do not count); an unlistable folder gives none.
std::vector<fs::path> real_subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) out.push_back(it->path());
  }
  return out;
}

std::optional<fs::path> find_in_bin_tree(const fs::path& bin) {
  std::error_code ec;
  if (!fs::is_directory(bin, ec)) return std::nullopt;
  if (auto p = bin / kLlamaServerExe; exists_any(p)) return p;
  for (const auto& release : real_subfolders(bin)) {
    if (auto p = release / kLlamaServerExe; exists_any(p)) return p;
    for (const auto& variant : real_subfolders(release))
      if (auto p = variant / kLlamaServerExe; exists_any(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

LlamaServerPlaces current_llama_server_places() {
  LlamaServerPlaces places;
  places.exe_dir = running_executable_dir();
  places.data_dir = platform::data_dir();
  if (const char* path = std::getenv("PATH")) places.path_value = path;
  return places;
}

std::optional<fs::path> find_llama_server_in(const LlamaServerPlaces& places) {
  if (places.exe_dir) {
    if (auto p = *places.exe_dir / kLlamaServerExe; exists_any(p)) return p;
    if (auto p = *places.exe_dir / "resources" / kLlamaServerExe; exists_any(p)) return p;
  }
  if (auto p = find_in_bin_tree(places.data_dir / "llama-server" / "bin")) return p;
  if (auto p = places.data_dir / "bin" / kLlamaServerExe; exists_any(p)) return p;
  return platform::find_executable_in(kLlamaServerExe, places.path_value);
}

std::optional<fs::path> find_llama_server() { return find_llama_server_in(current_llama_server_places()); }

// ---- command lines ----

Result<CustomCommand> build_llama_server_command_with(const fs::path& server, std::string_view model_path,
                                                      std::uint16_t port, std::optional<std::int32_t> gpu_layers,
                                                      std::optional<std::uint32_t> context_size, unsigned gpu_count) {
  CustomCommand command;
  command.exe = platform::utf8_lossy(platform::path_text(server));
  command.args = {"-m", std::string(model_path), "--port", std::to_string(port), "--host", "127.0.0.1"};
  if (gpu_layers) {
    command.args.emplace_back("-ngl");
    command.args.push_back(std::to_string(*gpu_layers));
  }
  if (context_size) {
    command.args.emplace_back("-c");
    command.args.push_back(std::to_string(*context_size));
  }
  append_tensor_parallel_args(command.args, "llama-server", gpu_count);
  return command;
}

Result<CustomCommand> build_llama_server_command(std::string_view model_path, std::uint16_t port,
                                                 std::optional<std::int32_t> gpu_layers,
                                                 std::optional<std::uint32_t> context_size, unsigned gpu_count) {
  auto server = find_llama_server();
  if (!server) return make_error(std::string(kLlamaServerNotFound));
  return build_llama_server_command_with(*server, model_path, port, gpu_layers, context_size, gpu_count);
}

void set_cli_option(std::vector<std::string>& args, const std::vector<std::string_view>& aliases,
                    std::string_view value) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool match = false;
    for (auto alias : aliases) match = match || args[i] == alias;
    if (!match) continue;
    if (i + 1 < args.size())
      args[i + 1] = std::string(value);
    else
      args.emplace_back(value);
    return;
  }
  args.emplace_back(aliases.front());
  args.emplace_back(value);
}

std::vector<std::string> apply_custom_command_overrides(std::vector<std::string> args, std::string_view model_path,
                                                        std::uint16_t port) {
  set_cli_option(args, {"-m", "--model"}, model_path);
  set_cli_option(args, {"--host"}, "127.0.0.1");
  set_cli_option(args, {"--port"}, std::to_string(port));
  return args;
}

void append_tensor_parallel_args(std::vector<std::string>& args, std::string_view runtime, unsigned gpu_count) {
  if (gpu_count < 2) return;
  if (runtime == "sglang") {
    args.emplace_back("--tp");
    args.push_back(std::to_string(gpu_count));
  } else if (runtime == "vllm") {
    args.emplace_back("--tensor-parallel-size");
    args.push_back(std::to_string(gpu_count));
  } else {
    std::string split = "1";
    for (unsigned i = 1; i < gpu_count; ++i) split += ",1";
    args.emplace_back("--tensor-split");
    args.push_back(std::move(split));
    args.emplace_back("--main-gpu");
    args.emplace_back("0");
  }
}

std::vector<std::string> split_trimmed_lines(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    auto pos = text.find(separator);
    pieces.emplace_back(utf8::trim(text.substr(0, pos)));
    if (pos == std::string_view::npos) return pieces;
    text.remove_prefix(pos + 1);
  }
}

}  // namespace vantreel::services::local_llm
