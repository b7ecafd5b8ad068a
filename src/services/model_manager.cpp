#include "services/model_manager.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "records/unknown_members.hpp"
#include "services/model_url.hpp"

#include "services/secret_envelope.hpp"
#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/machine.hpp"
#include "utils/log.hpp"

namespace vantreel::records {

// Inputs of add_model and update_model: every key optional, null the same as absent.
const RecordSchema& RecordDef<services::AddModelInput>::schema() {
  using T = services::AddModelInput;
  static const RecordSchema s = Record<T>("AddModelInput")
                                    .field("name", &T::name)
                                    .field("baseUrl", &T::base_url)
                                    .field("anthropicUrl", &T::anthropic_url)
                                    .field("apiKey", &T::api_key)
                                    .field("modelId", &T::model_id)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<services::UpdateModelInput>::schema() {
  using T = services::UpdateModelInput;
  static const RecordSchema s = Record<T>("UpdateModelInput")
                                    .field("name", &T::name)
                                    .field("baseUrl", &T::base_url)
                                    .field("anthropicUrl", &T::anthropic_url)
                                    .field("apiKey", &T::api_key)
                                    .field("modelId", &T::model_id)
                                    .field("openaiTested", &T::openai_tested)
                                    .field("anthropicTested", &T::anthropic_tested)
                                    .field("openaiLatency", &T::openai_latency)
                                    .field("anthropicLatency", &T::anthropic_latency)
                                    .build();
  return s;
}

}  // namespace vantreel::records

namespace vantreel::services {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::model_manager";

using records::ModelConfig;
using records::ModelType;

// One lock from load to save for every change of models.json in this process.
std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& snapshot_mutex() {
  static std::mutex m;
  return m;
}
LocalServerSnapshot& snapshot_source() {
  static LocalServerSnapshot s;
  return s;
}

std::string new_internal_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  unsigned __int128 value = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  auto rem = static_cast<std::uint64_t>(value % 0xFFFFFFu);
  return fmt::format("m-{:x}", rem);
}

Result<std::vector<ModelConfig>> parse_list(std::string_view text) {
  return records::read_text<std::vector<ModelConfig>>(text);
}

Result<std::vector<ModelConfig>> parse_list_at(std::string_view text, std::optional<records::TextPosition>& where) {
  return records::read_text<std::vector<ModelConfig>>(text, where);
}

// Enciphers a key that is not an envelope yet. The key itself never reaches the error.
Result<void> seal_key(ModelConfig& m) {
  if (m.api_key.empty() || is_envelope(m.api_key)) return {};
  auto sealed = encrypt_api_key(m.api_key);
  if (!sealed) return make_error(fmt::format("Failed to save models: {}", sealed.error()));
  m.api_key = std::move(sealed).value();
  return {};
}

std::string whole(double ms) { return fmt::format("{}", static_cast<long long>(ms)); }

}  // namespace

void set_local_server_snapshot(LocalServerSnapshot snapshot) {
  std::lock_guard lock(snapshot_mutex());
  snapshot_source() = std::move(snapshot);
}

LocalServerStatus local_server_snapshot() {
  LocalServerSnapshot source;
  {
    std::lock_guard lock(snapshot_mutex());
    source = snapshot_source();
  }
  return source ? source() : LocalServerStatus{};
}

std::optional<ModelType> classify_model_url(std::string_view url) {
  if (url.empty()) return std::nullopt;
  for (std::string_view local : {"localhost", "127.0.0.1", "192.168."})
    if (url.find(local) != std::string_view::npos) return ModelType::LOCAL;
  if (is_absolute_url(url)) return ModelType::CLOUD;
  return std::nullopt;
}

std::optional<std::filesystem::path> running_executable_dir() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

// The user's list as read, and whether the file may be replaced: a file that exists but could
// not be read or parsed still holds the user's data.
struct ModelManager::Loaded {
  std::vector<ModelConfig> models;
  bool may_overwrite = true;
  std::string error;
};

ModelManager::ModelManager(ModelManagerOptions options) : options_(std::move(options)) {}

