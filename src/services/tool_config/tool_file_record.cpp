#include "services/tool_config/tool_file_record.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "records/load_result.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/tool_file_set.hpp"
#include "utils/fs.hpp"
#include "utils/hex.hpp"
#include "utils/json_string.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A record of ours holds one entry per file of a group: far below both bounds.
constexpr std::uint64_t kMaxRecordBytes = 1u << 20;
constexpr std::size_t kMaxRecordDepth = 4;

// Paths are kept as the hexadecimal digits of their bytes: any name survives the JSON text.
std::string encode_path(const fs::path& path) { return hex::lower(platform::path_text(path)); }

std::optional<fs::path> decode_path(std::string_view hex_text) {
  if (hex_text.empty() || hex_text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex_text.size(); i += 2) {
    int hi = hex::digit_value(hex_text[i]), lo = hex::digit_value(hex_text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return platform::path_from_text(bytes);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "";
  return hex::lower({reinterpret_cast<const char*>(digest), len});
}

bool inside(const fs::path& folder, const fs::path& path) {
  fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The file, once every link on its way is resolved, lies inside the (resolved) home folder.
// Answers how many folders lie between the home folder and the file.
Result<int> check_inside_home(const fs::path& path) {
  auto home = platform::home_dir();
  if (!home) return make_error("no home folder");
  std::error_code ec;
  const fs::path home_real = fs::canonical(*home, ec);
  if (ec) return make_error("the home folder cannot be resolved");
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec || !inside(home_real, real))
    return make_error(fmt::format("{} lies outside the home folder", platform::path_text(path)));
  const fs::path rel = path.parent_path().lexically_normal().lexically_relative(home->lexically_normal());
  int depth = 0;
  for (const auto& part : rel)
    if (!part.empty() && part != ".") ++depth;
  return depth;
}

Result<fs::path> checked_path(const Json& entry, std::string_view group) {
  auto it = entry.find("path");
  if (it == entry.end() || !it->is_string()) return make_error("an entry without a path");
  auto path = decode_path(it->get_ref<const std::string&>());
  if (!path) return make_error("a path that does not decode");
  if (!is_group_file(group, *path))
    return make_error(fmt::format("{} is not one of the group's files", platform::path_text(*path)));
  return *path;
}

// The blob `role` of an entry, checked and read. `sealed`: an entry of this build, which gives
// the size and hash of every blob it names.
Result<KeptText> checked_blob(const fs::path& folder, const Json& entry, const std::string& role, bool sealed) {
  auto it = entry.find(role);
  if (it == entry.end() || !it->is_string()) return make_error(fmt::format("an entry without \"{}\"", role));
  KeptText kept{it->get<std::string>(), std::nullopt};
  const auto size_it = entry.find(role + "Size");
  const auto hash_it = entry.find(role + "Sha256");
  if (kept.blob.empty()) {
    if (size_it != entry.end() || hash_it != entry.end()) return make_error("a size or hash for no file");
    return kept;
  }
  if (!is_blob_name(kept.blob)) return make_error(fmt::format("\"{}\" is not a blob name of ours", kept.blob));
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
  if (size_it != entry.end()) {
    if (!size_it->is_number_unsigned()) return make_error("a size that is not a count");
    size = size_it->get<std::uint64_t>();
  }
  if (hash_it != entry.end()) {
    if (!hash_it->is_string() || hash_it->get_ref<const std::string&>().size() != 64)
      return make_error("a hash that is not one");
    hash = hash_it->get<std::string>();
  }
  if (sealed && (!size || !hash)) return make_error(fmt::format("blob {} without its size and hash", kept.blob));

  const fs::path file = folder / kept.blob;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular)
    return make_error(fmt::format("blob {} is missing", kept.blob));
  // A size that does not match is refused before the bytes are read.
  if (size && platform::regular_file_size(file) != size)
    return make_error(fmt::format("blob {} does not have its size", kept.blob));
  auto bytes = read_file(file);
  if (!bytes) return make_error(fmt::format("blob {} cannot be read: {}", kept.blob, bytes.error()));
  if (size && bytes->size() != *size) return make_error(fmt::format("blob {} does not have its size", kept.blob));
  if (hash && sha256_hex(*bytes) != *hash) return make_error(fmt::format("blob {} does not match its hash", kept.blob));
  kept.text = std::move(*bytes);
  return kept;
}

// "madeFolders", which only an entry of this build has (nothing: an entry of the earlier form).
Result<std::optional<int>> checked_made_folders(const Json& entry, int depth) {
  auto it = entry.find("madeFolders");
  if (it == entry.end()) return std::optional<int>();
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > static_cast<std::uint64_t>(depth))
    return make_error("a count of made folders that reaches the home folder");
  return std::optional<int>(static_cast<int>(it->get<std::uint64_t>()));
}

