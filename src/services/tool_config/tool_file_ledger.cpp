#include "services/tool_config/tool_file_ledger.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/tool_config/change_merge.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/tool_files.hpp"
#include "utils/fs.hpp"
#include "utils/hex.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::tool_config_manager";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kJournal = "journal.json";

thread_local ToolWriteSession* g_active = nullptr;

fs::path ledger_root() { return home_data_dir() / "originals"; }

// Paths are kept as the hexadecimal digits of their bytes: any name survives the JSON text.
std::string encode_path(const fs::path& path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : platform::path_text(path)) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<fs::path> decode_path(std::string_view hex_text) {
  if (hex_text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex_text.size(); i += 2) {
    int hi = hex::digit_value(hex_text[i]), lo = hex::digit_value(hex_text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return platform::path_from_text(bytes);
}

std::string new_op_id() {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{:x}-{:x}", std::chrono::duration_cast<std::chrono::microseconds>(now).count(),
                     counter.fetch_add(1));
}

Result<void> make_folder(const fs::path& folder) {
  if (auto made = create_private_folders(folder); !made)
    return make_error(fmt::format("could not create {}: {}", platform::path_text(folder), made.error()));
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, ec);
  return {};
}

// A text kept in the folder under a new name; empty name for "no file".
Result<std::string> keep_blob(const fs::path& folder, const std::optional<std::string>& text, std::string_view op,
                              std::string_view role) {
  if (!text) return std::string();
  static std::atomic<unsigned> counter{0};
  std::string name = fmt::format("{}-{}-{}.blob", op, role, counter.fetch_add(1));
  if (auto written = write_file_atomic(folder / name, *text, kSecretFileMode); !written)
    return make_error(fmt::format("could not keep a copy of a file: {}", written.error()));
  return name;
}

