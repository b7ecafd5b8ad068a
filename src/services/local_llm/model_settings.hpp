#pragma once
// The local-model settings: the folders that hold the user's models, the folder downloads go to,
// and the last GPU that detection found, in <data>/config/local-model-settings.json.
//
// Nothing is held in memory: every reader reads the file anew, every change is a read-modify-write
// of the whole record under one process-wide mutex (shared by the folder commands and the GPU
// cache), written through a crash-safe replace. A file that is missing reads as the defaults; so
// does one that cannot be read or parsed (invalid JSON, a wrong type, a key that occurs twice,
// trailing content), and before the first change replaces it, that file is moved aside to
// "local-model-settings.json.corrupt" so the user's content is never lost silently. When it cannot
// be moved aside (or is not a regular file), the change is not written.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/local_model_settings.hpp"
#include "utils/result.hpp"

namespace vantreel::services::local_llm {

using records::ModelSettings;

inline constexpr std::string_view kSelectModelsDirectory = "Select Models Directory";
inline constexpr std::string_view kSelectDownloadDirectory = "Select Download Directory";

std::filesystem::path model_settings_path();
// <home>/Models, or the relative "Models" without a home folder. Never written to the file.
std::string default_models_dir();

// The record as stored; the defaults when the file is missing or unusable. Never logs.
ModelSettings load_model_settings();
// Reads the record, lets `change` edit it and writes it back, all under the settings mutex. The
// error says why nothing was written (the unusable file could not be moved aside, or the write
// failed); callers that must not fail log it and go on.
Result<void> update_model_settings(const std::function<void(ModelSettings&)>& change);

// The stored folders, or the default models folder alone when none is stored.
std::vector<std::string> get_models_dirs();
// The stored download folder (an empty text included), else the default models folder.
std::string get_download_dir();
void set_download_dir_value(std::string_view dir);
// Appends `dir` unless an equal entry (byte for byte) is listed; the file is only written when the
// list changed. Answers the stored list as it now stands.
std::vector<std::string> add_models_dir_value(const std::string& dir);
// Removes every entry equal to `dir` and writes the record (also when nothing was removed).
// Answers get_models_dirs().
std::vector<std::string> remove_models_dir_value(std::string_view dir);

// A path as text: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether some object of the JSON text holds a key twice (nesting beyond 128 levels counts as such
// a fault too). Text that is not JSON gives false: the record reader reports it.
bool has_duplicate_keys(std::string_view json_text);

}  // namespace vantreel::services::local_llm
