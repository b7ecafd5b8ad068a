#pragma once
// The user's model list (<data dir>/config/models.json), the built-in list, the entry of the
// running local model server, and the probes that store their results on a model.
//
// Nothing is held in memory: every operation reads the file anew and every change writes the
// whole file (temp file + rename). Changes are serialised process-wide from load to save, so a
// test finishing next to an edit cannot drop the edit. A models.json that exists but cannot be
// read or parsed reads as the empty list; the first change moves it aside with its bytes
// ("models.json.corrupt", then ".corrupt.2", ...; the log says so) before it writes. Anything but a
// regular file there (a folder, a FIFO, a link) is never replaced: changes fail with a text that
// says so. Members of an entry that this build does not know stay in it through every change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/model_config.hpp"
#include "services/model_probe.hpp"
#include "utils/result.hpp"

namespace vantreel::services {

// What the model list reads of the local model server.
struct LocalServerStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string model_name;
  std::string api_key;
};
using LocalServerSnapshot = std::function<LocalServerStatus()>;

// The process-wide source of the local server's status; until the local runtime installs one,
// the server counts as not running.
void set_local_server_snapshot(LocalServerSnapshot snapshot);
LocalServerStatus local_server_snapshot();

// Argument of add_model: every key an optional text.
struct AddModelInput {
  std::optional<std::string> name;
  std::optional<std::string> base_url;
  std::optional<std::string> anthropic_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;
};

// Argument of update_model: an absent key leaves the stored field as it is.
struct UpdateModelInput {
  std::optional<std::string> name;
  std::optional<std::string> base_url;
  std::optional<std::string> anthropic_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;
  std::optional<bool> openai_tested;
  std::optional<bool> anthropic_tested;
  std::optional<double> openai_latency;
  std::optional<double> anthropic_latency;
};

}  // namespace vantreel::services

namespace vantreel::records {
template <>
struct RecordDef<services::AddModelInput> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<services::UpdateModelInput> {
  static const RecordSchema& schema();
};
}  // namespace vantreel::records

namespace vantreel::services {

// "LOCAL" for a local-looking URL, "CLOUD" for any other absolute URL, nothing otherwise.
std::optional<records::ModelType> classify_model_url(std::string_view url);

// The folder beside the running executable ("config/models.json" there is a built-in list).
std::optional<std::filesystem::path> running_executable_dir();

struct ModelManagerOptions {
  std::optional<std::filesystem::path> executable_dir = running_executable_dir();
  ProbeTimeouts timeouts;
};

class ModelManager {
 public:
  explicit ModelManager(ModelManagerOptions options = {});

  std::filesystem::path user_models_path() const;

  // The user's list; an absent, unreadable or unparsable file reads as the empty list.
  std::vector<records::ModelConfig> load_user_models() const;
  // Writes the whole list, owner-only (it holds the key envelopes). Keys that are not envelopes
  // yet are enciphered first; a key that cannot be enciphered fails the save.
  Result<void> save_models(std::vector<records::ModelConfig> models) const;

  // Local-server entry (when running), the user's entries, the built-in entries.
  std::vector<records::ModelConfig> get_models() const;

  Result<records::ModelConfig> add_model(const AddModelInput& input) const;
  // Nothing when no user entry has that id.
  Result<std::optional<records::ModelConfig>> update_model(std::string_view internal_id,
                                                           const UpdateModelInput& updates) const;
  // True when at least one entry was removed.
  Result<bool> delete_model(std::string_view internal_id) const;

  // True when the user entry's key is an envelope that no longer opens.
  bool is_key_destroyed(std::string_view internal_id) const;

  // The probes. Blocking: run them on the blocking pool.
  records::ModelTestResult test_model_connection(std::string_view internal_id, std::string_view prompt,
                                    std::string_view protocol) const;
  records::PingResult ping_model(std::string_view internal_id) const;

 private:
  struct Loaded;
  Loaded load() const;
  // The one way models.json changes: under the list lock, load, let `edit` change the list
  // (answering whether it did), keep aside a file that could not be read, seal the keys and
  // save. Nothing changed, nothing saved.
  Result<bool> edit_models(const std::function<Result<bool>(std::vector<records::ModelConfig>&)>& edit) const;
  Result<void> write_models(const std::vector<records::ModelConfig>& models) const;
  // Stores a probe's outcome on the user entry; a failure to store it is logged, not answered.
  void remember_probe(std::string_view internal_id, const UpdateModelInput& outcome) const;
  std::vector<records::ModelConfig> built_in_models() const;

  ModelManagerOptions options_;
};

}  // namespace vantreel::services