std::filesystem::path ModelManager::user_models_path() const {
  return platform::data_dir() / "config" / "models.json";
}

ModelManager::Loaded ModelManager::load() const {
  Loaded out;
  auto file = records::load_file_with<std::vector<ModelConfig>>(user_models_path(), parse_list_at);
  if (file.state == records::LoadState::Unreadable)
    log::errorf(kTarget, "[ModelManager] Failed to load user models: {}", file.error);
  out.may_overwrite = file.may_overwrite();
  // The reader's reason can quote a value from the file (a key among them): an error text that
  // travels to the front end carries only where the file went wrong.
  if (file.state == records::LoadState::Unparsable) {
    out.error = "not a valid model list";
    if (file.where) out.error += fmt::format(" at line {} column {}", file.where->line, file.where->column);
  } else {
    out.error = std::move(file.error);
  }
  out.models = std::move(file).value_or_default();
  return out;
}

std::vector<ModelConfig> ModelManager::load_user_models() const { return load().models; }

Result<void> ModelManager::save_models(std::vector<ModelConfig> models) const {
  // Keys are kept enveloped on disk; a key that cannot be enciphered is not written in clear.
  for (auto& m : models) {
    if (auto sealed = seal_key(m); !sealed) {
      log::errorf(kTarget, "[ModelManager] {}", sealed.error());
      return sealed;
    }
  }
  return write_models(models);
}

Result<void> ModelManager::write_models(const std::vector<ModelConfig>& models) const {
  // Members this build does not know stay in their entries (found by internalId in the file as it was).
  std::string text = records::write_pretty(models);
  if (auto stored = read_file(user_models_path()))
    text = records::keep_unknown_members(std::move(text), *stored, records::RecordDef<ModelConfig>::schema(), "internalId");
  auto written = write_file_atomic(user_models_path(), text, kPrivateFileMode);
  if (!written) {
    log::errorf(kTarget, "[ModelManager] Failed to save models: {}", written.error());
    return make_error(fmt::format("Failed to save models: {}", written.error()));
  }
  return {};
}

namespace {

Error refuse_overwrite(const std::filesystem::path& path, const std::string& why) {
  return make_error(fmt::format(
      "Failed to save models: {} exists but could not be read ({}); it was left unchanged", platform::path_text(path), why));
}

}  // namespace

std::vector<ModelConfig> ModelManager::built_in_models() const {
  std::vector<std::filesystem::path> candidates;
  if (options_.executable_dir) candidates.push_back(*options_.executable_dir / "config" / "models.json");
  candidates.push_back(platform::data_dir() / "config" / "built-in-models.json");
  for (const auto& path : candidates) {
    auto file = records::load_file_with<std::vector<ModelConfig>>(path, parse_list);
    if (!file.loaded()) continue;
    log::infof(kTarget, "[ModelManager] Loaded {} built-in models from {}", file.value.size(), platform::path_text(path));
    return std::move(file.value);
  }
  log::debug(kTarget, "[ModelManager] No built-in models found");
  return {};
}

std::vector<ModelConfig> ModelManager::get_models() const {
  std::vector<ModelConfig> out;
  auto user = load_user_models();
  auto built_in = built_in_models();
  LocalServerStatus local = local_server_snapshot();
  if (local.running) {
    ModelConfig m;
    m.internal_id = "local-server";
    m.name = local.model_name;
    m.model_id = local.model_name;
    m.base_url = fmt::format("http://127.0.0.1:{}/v1", local.port);
    m.api_key = local.api_key;
    m.anthropic_url = fmt::format("http://127.0.0.1:{}/anthropic", local.port);
    m.type = ModelType::LOCAL;
    out.push_back(std::move(m));
  }
  for (auto& m : user) out.push_back(std::move(m));
  for (auto& m : built_in) out.push_back(std::move(m));
  return out;
}


