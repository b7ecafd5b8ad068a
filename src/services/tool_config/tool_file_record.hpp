#pragma once
// The two records of the tool-file ledger (tool_file_ledger.hpp) as values, and reading them whole.
//
// manifest.json  {"op": text, "files": [entry, ...]}, each entry
//                  "path"            the file, as the hexadecimal digits of its bytes
//                  "original"        blob of its text before the first apply ("": there was no file)
//                  "applied"         blob of what the last apply left in it ("": no file)
//                  "originalSize", "originalSha256", "appliedSize", "appliedSha256"
//                                    of every blob named
//                  "madeFolders"     how many folders above the file the first apply created
// journal.json   {"kind": "apply" or "restore", "op": text, "files": [entry, ...]}, each entry
//                  "path", "before" (blob of the file as it was, "": no file), "beforeSize",
//                  "beforeSha256", "madeFolders"
//
// A record is outside input like any other file, and is taken only whole. It is damaged when it
// is not JSON (strict: no byte-order mark, comments or trailing text), nests deeper than a record
// of ours can, is larger than one can be, or is not of the shape above; when an entry names a path
// that is not one of the group's own files (tool_file_set.hpp), is relative, or lies outside the
// home folder once links are resolved, or names one path twice; when a blob name is not of the form
// keep_blob gives ("<op>-<role>-<n>.blob"), or is no regular file in the group folder; when a blob's
// bytes do not have the size and SHA-256 its entry gives; or when "madeFolders" counts above the
// home folder. An entry of the previous form (path, original, applied; path, before) carries no
// sizes or hashes: after the path and name checks its blobs are taken as they are.
//
// Reading a record reads every blob it names, so that nothing is written before all of it is known
// good.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// A text kept in the group folder.
struct KeptText {
  std::string blob;                 // empty: no file
  std::optional<std::string> text;  // the blob's bytes; nothing for no file
};

struct ManifestEntry {
  std::filesystem::path path;
  KeptText original, applied;
  int made_folders = 0;
};
struct Manifest {
  std::string op;
  std::vector<ManifestEntry> files;
};

struct JournalEntry {
  std::filesystem::path path;
  KeptText before;
  int made_folders = 0;
};
struct Journal {
  std::string kind;  // "apply" or "restore"
  std::string op;
  std::vector<JournalEntry> files;
};

template <class T>
struct RecordRead {
  enum class State { Missing, Damaged, Loaded } state = State::Missing;
  T value{};
  std::string why;  // what is wrong, when Damaged (for the log)
  bool missing() const { return state == State::Missing; }
  bool damaged() const { return state == State::Damaged; }
  bool loaded() const { return state == State::Loaded; }
};

RecordRead<Manifest> read_manifest(const std::filesystem::path& folder, std::string_view group);
RecordRead<Journal> read_journal(const std::filesystem::path& folder, std::string_view group);

// Writes `text` into a new blob of the folder (owner-only) named for the op and role; nothing to
// keep (no file) gives an empty name.
Result<KeptText> keep_blob(const std::filesystem::path& folder, const std::optional<std::string>& text,
                           std::string_view op, std::string_view role);

Result<void> write_manifest(const std::filesystem::path& folder, const Manifest& manifest);
Result<void> write_journal(const std::filesystem::path& folder, const Journal& journal);

// Whether `name` has the form of a blob name keep_blob gives.
bool is_blob_name(std::string_view name);

// The names of the blobs a record names.
std::vector<std::string> blobs_of(const Manifest& manifest);
std::vector<std::string> blobs_of(const Journal& journal);

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kJournalFile = "journal.json";

}  // namespace vantreel::services::tool_config
