#include "services/tool_config/tool_file_ledger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#include "services/tool_config/change_merge.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/tool_file_record.hpp"
#include "services/tool_config/tool_file_set.hpp"
#include "services/tool_config/tool_files.hpp"
#include "services/tool_config/tool_routes.hpp"
#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::tool_config_manager";
constexpr std::string_view kTag = "[ToolConfigManager]";

thread_local ToolWriteSession* g_active = nullptr;

fs::path ledger_root() { return home_data_dir() / "originals"; }

std::string new_op_id() {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{:x}-{:x}", std::chrono::duration_cast<std::chrono::microseconds>(now).count(),
                     counter.fetch_add(1));
}

Result<void> make_folder(const fs::path& folder) {
  if (auto made = create_private_folders(folder); !made)
    return make_error(fmt::format("could not create {}: {}", platform::shown_path(folder), made.error()));
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, ec);
  return {};
}

bool is_home(const fs::path& folder) {
  auto home = platform::home_dir();
  return home && folder.lexically_normal() == home->lexically_normal();
}

// Puts a file back to `text` (nothing: removes it). Writes go through a checked link.
Result<void> put_file(const fs::path& path, const std::optional<std::string>& text) {
  if (!text) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return make_error(fmt::format("could not remove {}: {}", platform::shown_path(path), ec.message()));
    return {};
  }
  auto target = write_target(path);
  if (!target) return make_error(target.error());
  if (auto written = write_file_atomic(*target, *text); !written)
    return make_error(fmt::format("could not write {}: {}", platform::shown_path(path), written.error()));
  return {};
}

// The `levels` folders above a removed file that an apply created go, each only once empty.
void remove_made_folders(const fs::path& path, int levels) {
  fs::path folder = path.parent_path();
  for (int i = 0; i < levels && !folder.empty() && !is_home(folder); ++i, folder = folder.parent_path()) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory || !fs::is_empty(folder, ec) || ec) return;
    if (!fs::remove(folder, ec) || ec) return;
  }
}

// Puts every journaled file back as it was; answers the first failure (after trying all).
Result<void> undo_journal(const Journal& journal) {
  Result<void> outcome;
  for (const auto& entry : journal.files) {
    Result<void> put = put_file(entry.path, entry.before.text);
    if (!put && outcome) outcome = put;
  }
  if (outcome)
    for (const auto& entry : journal.files)
      if (!entry.before.text) remove_made_folders(entry.path, entry.made_folders);
  return outcome;
}

// A record kept aside beside the live ones ("manifest.json.corrupt", ...): its blobs are the only
// copies of what the user had, so no blob of the folder may go while one is there.
bool holds_kept_records(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name.starts_with(std::string(kManifestFile) + ".corrupt") || name.starts_with(std::string(kJournalFile) + ".corrupt"))
      return true;
  }
  return false;
}

// Removes every blob of ours that `manifest` does not name (with no manifest: every one).
void drop_unused_blobs(const fs::path& folder, const Manifest* manifest) {
  if (holds_kept_records(folder)) return;
  std::vector<std::string> used = manifest ? blobs_of(*manifest) : std::vector<std::string>();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (!is_blob_name(name) || std::find(used.begin(), used.end(), name) != used.end()) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

// Keeps a damaged record aside and logs it as a restore answers it.
void keep_damaged(const fs::path& file, std::string_view group, std::string_view why) {
  log::warnf(kTarget, "{} Failed to restore {}: {} ({}: {})", kTag, tool_label(group), kDamagedRecord,
             platform::path_text(file.filename()), why);
  if (auto kept = keep_unusable_file(file, kTarget, kTag); !kept)
    log::warnf(kTarget, "{} {} could not be kept aside: {}", kTag, platform::path_text(file), kept.error());
}

}  // namespace

std::string tool_file_group(std::string_view tool_id) {
  if (tool_id == "codexdesktop") return "codex";
  if (tool_id == "opencodedesktop") return "opencode";
  return std::string(tool_id);
}

ToolWriteSession* active_write_session() { return g_active; }

UnrecordedWrites::UnrecordedWrites() : paused_(g_active) { g_active = nullptr; }
UnrecordedWrites::~UnrecordedWrites() { g_active = paused_; }

ToolWriteSession::ToolWriteSession(std::string_view tool_id)
    : group_(tool_file_group(tool_id)), folder_(ledger_root() / group_), op_(new_op_id()), outer_(g_active) {
  g_active = this;
}

ToolWriteSession::~ToolWriteSession() {
  g_active = outer_;
  if (!done_) roll_back();
}

Result<void> ToolWriteSession::save_journal() const {
  Journal journal{"apply", op_, {}};
  for (const auto& [path, entry] : before_) journal.files.push_back({path, {entry.blob, entry.text}, entry.made_folders});
  return write_journal(folder_, journal);
}