// What manifest and journal entries share: the path, checked, and the count of made folders.
struct EntryHead {
  fs::path path;
  int made_folders = 0;
  bool sealed = false;
};
Result<EntryHead> checked_head(const Json& entry, std::string_view group, std::set<fs::path>& seen) {
  if (!entry.is_object()) return make_error("an entry that is not an object");
  auto path = checked_path(entry, group);
  if (!path) return make_error(path.error());
  if (!seen.insert(path->lexically_normal()).second) return make_error("one path named twice");
  auto depth = check_inside_home(*path);
  if (!depth) return make_error(depth.error());
  auto made = checked_made_folders(entry, *depth);
  if (!made) return make_error(made.error());
  return EntryHead{std::move(*path), made->value_or(0), made->has_value()};
}

Result<const Json*> checked_files(const Json& record) {
  auto it = record.find("files");
  if (it == record.end() || !it->is_array()) return make_error("no list of files");
  return &*it;
}

Result<std::string> checked_op(const Json& record) {
  auto it = record.find("op");
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 64)
    return make_error("no operation id");
  return it->get<std::string>();
}

// The record's JSON, or nothing with `out` saying whether there was none or what is wrong.
template <class T>
std::optional<Json> load_record(const fs::path& file, RecordRead<T>& out) {
  std::error_code ec;
  const auto type = fs::symlink_status(file, ec).type();
  if (type == fs::file_type::not_found) return std::nullopt;
  out.state = RecordRead<T>::State::Damaged;
  if (type != fs::file_type::regular) {
    out.why = "not a regular file";
    return std::nullopt;
  }
  if (platform::regular_file_size(file).value_or(0) > kMaxRecordBytes) {
    out.why = "larger than a record of ours";
    return std::nullopt;
  }
  records::FileText read = records::read_text_file(file);
  if (read.state != records::LoadState::Loaded) {
    out.why = read.error.empty() ? "cannot be read" : read.error;
    return std::nullopt;
  }
  if (read.text.starts_with("\xEF\xBB\xBF") || json_string::nests_deeper_than(read.text, kMaxRecordDepth)) {
    out.why = "not a record of ours";
    return std::nullopt;
  }
  Json value = Json::parse(read.text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded() || !value.is_object()) {
    out.why = "not a JSON object";
    return std::nullopt;
  }
  return value;
}

std::atomic<unsigned> g_blob_counter{0};

void put_blob(Json& entry, const std::string& role, const KeptText& kept) {
  entry[role] = kept.blob;
  if (kept.blob.empty() || !kept.text) return;
  entry[role + "Size"] = static_cast<std::uint64_t>(kept.text->size());
  entry[role + "Sha256"] = sha256_hex(*kept.text);
}

}  // namespace

bool is_blob_name(std::string_view name) {
  // "<hex>-<hex>-<role>-<decimal>.blob", as keep_blob makes it.
  if (name.size() > 96 || !name.ends_with(".blob")) return false;
  name.remove_suffix(5);
  auto take = [&](auto accept) {
    std::size_t n = 0;
    while (n < name.size() && accept(name[n])) ++n;
    std::string_view part = name.substr(0, n);
    name.remove_prefix(n);
    return part;
  };
  auto hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto dash = [&] {
    if (!name.starts_with('-')) return false;
    name.remove_prefix(1);
    return true;
  };
  if (take(hex_digit).empty() || !dash() || take(hex_digit).empty() || !dash()) return false;
  std::string_view role = take(letter);
  if (role != "before" && role != "applied" && role != "restoring") return false;
  if (!dash() || take(digit).empty()) return false;
  return name.empty();
}

