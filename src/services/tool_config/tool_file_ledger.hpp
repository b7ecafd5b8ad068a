#pragma once
// What an apply changed in a tool's files, kept so that a restore undoes exactly that, and the
// journal that makes a write spanning several files whole after a crash.
//
// Per group of tool ids that share files ("codex" for codex and codexdesktop, "opencode" for
// opencode and opencodedesktop, else the id), the data folder holds originals/<group>/ (owner-only):
//   manifest.json  every file the applies since the last restore changed: its text before the first
//                  of them (or that there was none), what the last apply left in it, and how many
//                  folders above it the first apply created
//   journal.json   only while an apply or a restore runs: each file it is about to change, as it
//                  was before; the operation is committed when the manifest says so (an apply writes
//                  its id into the manifest, a restore removes the manifest)
//   *.blob         the texts both refer to, each with its size and SHA-256 in the record
// (tool_file_record.hpp has the forms.) At the next start recover_tool_writes() undoes an operation
// that never committed, so a crash at any point leaves every file of the group as it was before
// that operation, or as it left them.
//
// A record is checked whole before anything is done with it (tool_file_record.hpp): one that is
// damaged is kept aside (keep_unusable_file), nothing is written, and a restore answers
// kDamagedRecord; the kept copies stay in the folder, which is then never removed.
//
// ToolWriteSession: the apply command opens one around a writer, on the calling thread;
// write_tool_file and remove_tool_file (tool_files.hpp) report every file to it before changing it,
// and ensure_parent_dir every folder it is about to create. A file that is not one of the group's
// own (tool_file_set.hpp) is refused. commit() records the apply; a session that ends without
// commit puts every file back.
//
// restore_from_ledger: nothing when the group has no manifest (never applied, restored already, or
// applied by an older build). Otherwise each file gets its text from before the first apply back
// when it still holds what the last apply wrote (or is gone), or loses only what the applies
// changed (change_merge.hpp) when the user edited it since; a file that did not exist before is
// removed unless the user added to it, and so are the folders the apply created for it once they
// are empty. Every text is worked out before anything is written; a failed write puts every file
// back and answers the failure. The group folder goes only when every entry was restored.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// The group of a tool id (see above).
std::string tool_file_group(std::string_view tool_id);

// The reason a restore gives for a record that did not pass its checks.
inline constexpr std::string_view kDamagedRecord = "the record of what Vantreel changed is damaged; nothing was changed";

class ToolWriteSession {
 public:
  explicit ToolWriteSession(std::string_view tool_id);
  ~ToolWriteSession();
  ToolWriteSession(const ToolWriteSession&) = delete;
  ToolWriteSession& operator=(const ToolWriteSession&) = delete;

  // The file is about to change: its text (or its absence) is kept in the journal, once per
  // session. An error means the file must not be changed.
  Result<void> before_change(const std::filesystem::path& path);
  // The folders above `path` that do not exist yet are about to be created for it.
  void before_new_folders(const std::filesystem::path& path);
  // Records the apply in the manifest and drops the journal.
  Result<void> commit();

 private:
  struct Entry {
    std::string blob;                 // empty: the file did not exist
    std::optional<std::string> text;  // its text
    int made_folders = 0;             // folders above it this apply created
  };
  void roll_back();
  Result<void> save_journal() const;
  int made_folders_above(const std::filesystem::path& path) const;

  std::string group_;
  std::filesystem::path folder_;
  std::string op_;
  std::map<std::filesystem::path, Entry> before_;
  std::set<std::filesystem::path> new_folders_;
  bool done_ = false;
  ToolWriteSession* outer_ = nullptr;
};

// The session open on this thread, or nullptr.
ToolWriteSession* active_write_session();

// While one lives, the session open on this thread records nothing: for OpenCode's launcher
// patch, which lies outside the home folder as often as not and stays after a restore (it does
// nothing once the relay file is gone).
class UnrecordedWrites {
 public:
  UnrecordedWrites();
  ~UnrecordedWrites();
  UnrecordedWrites(const UnrecordedWrites&) = delete;
  UnrecordedWrites& operator=(const UnrecordedWrites&) = delete;

 private:
  ToolWriteSession* paused_;
};

struct LedgerRestore {
  bool exact = true;  // every file is byte for byte as before the first apply
};
std::optional<Result<LedgerRestore>> restore_from_ledger(std::string_view tool_id);

// At start: finishes or undoes every interrupted apply and restore, then removes the leftovers of
// interrupted writes (temporary files) beside every file the ledger knows, in the group folders
// and in the data folder. A damaged record is kept aside and logged as a restore would answer it
// ("[ToolConfigManager] Failed to restore {label}: " kDamagedRecord), and its files are left.
void recover_tool_writes();

}  // namespace vantreel::services::tool_config
