#pragma once
// The llama-server command line: finding the executable, the default command, the user's own
// command kept in "llama-custom-command.json" with the three options always forced into it, and the
// extra arguments that spread one model over several NVIDIA GPUs.
//
// Nothing here starts a process, takes a lock or keeps state between calls. The custom command
// file lives in <home>/.vantreel without the data folder's fallbacks: no home folder, no file.
// It is written through a crash-safe replace, so a failed save leaves the previous command whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/local_model_settings.hpp"
#include "utils/result.hpp"

namespace vantreel::services::local_llm {

using records::CustomCommand;

inline constexpr std::string_view kLlamaServerNotFound = "llama-server not found";
inline constexpr std::string_view kNoHomeDirectory = "no home directory";
// The executable's file name in the places searched (on Windows the release archives hold
// llama-server.exe; a file without the extension is not a program there).
#ifdef _WIN32
inline constexpr std::string_view kLlamaServerExe = "llama-server.exe";
#else
inline constexpr std::string_view kLlamaServerExe = "llama-server";
#endif

// llama-server listens behind the local proxy on the user's port plus 100. Port 0 (no fixed port)
// and ports above 65435 (no room above them) are refused, never wrapped.
Result<std::uint16_t> internal_port(std::uint16_t port);

std::optional<std::filesystem::path> custom_command_path();
// None when there is no path or file, or the file is not a valid command. Never logs.
std::optional<CustomCommand> load_custom_command();
Result<void> save_custom_command(const CustomCommand& command);
// Succeeds when there is nothing to delete.
Result<void> clear_custom_command_file();

// Where llama-server is looked for, in order: beside the program, in its "resources" folder, in
// <data>/llama-server/bin and up to two folder levels below it, in <data>/bin, then on PATH.
struct LlamaServerPlaces {
  std::optional<std::filesystem::path> exe_dir;
  std::filesystem::path data_dir;
  std::optional<std::string> path_value;  // the PATH to search
};
LlamaServerPlaces current_llama_server_places();
std::optional<std::filesystem::path> find_llama_server_in(const LlamaServerPlaces& places);
std::optional<std::filesystem::path> find_llama_server();

// "-m <model> --port <port> --host 127.0.0.1 [-ngl N] [-c N]" plus the multi-GPU arguments.
Result<CustomCommand> build_llama_server_command_with(const std::filesystem::path& server, std::string_view model_path,
                                                      std::uint16_t port, std::optional<std::int32_t> gpu_layers,
                                                      std::optional<std::uint32_t> context_size, unsigned gpu_count);
Result<CustomCommand> build_llama_server_command(std::string_view model_path, std::uint16_t port,
                                                 std::optional<std::int32_t> gpu_layers,
                                                 std::optional<std::uint32_t> context_size, unsigned gpu_count);

// Forces the model (-m/--model), --host 127.0.0.1 and --port into the user's arguments.
std::vector<std::string> apply_custom_command_overrides(std::vector<std::string> args, std::string_view model_path,
                                                        std::uint16_t port);

// The value after the first element equal to one of `aliases` becomes `value` (appended when that
// element is last); without a match "<aliases[0]> <value>" is appended. "--port=9000" never matches.
void set_cli_option(std::vector<std::string>& args, const std::vector<std::string_view>& aliases,
                    std::string_view value);

// Nothing below two GPUs; "--tp N" for sglang, "--tensor-parallel-size N" for vllm, else
// "--tensor-split 1,1,... --main-gpu 0".
void append_tensor_parallel_args(std::vector<std::string>& args, std::string_view runtime, unsigned gpu_count);

// The pieces between separators, each trimmed of Unicode white space; empty pieces are kept.
std::vector<std::string> split_trimmed_lines(std::string_view text, char separator);

}  // namespace vantreel::services::local_llm
