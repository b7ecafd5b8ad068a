#pragma once
// Loading a record file so that the caller can tell "no file" from "a file we could not use".
//
// Readers that must never fail answer `value_or_default()` to their own callers, but whoever
// later writes the file back checks `may_overwrite()` first: a file that exists and cannot be
// read or parsed still holds the user's data, and a save must not silently replace it.
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "records/text_position.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

enum class LoadState {
  Missing,     // no file at that path
  Unreadable,  // the file exists but its bytes could not be read as UTF-8 text
  Unparsable,  // the text was read but the record reader refused it
  Loaded,      // the record was read
};

template <class T>
struct LoadResult {
  LoadState state = LoadState::Missing;
  T value{};          // the record when Loaded, else the default
  std::string error;  // the read or parse error when Unreadable or Unparsable
  std::optional<TextPosition> where;  // where the text went wrong, when Unparsable and known

  bool loaded() const { return state == LoadState::Loaded; }
  bool missing() const { return state == LoadState::Missing; }
  bool failed() const { return state == LoadState::Unreadable || state == LoadState::Unparsable; }
  // True when writing the file cannot destroy data that we failed to read.
  bool may_overwrite() const { return !failed(); }
  const T& value_or_default() const& { return value; }
  T value_or_default() && { return std::move(value); }
};

// The whole content of a file as text.
struct FileText {
  LoadState state = LoadState::Missing;  // Missing, Unreadable or Loaded
  std::string text;
  std::string error;
};

// Reads a whole file. A missing file (or a missing folder on its way) is Missing; any other
// failure, and content that is not valid UTF-8, is Unreadable with the reason.
FileText read_text_file(const std::filesystem::path& path);

// Reads a whole file and hands its text to `parse`, a callable from std::string_view to
// Result<T>, or from (std::string_view, std::optional<TextPosition>&) to Result<T> when it can
// tell where the text went wrong.
template <class T, class Parse>
LoadResult<T> load_file_with(const std::filesystem::path& path, Parse&& parse) {
  LoadResult<T> out;
  FileText file = read_text_file(path);
  if (file.state != LoadState::Loaded) {
    out.state = file.state;
    out.error = std::move(file.error);
    return out;
  }
  Result<T> parsed = [&] {
    if constexpr (std::is_invocable_v<Parse&, std::string_view, std::optional<TextPosition>&>)
      return parse(std::string_view(file.text), out.where);
    else
      return parse(std::string_view(file.text));
  }();
  if (!parsed.ok()) {
    out.state = LoadState::Unparsable;
    out.error = parsed.error();
    return out;
  }
  out.state = LoadState::Loaded;
  out.value = std::move(parsed).value();
  return out;
}

}  // namespace vantreel::records