namespace {

Result<Manifest> checked_manifest(const fs::path& folder, const Json& record, std::string_view group) {
  Manifest out;
  auto op = checked_op(record);
  if (!op) return make_error(op.error());
  out.op = std::move(*op);
  auto files = checked_files(record);
  if (!files) return make_error(files.error());
  std::set<fs::path> seen;
  for (const auto& entry : **files) {
    auto head = checked_head(entry, group, seen);
    if (!head) return make_error(head.error());
    auto original = checked_blob(folder, entry, "original", head->sealed);
    if (!original) return make_error(original.error());
    auto applied = checked_blob(folder, entry, "applied", head->sealed);
    if (!applied) return make_error(applied.error());
    out.files.push_back({std::move(head->path), std::move(*original), std::move(*applied), head->made_folders});
  }
  return out;
}

Result<Journal> checked_journal(const fs::path& folder, const Json& record, std::string_view group) {
  Journal out;
  auto kind = record.find("kind");
  if (kind == record.end() || !kind->is_string() || (*kind != "apply" && *kind != "restore"))
    return make_error("no kind of operation");
  out.kind = kind->get<std::string>();
  auto op = checked_op(record);
  if (!op) return make_error(op.error());
  out.op = std::move(*op);
  auto files = checked_files(record);
  if (!files) return make_error(files.error());
  std::set<fs::path> seen;
  for (const auto& entry : **files) {
    auto head = checked_head(entry, group, seen);
    if (!head) return make_error(head.error());
    auto before = checked_blob(folder, entry, "before", head->sealed);
    if (!before) return make_error(before.error());
    out.files.push_back({std::move(head->path), std::move(*before), head->made_folders});
  }
  return out;
}

template <class T, class Check>
RecordRead<T> read_record(const fs::path& folder, std::string_view file, std::string_view group, Check check) {
  RecordRead<T> out;
  auto record = load_record(folder / file, out);
  if (!record) return out;
  auto value = check(folder, *record, group);
  if (!value) {
    out.why = value.error();
    return out;
  }
  out.state = RecordRead<T>::State::Loaded;
  out.value = std::move(*value);
  return out;
}

}  // namespace

RecordRead<Manifest> read_manifest(const fs::path& folder, std::string_view group) {
  return read_record<Manifest>(folder, kManifestFile, group, checked_manifest);
}

RecordRead<Journal> read_journal(const fs::path& folder, std::string_view group) {
  return read_record<Journal>(folder, kJournalFile, group, checked_journal);
}

Result<KeptText> keep_blob(const fs::path& folder, const std::optional<std::string>& text, std::string_view op,
                           std::string_view role) {
  if (!text) return KeptText{};
  std::string name = fmt::format("{}-{}-{}.blob", op, role, g_blob_counter.fetch_add(1));
  if (auto written = write_file_atomic(folder / name, *text, kSecretFileMode); !written)
    return make_error(fmt::format("could not keep a copy of a file: {}", written.error()));
  return KeptText{std::move(name), text};
}

Result<void> write_manifest(const fs::path& folder, const Manifest& manifest) {
  Json files = Json::array();
  for (const auto& e : manifest.files) {
    Json entry = {{"path", encode_path(e.path)}, {"madeFolders", e.made_folders}};
    put_blob(entry, "original", e.original);
    put_blob(entry, "applied", e.applied);
    files.push_back(std::move(entry));
  }
  return write_file_atomic(folder / kManifestFile, Json{{"op", manifest.op}, {"files", std::move(files)}}.dump(2),
                           kSecretFileMode);
}

Result<void> write_journal(const fs::path& folder, const Journal& journal) {
  Json files = Json::array();
  for (const auto& e : journal.files) {
    Json entry = {{"path", encode_path(e.path)}, {"madeFolders", e.made_folders}};
    put_blob(entry, "before", e.before);
    files.push_back(std::move(entry));
  }
  return write_file_atomic(folder / kJournalFile,
                           Json{{"kind", journal.kind}, {"op", journal.op}, {"files", std::move(files)}}.dump(2),
                           kSecretFileMode);
}

std::vector<std::string> blobs_of(const Manifest& manifest) {
  std::vector<std::string> out;
  for (const auto& e : manifest.files)
    for (const auto* kept : {&e.original, &e.applied})
      if (!kept->blob.empty()) out.push_back(kept->blob);
  return out;
}

std::vector<std::string> blobs_of(const Journal& journal) {
  std::vector<std::string> out;
  for (const auto& e : journal.files)
    if (!e.before.blob.empty()) out.push_back(e.before.blob);
  return out;
}

}  // namespace vantreel::services::tool_config