void ToolWriteSession::before_new_folders(const fs::path& path) {
  std::error_code ec;
  for (fs::path folder = path.parent_path(); !folder.empty() && !is_home(folder); folder = folder.parent_path()) {
    if (fs::exists(fs::symlink_status(folder, ec))) break;
    new_folders_.insert(folder);
    if (folder == folder.parent_path()) break;
  }
}

int ToolWriteSession::made_folders_above(const fs::path& path) const {
  int levels = 0;
  std::error_code ec;
  for (fs::path folder = path.parent_path(); !folder.empty() && !is_home(folder); folder = folder.parent_path()) {
    if (!new_folders_.contains(folder) && fs::exists(fs::symlink_status(folder, ec))) break;
    ++levels;
    if (folder == folder.parent_path()) break;
  }
  return levels;
}

Result<void> ToolWriteSession::before_change(const fs::path& path) {
  if (before_.contains(path)) return {};
  if (!is_group_file(group_, path))
    return make_error(fmt::format("{} is not one of the files Vantreel changes for this tool; it was left unchanged",
                                  platform::shown_path(path)));
  if (before_.empty())
    if (auto made = make_folder(folder_); !made) return made;
  auto current = read_tool_file(path);
  if (!current)
    return make_error(fmt::format("{} could not be read ({}); it was left unchanged", platform::shown_path(path),
                                  current.error()));
  auto kept = keep_blob(folder_, *current, op_, "before");
  if (!kept) return make_error(kept.error());
  before_[path] = Entry{kept->blob, std::move(kept->text), made_folders_above(path)};
  if (auto saved = save_journal(); !saved) {
    before_.erase(path);
    return make_error(fmt::format("could not record the change of {}: {}", platform::shown_path(path), saved.error()));
  }
  return {};
}

Result<void> ToolWriteSession::commit() {
  done_ = true;
  if (before_.empty()) return {};
  Manifest manifest;
  if (auto earlier = read_manifest(folder_, group_); earlier.loaded()) manifest = std::move(earlier.value);
  else if (earlier.damaged()) keep_damaged(folder_ / kManifestFile, group_, earlier.why);  // a new record starts
  for (const auto& [path, entry] : before_) {
    auto now = read_tool_file(path);
    auto applied = now ? keep_blob(folder_, *now, op_, "applied") : Result<KeptText>(make_error(now.error()));
    if (!applied) {
      roll_back();
      return make_error(applied.error());
    }
    auto known = std::find_if(manifest.files.begin(), manifest.files.end(),
                              [&](const ManifestEntry& e) { return e.path.lexically_normal() == path.lexically_normal(); });
    if (known != manifest.files.end()) known->applied = std::move(*applied);
    else manifest.files.push_back({path, {entry.blob, entry.text}, std::move(*applied), entry.made_folders});
  }
  manifest.op = op_;
  if (auto written = write_manifest(folder_, manifest); !written) {
    roll_back();
    return make_error(fmt::format("could not record the apply: {}", written.error()));
  }
  std::error_code ec;
  fs::remove(folder_ / kJournalFile, ec);
  drop_unused_blobs(folder_, &manifest);
  return {};
}

void ToolWriteSession::roll_back() {
  done_ = true;
  if (before_.empty()) return;
  Journal journal{"apply", op_, {}};
  for (const auto& [path, entry] : before_) journal.files.push_back({path, {entry.blob, entry.text}, entry.made_folders});
  if (auto undone = undo_journal(journal); !undone) {
    log::warnf(kTarget, "{} Could not put a file back after a failed apply: {}", kTag, undone.error());
    return;  // the journal stays: the next start tries again
  }
  std::error_code ec;
  fs::remove(folder_ / kJournalFile, ec);
  auto manifest = read_manifest(folder_, group_);
  if (!manifest.damaged()) drop_unused_blobs(folder_, manifest.loaded() ? &manifest.value : nullptr);
}