Result<std::optional<std::string>> read_blob(const fs::path& folder, const Json& name) {
  if (!name.is_string() || name.get<std::string>().empty()) return std::optional<std::string>();
  auto bytes = read_file(folder / name.get<std::string>());
  if (!bytes) return make_error(fmt::format("a kept copy could not be read: {}", bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

std::optional<Json> read_record(const fs::path& file) {
  auto loaded = load_json_file(file);
  if (!loaded.loaded() || !loaded.value.is_object()) return std::nullopt;
  return std::move(loaded.value);
}

Result<void> write_record(const fs::path& file, const Json& record) {
  return write_file_atomic(file, record.dump(2), kSecretFileMode);
}

// Puts a file back to `text` (nothing: removes it). Writes go through a checked link.
Result<void> put_file(const fs::path& path, const std::optional<std::string>& text) {
  if (!text) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return make_error(fmt::format("could not remove {}: {}", platform::path_text(path), ec.message()));
    return {};
  }
  auto target = write_target(path);
  if (!target) return make_error(target.error());
  if (auto written = write_file_atomic(*target, *text); !written)
    return make_error(fmt::format("could not write {}: {}", platform::path_text(path), written.error()));
  return {};
}

// Puts every journaled file back as it was; answers the first failure (after trying all).
Result<void> undo_journal(const fs::path& folder, const Json& journal) {
  Result<void> outcome;
  if (!journal.contains("files") || !journal["files"].is_array()) return outcome;
  for (const auto& entry : journal["files"]) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    auto path = decode_path(entry["path"].get<std::string>());
    if (!path) continue;
    auto before = read_blob(folder, entry.value("before", Json()));
    Result<void> put = before ? put_file(*path, *before) : Result<void>(make_error(before.error()));
    if (!put && outcome) outcome = put;
  }
  return outcome;
}

// Removes every blob that `manifest` does not name.
void drop_unused_blobs(const fs::path& folder, const std::optional<Json>& manifest) {
  std::set<std::string> used;
  if (manifest && manifest->contains("files") && (*manifest)["files"].is_array())
    for (const auto& entry : (*manifest)["files"])
      for (const char* key : {"original", "applied"})
        if (entry.is_object() && entry.contains(key) && entry[key].is_string()) used.insert(entry[key].get<std::string>());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::path_text(it->path().filename());
    if (name.ends_with(".blob") && !used.contains(name)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

Json* manifest_entry(Json& manifest, const std::string& path_key) {
  for (auto& entry : manifest["files"])
    if (entry.is_object() && entry.value("path", "") == path_key) return &entry;
  return nullptr;
}

}  // namespace

std::string tool_file_group(std::string_view tool_id) {
  if (tool_id == "codexdesktop") return "codex";
  if (tool_id == "opencodedesktop") return "opencode";
  return std::string(tool_id);
}

ToolWriteSession* active_write_session() { return g_active; }

ToolWriteSession::ToolWriteSession(std::string_view tool_id)
    : folder_(ledger_root() / tool_file_group(tool_id)), op_(new_op_id()), outer_(g_active) {
  g_active = this;
}

ToolWriteSession::~ToolWriteSession() {
  g_active = outer_;
  if (!done_) roll_back();
}

Result<void> ToolWriteSession::save_journal() const {
  Json files = Json::array();
  for (const auto& [path, entry] : before_) files.push_back({{"path", encode_path(path)}, {"before", entry.blob}});
  return write_record(folder_ / kJournal, {{"kind", "apply"}, {"op", op_}, {"files", std::move(files)}});
}

Result<void> ToolWriteSession::before_change(const fs::path& path) {
  if (before_.contains(path)) return {};
  if (before_.empty())
    if (auto made = make_folder(folder_); !made) return made;
  auto current = read_tool_file(path);
  if (!current)
    return make_error(fmt::format("{} could not be read ({}); it was left unchanged", platform::path_text(path),
                                  current.error()));
  auto blob = keep_blob(folder_, *current, op_, "before");
  if (!blob) return make_error(blob.error());
  before_[path] = Entry{*blob};
  if (auto saved = save_journal(); !saved) {
    before_.erase(path);
    return make_error(fmt::format("could not record the change of {}: {}", platform::path_text(path), saved.error()));
  }
  return {};
}

Result<void> ToolWriteSession::commit() {
  done_ = true;
  if (before_.empty()) return {};
  Json manifest = read_record(folder_ / kManifest).value_or(Json::object());
  if (!manifest.contains("files") || !manifest["files"].is_array()) manifest["files"] = Json::array();
  for (const auto& [path, entry] : before_) {
    const std::string key = encode_path(path);
    auto now = read_tool_file(path);
    auto applied = now ? keep_blob(folder_, *now, op_, "applied") : Result<std::string>(make_error(now.error()));
    if (!applied) {
      roll_back();
      return make_error(applied.error());
    }
    if (Json* known = manifest_entry(manifest, key)) (*known)["applied"] = *applied;
    else manifest["files"].push_back({{"path", key}, {"original", entry.blob}, {"applied", *applied}});
  }
  manifest["op"] = op_;
  if (auto written = write_record(folder_ / kManifest, manifest); !written) {
    roll_back();
    return make_error(fmt::format("could not record the apply: {}", written.error()));
  }
  std::error_code ec;
  fs::remove(folder_ / kJournal, ec);
  drop_unused_blobs(folder_, manifest);
  return {};
}

void ToolWriteSession::roll_back() {
  done_ = true;
  if (before_.empty()) return;
  Json files = Json::array();
  for (const auto& [path, entry] : before_) files.push_back({{"path", encode_path(path)}, {"before", entry.blob}});
  if (auto undone = undo_journal(folder_, {{"files", files}}); !undone) {
    log::warnf(kTarget, "[ToolConfigManager] Could not put a file back after a failed apply: {}", undone.error());
    return;  // the journal stays: the next start tries again
  }
  std::error_code ec;
  fs::remove(folder_ / kJournal, ec);
  drop_unused_blobs(folder_, read_record(folder_ / kManifest));
}

namespace {

struct Planned {
  fs::path path;
  std::optional<std::string> now;     // the file as it is
  std::optional<std::string> target;  // what it becomes
};

Result<std::vector<Planned>> plan_restore(const fs::path& folder, const Json& manifest, bool& exact) {
  std::vector<Planned> plan;
  if (!manifest.contains("files") || !manifest["files"].is_array()) return plan;
  for (const auto& entry : manifest["files"]) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    auto path = decode_path(entry["path"].get<std::string>());
    if (!path) continue;
    auto original = read_blob(folder, entry.value("original", Json()));
    auto applied = read_blob(folder, entry.value("applied", Json()));
    if (!original) return make_error(original.error());
    if (!applied) return make_error(applied.error());
    auto now = read_tool_file(*path);
    if (!now) return make_error(fmt::format("{} could not be read: {}", platform::path_text(*path), now.error()));
    Planned step{*path, *now, *original};
    if (*now && *now != *applied) {
      exact = false;
      step.target = take_out_changes(*original, applied->value_or(""), **now);
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

}  // namespace

std::optional<Result<LedgerRestore>> restore_from_ledger(std::string_view tool_id) {
  const fs::path folder = ledger_root() / tool_file_group(tool_id);
  auto manifest = read_record(folder / kManifest);
  if (!manifest) return std::nullopt;

  LedgerRestore outcome;
  auto plan = plan_restore(folder, *manifest, outcome.exact);
  if (!plan) return Result<LedgerRestore>(make_error(plan.error()));

  const std::string op = manifest->value("op", "");
  Json files = Json::array();
  for (const auto& step : *plan) {
    if (step.now == step.target) continue;
    auto blob = keep_blob(folder, step.now, op, "restoring");
    if (!blob) return Result<LedgerRestore>(make_error(blob.error()));
    files.push_back({{"path", encode_path(step.path)}, {"before", *blob}});
  }
  const Json journal = {{"kind", "restore"}, {"op", op}, {"files", files}};
  if (auto saved = write_record(folder / kJournal, journal); !saved)
    return Result<LedgerRestore>(make_error(fmt::format("could not record the restore: {}", saved.error())));

  for (const auto& step : *plan) {
    if (step.now == step.target) continue;
    if (auto put = put_file(step.path, step.target); !put) {
      if (auto undone = undo_journal(folder, journal); undone) {
        std::error_code ec;
        fs::remove(folder / kJournal, ec);
      }
      return Result<LedgerRestore>(make_error(put.error()));
    }
  }
  std::error_code ec;
  fs::remove(folder / kManifest, ec);
  if (ec) return Result<LedgerRestore>(make_error(ec.message()));
  fs::remove_all(folder, ec);
  return Result<LedgerRestore>(outcome);
}

namespace {

// Removes the leftovers of interrupted writes beside every file a record names.
void remove_leftovers_beside(const std::optional<Json>& record) {
  if (!record || !record->contains("files") || !(*record)["files"].is_array()) return;
  std::set<fs::path> folders;
  for (const auto& entry : (*record)["files"])
    if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
      if (auto path = decode_path(entry["path"].get<std::string>())) folders.insert(path->parent_path());
  for (const auto& folder : folders) platform::remove_stale_temp_files(folder);
}

void recover_group(const fs::path& folder) {
  auto manifest = read_record(folder / kManifest);
  if (auto journal = read_record(folder / kJournal)) {
    remove_leftovers_beside(journal);
    const std::string op = journal->value("op", "");
    const bool manifest_has_op = manifest && manifest->value("op", "") == op;
    const bool committed = journal->value("kind", "") == "apply" ? manifest_has_op : !manifest_has_op;
    if (!committed) {
      if (auto undone = undo_journal(folder, *journal); !undone) {
        log::warnf(kTarget, "[ToolConfigManager] An interrupted change of {} could not be undone: {}",
                   platform::path_text(folder.filename()), undone.error());
        return;
      }
      log::infof(kTarget, "[ToolConfigManager] Undid an interrupted change of {}", platform::path_text(folder.filename()));
    }
    std::error_code ec;
    fs::remove(folder / kJournal, ec);
    manifest = read_record(folder / kManifest);
  }
  std::error_code ec;
  if (!manifest) {
    if (!fs::exists(folder / kManifest, ec)) fs::remove_all(folder, ec);
    return;
  }
  drop_unused_blobs(folder, manifest);
  remove_leftovers_beside(manifest);
}

}  // namespace

void recover_tool_writes() {
  const fs::path root = ledger_root();
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) recover_group(it->path());
  }
  const fs::path data = home_data_dir();
  std::size_t removed = platform::remove_stale_temp_files(data);
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) removed += platform::remove_stale_temp_files(it->path());
  }
  if (removed > 0) log::infof(kTarget, "[ToolConfigManager] Removed {} temporary files of interrupted writes", removed);
}

}  // namespace vantreel::services::tool_config