Result<bool> ModelManager::edit_models(const std::function<Result<bool>(std::vector<ModelConfig>&)>& edit) const {
  std::lock_guard lock(list_mutex());
  Loaded loaded = load();
  std::map<std::string, std::string> keys_before;
  for (const auto& m : loaded.models) keys_before.emplace(m.internal_id, m.api_key);

  auto changed = edit(loaded.models);
  if (!changed || !*changed) return changed;
  if (!loaded.may_overwrite) {
    // A regular file is kept aside with its bytes; anything else there is left alone and refused.
    auto kept = keep_unusable_file(user_models_path(), kTarget, "[ModelManager]");
    if (!kept) return refuse_overwrite(user_models_path(), fmt::format("{}; it could not be moved aside: {}", loaded.error, kept.error()));
    if (!*kept) return refuse_overwrite(user_models_path(), loaded.error);
  }

  // A key this edit set must be sealed or nothing is saved. A key that stood in clear in the
  // file already (written by hand) stays as it was when it cannot be sealed, so that an edit of
  // another entry never fails because of it.
  for (auto& m : loaded.models) {
    auto before = keys_before.find(m.internal_id);
    bool untouched = before != keys_before.end() && before->second == m.api_key;
    auto sealed = seal_key(m);
    if (sealed) continue;
    if (!untouched) return make_error(sealed.error());
    log::warnf(kTarget, "[ModelManager] Key of {} left as it was in the file: {}", m.internal_id, sealed.error());
  }
  if (auto saved = write_models(loaded.models); !saved) return make_error(saved.error());
  return true;
}

Result<ModelConfig> ModelManager::add_model(const AddModelInput& input) const {
  ModelConfig m;
  m.internal_id = new_internal_id();
  m.name = input.name.value_or("");
  m.base_url = input.base_url.value_or("");
  m.api_key = input.api_key.value_or("");
  m.model_id = input.model_id;
  m.anthropic_url = input.anthropic_url;
  m.type = classify_model_url(m.base_url);
  auto saved = edit_models([&](std::vector<ModelConfig>& models) -> Result<bool> {
    if (auto sealed = seal_key(m); !sealed) return make_error(sealed.error());  // the answer carries it sealed
    models.push_back(m);
    return true;
  });
  if (!saved) return make_error(saved.error());
  log::infof(kTarget, "[ModelManager] Added model: {} ({})", m.name, m.internal_id);
  return m;
}

Result<std::optional<ModelConfig>> ModelManager::update_model(std::string_view internal_id,
                                                              const UpdateModelInput& updates) const {
  std::optional<ModelConfig> updated;
  auto saved = edit_models([&](std::vector<ModelConfig>& models) -> Result<bool> {
    auto it = std::find_if(models.begin(), models.end(),
                           [&](const ModelConfig& m) { return m.internal_id == internal_id; });
    if (it == models.end()) return false;
    ModelConfig& m = *it;
    if (updates.name) m.name = *updates.name;
    if (updates.api_key) m.api_key = *updates.api_key;
    if (updates.model_id) m.model_id = *updates.model_id;
    if (updates.base_url) {
      m.base_url = *updates.base_url;
      m.type = classify_model_url(m.base_url);
    }
    if (updates.anthropic_url) {
      if (updates.anthropic_url->empty()) m.anthropic_url.reset();
      else m.anthropic_url = *updates.anthropic_url;
    }
    if (updates.openai_tested) m.openai_tested = *updates.openai_tested;
    if (updates.anthropic_tested) m.anthropic_tested = *updates.anthropic_tested;
    if (updates.openai_latency) m.openai_latency = *updates.openai_latency;
    if (updates.anthropic_latency) m.anthropic_latency = *updates.anthropic_latency;
    // Sealed here so that the answer carries the key as stored; a clear key the file already
    // had and that cannot be sealed is left to edit_models' rule.
    if (auto sealed = seal_key(m); !sealed && updates.api_key) return make_error(sealed.error());
    updated = m;
    return true;
  });
  if (!saved) return make_error(saved.error());
  if (!*saved) return std::optional<ModelConfig>();
  log::infof(kTarget, "[ModelManager] Updated model: {}", internal_id);
  return updated;
}

Result<bool> ModelManager::delete_model(std::string_view internal_id) const {
  auto deleted = edit_models([&](std::vector<ModelConfig>& models) -> Result<bool> {
    return std::erase_if(models, [&](const ModelConfig& m) { return m.internal_id == internal_id; }) > 0;
  });
  if (deleted && *deleted) log::infof(kTarget, "[ModelManager] Deleted model: {}", internal_id);
  return deleted;
}

