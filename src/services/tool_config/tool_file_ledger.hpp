#pragma once
// What an apply changed in a tool's files, kept so that a restore undoes exactly that, and the
// journal that makes a write spanning several files whole after a crash.
//
// Per group of tool ids that share files ("codex" for codex and codexdesktop, "opencode" for
// opencode and opencodedesktop, else the id), the data folder holds originals/<group>/ (owner-only):
//   manifest.json  every file the applies since the last restore changed: its text before the first
//                  of them (or that there was none) and what the last apply left in it
//   journal.json   only while an apply or a restore runs: each file it is about to change, as it
//                  was before; the operation is committed when the manifest says so (an apply writes
//                  its id into the manifest, a restore removes the manifest)
//   *.blob         the texts both refer to
// At the next start recover_tool_writes() undoes an operation that never committed, so a crash at
// any point leaves every file of the group as it was before that operation, or as it left them.
//
// ToolWriteSession: the apply command opens one around a writer, on the calling thread;
// write_tool_file and remove_tool_file (tool_files.hpp) report every file to it before changing it.
// commit() records the apply; a session that ends without commit puts every file back.
//
// restore_from_ledger: nothing when the group has no manifest (never applied, or applied by an older
// build). Otherwise each file gets its text from before the first apply back when it still holds
// what the last apply wrote (or is gone), or loses only what the applies changed
// (change_merge.hpp) when the user edited it since; a file that did not exist before is removed
// unless the user added to it. Every text is worked out before anything is written; a failed write
// puts every file back and answers the failure.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// The group of a tool id (see above).
std::string tool_file_group(std::string_view tool_id);

class ToolWriteSession {
 public:
  explicit ToolWriteSession(std::string_view tool_id);
  ~ToolWriteSession();
  ToolWriteSession(const ToolWriteSession&) = delete;
  ToolWriteSession& operator=(const ToolWriteSession&) = delete;

  // The file is about to change: its text (or its absence) is kept in the journal, once per
  // session. An error means the file must not be changed.
  Result<void> before_change(const std::filesystem::path& path);
  // Records the apply in the manifest and drops the journal.
  Result<void> commit();

 private:
  struct Entry {
    std::string blob;  // empty: the file did not exist
  };
  void roll_back();
  Result<void> save_journal() const;

  std::filesystem::path folder_;
  std::string op_;
  std::map<std::filesystem::path, Entry> before_;
  bool done_ = false;
  ToolWriteSession* outer_ = nullptr;
};

// The session open on this thread, or nullptr.
ToolWriteSession* active_write_session();

struct LedgerRestore {
  bool exact = true;  // every file is byte for byte as before the first apply
};
std::optional<Result<LedgerRestore>> restore_from_ledger(std::string_view tool_id);

// At start: finishes or undoes every interrupted apply and restore, then removes the leftovers of
// interrupted writes (temporary files) beside every file the ledger knows and in the data folder.
void recover_tool_writes();

}  // namespace vantreel::services::tool_config
