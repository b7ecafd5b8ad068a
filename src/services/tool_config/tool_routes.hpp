#pragma once
// The two entries behind the apply and restore commands: which writer or restorer serves a tool
// id, and what happens around it.
//
// apply_model_to_tool(tool id, model):
//   1. refuses a tool id that is not a plain name ([A-Za-z0-9._-], not "." or "..");
//   2. deciphers an enveloped key (a key that cannot be deciphered is used as it came);
//   3. logs "[ToolConfigManager] Applying model to {}", adjusts the record (adjust_model_info);
//   4. hands it to the tool's writer: its own, else the relay-file writer for a "custom"
//      definition, else the generic mapped-JSON writer, inside a ToolWriteSession
//      (tool_file_ledger.hpp): a writer that answers failure leaves every file as it found it, and
//      a success is recorded so that a restore can undo it.
// restore_tool_to_official(tool id): the same id check, then "Unknown tool: {}" for an id without
// a definition, then the ledger's restore, answered with one of the two restored_message texts
// (or "Failed to restore {label}: {reason}"). When the ledger knows nothing of the tool (never
// applied, restored already, or applied by an older build), its files are looked at for a mark of
// ours (shows_our_mark): without one nothing is written or deleted and the answer is the success
// nothing_changed_message; with one, Codex loses only our settings (codex_restore.hpp) and any
// other tool gets its own restorer or the generic restore.
//
// Applies and restores of one tool run one at a time (ids that share files, such as "codex" and
// "codexdesktop", share a turn): two quick clicks never interleave two writers on one file. Both
// block; callers run them off the event loop. Every outcome is a ToolConfigResult.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// For "claudecode" with protocol "anthropic" only: baseUrl loses its trailing "/" and then one
// "/v1"; with oneMContext on, a non-empty model gains "[1m]" unless it already ends so.
records::ModelInfo adjust_model_info(std::string_view tool_id, records::ModelInfo model);

// [A-Za-z0-9._-]+ and neither "." nor "..".
bool is_plain_tool_id(std::string_view tool_id);

// The turn of a tool's files, held by an apply or restore for its whole run.
std::unique_lock<std::mutex> take_turn(std::string_view tool_id);

// The tool's name as the user sees it ("Codex CLI", the definition's name, else the id).
std::string tool_label(std::string_view tool_id);
// "{label} restored to your previous configuration." when every file is back byte for byte, else
// "Vantreel's settings removed from {label}; your other settings were kept."
std::string restored_message(std::string_view label, bool exact);

// "Nothing of Vantreel's is in {label}'s settings; nothing was changed."
std::string nothing_changed_message(std::string_view label);

// Whether the tool's files show that an apply of ours is in effect: a relay file of its group
// (tool_file_set.hpp); for Codex also codex-auth.bak.json, or a config.toml that names our proxy
// (127.0.0.1:53682) or has Codex use our provider table with a base_url in it; for any other tool one of its own
// files naming our proxy, and for the tools whose restorer takes out only our members (grok,
// opencode, zcode, mimocode, pi, claudedesktop) a file holding our provider key ("vantreel").
bool shows_our_mark(std::string_view tool_id, const std::filesystem::path& config_path);

records::ToolConfigResult apply_model_to_tool(std::string_view tool_id, records::ModelInfo model);
records::ToolConfigResult restore_tool_to_official(std::string_view tool_id);

}  // namespace vantreel::services::tool_config