namespace {

struct Planned {
  fs::path path;
  std::optional<std::string> now;     // the file as it is
  std::optional<std::string> target;  // what it becomes
  int made_folders = 0;
};

Result<std::vector<Planned>> plan_restore(const Manifest& manifest, bool& exact) {
  std::vector<Planned> plan;
  for (const auto& entry : manifest.files) {
    auto now = read_tool_file(entry.path);
    if (!now) return make_error(fmt::format("{} could not be read: {}", platform::shown_path(entry.path), now.error()));
    Planned step{entry.path, *now, entry.original.text, entry.made_folders};
    if (*now && *now != entry.applied.text) {
      exact = false;
      step.target = take_out_changes(entry.original.text, entry.applied.text.value_or(""), **now);
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

// After a restore: the records and the blobs they name go, then the folder when nothing else is in it.
void clear_group_folder(const fs::path& folder, const Manifest& manifest, const Journal& journal) {
  std::error_code ec;
  fs::remove(folder / kManifestFile, ec);
  fs::remove(folder / kJournalFile, ec);
  for (const auto& names : {blobs_of(manifest), blobs_of(journal)})
    for (const auto& name : names) fs::remove(folder / name, ec);
  drop_unused_blobs(folder, nullptr);
  fs::remove(folder, ec);  // only when empty: a record kept aside keeps it
}

}  // namespace

std::optional<Result<LedgerRestore>> restore_from_ledger(std::string_view tool_id) {
  const std::string group = tool_file_group(tool_id);
  const fs::path folder = ledger_root() / group;
  auto manifest = read_manifest(folder, group);
  if (manifest.missing()) return std::nullopt;
  if (manifest.damaged()) {
    keep_damaged(folder / kManifestFile, group, manifest.why);
    return Result<LedgerRestore>(make_error(std::string(kDamagedRecord)));
  }

  LedgerRestore outcome;
  auto plan = plan_restore(manifest.value, outcome.exact);
  if (!plan) return Result<LedgerRestore>(make_error(plan.error()));

  const std::string& op = manifest.value.op;
  Journal journal{"restore", op, {}};
  for (const auto& step : *plan) {
    if (step.now == step.target) continue;
    auto kept = keep_blob(folder, step.now, op, "restoring");
    if (!kept) return Result<LedgerRestore>(make_error(kept.error()));
    journal.files.push_back({step.path, std::move(*kept), 0});
  }
  if (auto saved = write_journal(folder, journal); !saved)
    return Result<LedgerRestore>(make_error(fmt::format("could not record the restore: {}", saved.error())));

  for (const auto& step : *plan) {
    if (step.now == step.target) continue;
    if (auto put = put_file(step.path, step.target); !put) {
      if (auto undone = undo_journal(journal); undone) {
        std::error_code ec;
        fs::remove(folder / kJournalFile, ec);
      }
      return Result<LedgerRestore>(make_error(put.error()));
    }
  }
  std::error_code ec;
  fs::remove(folder / kManifestFile, ec);  // the restore is done from here on
  if (ec) return Result<LedgerRestore>(make_error(ec.message()));
  for (const auto& step : *plan)
    if (!step.target) remove_made_folders(step.path, step.made_folders);
  clear_group_folder(folder, manifest.value, journal);
  return Result<LedgerRestore>(outcome);
}

namespace {

// Removes the leftovers of interrupted writes beside every file a record names.
template <class Entries>
void remove_leftovers_beside(const Entries& files) {
  std::vector<fs::path> folders;
  for (const auto& entry : files)
    if (std::find(folders.begin(), folders.end(), entry.path.parent_path()) == folders.end())
      folders.push_back(entry.path.parent_path());
  for (const auto& folder : folders) platform::remove_stale_temp_files(folder);
}

void recover_group(const fs::path& folder) {
  const std::string group = platform::path_text(folder.filename());
  if (!is_plain_tool_id(group)) return;
  auto journal = read_journal(folder, group);
  auto manifest = read_manifest(folder, group);
  if (journal.damaged() || (journal.loaded() && manifest.damaged())) {
    // Whether the operation committed cannot be told: nothing is done with the tool's files.
    if (journal.damaged()) keep_damaged(folder / kJournalFile, group, journal.why);
    else keep_damaged(folder / kJournalFile, group, "its manifest is damaged");
    if (manifest.damaged()) keep_damaged(folder / kManifestFile, group, manifest.why);
    return;
  }
  if (journal.loaded()) {
    remove_leftovers_beside(journal.value.files);
    const bool manifest_has_op = manifest.loaded() && manifest.value.op == journal.value.op;
    const bool committed = journal.value.kind == "apply" ? manifest_has_op : !manifest_has_op;
    if (!committed) {
      if (auto undone = undo_journal(journal.value); !undone) {
        log::warnf(kTarget, "{} An interrupted change of {} could not be undone: {}", kTag, group, undone.error());
        return;
      }
      log::infof(kTarget, "{} Undid an interrupted change of {}", kTag, group);
    }
    std::error_code ec;
    fs::remove(folder / kJournalFile, ec);
    manifest = read_manifest(folder, group);
  }
  if (manifest.damaged()) {
    keep_damaged(folder / kManifestFile, group, manifest.why);
    return;
  }
  if (manifest.missing()) {
    drop_unused_blobs(folder, nullptr);
    std::error_code ec;
    fs::remove(folder, ec);  // only when empty
    return;
  }
  drop_unused_blobs(folder, &manifest.value);
  remove_leftovers_beside(manifest.value.files);
}

}  // namespace

void recover_tool_writes() {
  const fs::path root = ledger_root();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    // Temporary files of interrupted record and blob writes (a blob may hold a key) go first.
    removed += platform::remove_stale_temp_files(it->path());
    recover_group(it->path());
  }
  const fs::path data = home_data_dir();
  removed += platform::remove_stale_temp_files(data);
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) removed += platform::remove_stale_temp_files(it->path());
  }
  if (removed > 0) log::infof(kTarget, "{} Removed {} temporary files of interrupted writes", kTag, removed);
}

}  // namespace vantreel::services::tool_config