void ModelManager::remember_probe(std::string_view internal_id, const UpdateModelInput& outcome) const {
  // Built-in and local-server entries are not in the user's file: nothing to store for them.
  if (auto stored = update_model(internal_id, outcome); !stored)
    log::warnf(kTarget, "[ModelManager] Probe result of {} not stored: {}", internal_id, stored.error());
}

bool ModelManager::is_key_destroyed(std::string_view internal_id) const {
  for (const auto& m : load_user_models()) {
    if (m.internal_id != internal_id) continue;
    if (!is_envelope(m.api_key)) return false;
    return decrypt_api_key(m.api_key).empty();
  }
  return false;
}

namespace {

std::optional<ModelConfig> find_model(const std::vector<ModelConfig>& all, std::string_view id) {
  for (const auto& m : all)
    if (m.internal_id == id) return m;
  return std::nullopt;
}

ProbeModel probe_model_of(const ModelConfig& m) {
  return ProbeModel{m.name, m.model_id, m.base_url, m.api_key, m.anthropic_url};
}

}  // namespace

records::ModelTestResult ModelManager::test_model_connection(std::string_view internal_id, std::string_view prompt,
                                                std::string_view protocol) const {
  auto model = find_model(get_models(), internal_id);
  if (!model) {
    records::ModelTestResult out;
    out.protocol = std::string(protocol);
    out.error = "Model not found";
    return out;
  }
  auto started = std::chrono::steady_clock::now();
  std::optional<std::uint32_t> status;
  records::ModelTestResult out =
      run_model_test(probe_model_of(*model), prompt, protocol, started, options_.timeouts, &status);
  // A refusal (4xx, 5xx) is kept too, as a failed test beside its latency, so that the card still
  // warns after a restart; no answer at all stores nothing.
  const bool refused = !out.success && status && is_failing_status(*status);
  if (!out.success && !refused) return out;

  const bool anthropic = is_anthropic_protocol(protocol);
  UpdateModelInput store;
  if (anthropic) {
    store.anthropic_tested = out.success;
    store.anthropic_latency = out.latency;
  } else {
    store.openai_tested = out.success;
    store.openai_latency = out.latency;
  }
  remember_probe(model->internal_id, store);
  if (refused) {
    log::infof(kTarget, "[ModelManager] {} test answered HTTP {}: {} {}ms", anthropic ? "Anthropic" : "OpenAI",
               *status, model->name, whole(out.latency));
    return out;
  }
  log::infof(kTarget, "[ModelManager] {} test succeeded: {} {}ms", anthropic ? "Anthropic" : "OpenAI", model->name,
             whole(out.latency));
  return out;
}

records::PingResult ModelManager::ping_model(std::string_view internal_id) const {
  auto model = find_model(get_models(), internal_id);
  if (!model) {
    records::PingResult out;
    out.error = "Model not found";
    return out;
  }
  records::PingResult out = run_ping(probe_model_of(*model), options_.timeouts);
  if (!out.success) return out;
  // The ping reaches the host only (no key, no path): a refusal marks the model as failing, and a
  // later answer below 400 takes that mark back without claiming a passed test it did not make.
  const bool failing = out.status && is_failing_status(*out.status);
  auto stored = edit_models([&](std::vector<ModelConfig>& models) -> Result<bool> {
    auto it = std::find_if(models.begin(), models.end(), [&](const ModelConfig& m) { return m.internal_id == model->internal_id; });
    if (it == models.end()) return false;
    it->openai_latency = out.latency;
    if (failing) it->openai_tested = false;
    else if (it->openai_tested == false) it->openai_tested.reset();
    return true;
  });
  if (!stored) log::warnf(kTarget, "[ModelManager] Probe result of {} not stored: {}", model->internal_id, stored.error());
  log::infof(kTarget, "[ModelManager] Ping succeeded: {} {}ms", model->name, whole(out.latency));
  return out;
}

}  // namespace vantreel::services
