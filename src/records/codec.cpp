// Messages, the generic record reading and writing, and untagged choices.
#include "records/codec.hpp"

#include <nlohmann/json.hpp>

#include "records/value_source.hpp"

namespace vantreel::records {

// ---------------------------------------------------------------------------------------------
// Status

Status Status::error(std::string message) {
  Status s;
  s.err_ = std::make_unique<Err>();
  s.err_->message = std::move(message);
  return s;
}

Status Status::error_at(std::string message, std::size_t line, std::size_t column) {
  Status s = error(std::move(message));
  s.set_position(line, column);
  return s;
}

const std::string& Status::message() const {
  static const std::string empty;
  return err_ ? err_->message : empty;
}

void Status::set_position(std::size_t line, std::size_t column) {
  if (!err_) return;
  err_->line = line;
  err_->column = column;
  err_->positioned = true;
}

std::string Status::text() const {
  if (!err_) return {};
  if (!err_->positioned) return err_->message;
  return err_->message + " at line " + std::to_string(err_->line) + " column " + std::to_string(err_->column);
}

Status missing_field(std::string_view key) { return Status::error("missing field `" + std::string(key) + "`"); }

Status duplicate_field(std::string_view key) {
  return Status::error("duplicate field `" + std::string(key) + "`");
}

Status invalid_length(std::size_t n, std::string_view expected) {
  return Status::error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Status invalid_type(std::string_view found, std::string_view expected) {
  return Status::error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Status invalid_value(std::string_view found, std::string_view expected) {
  return Status::error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Status unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  std::string msg = "unknown variant `" + std::string(variant) + "`, ";
  if (names.empty()) {
    msg += "there are no variants";
    return Status::error(std::move(msg));
  }
  msg += "expected ";
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) {
    msg += tick(names[0]);
  } else if (names.size() == 2) {
    msg += tick(names[0]) + " or " + tick(names[1]);
  } else {
    msg += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += tick(names[i]);
    }
  }
  return Status::error(std::move(msg));
}

Status custom_error(std::string message) { return Status::error(std::move(message)); }

// ---------------------------------------------------------------------------------------------
// Records

namespace {

bool key_names_field(const FieldSpec& f, std::string_view key) {
  if (f.key == key) return true;
  for (const auto& a : f.aliases)
    if (a == key) return true;
  return false;
}

Status read_object_form(Source& s, const RecordSchema& schema, void* record, MapAccess& map) {
  const std::size_t n = schema.fields.size();
  std::vector<bool> seen(n, false);
  std::string key;
  for (;;) {
    bool more = false;
    VANTREEL_TRY(map.next_key(key, more));
    if (!more) break;
    std::size_t idx = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (key_names_field(schema.fields[i], key)) {
        idx = i;
        break;
      }
    }
    if (idx == n) {
      VANTREEL_TRY(map.value());
      VANTREEL_TRY(s.skip());
      continue;
    }
    const FieldSpec& f = schema.fields[idx];
    if (seen[idx]) return duplicate_field(f.key);
    VANTREEL_TRY(map.value());
    VANTREEL_TRY(f.read(s, record));
    seen[idx] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    const FieldSpec& f = schema.fields[i];
    if (f.settle && (f.optional || f.has_default)) {
      f.settle(record);
    } else {
      return missing_field(f.key);
    }
  }
  return {};
}

Status read_array_form(Source& s, const RecordSchema& schema, void* record, SeqAccess& seq) {
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const FieldSpec& f = schema.fields[i];
    bool more = false;
    VANTREEL_TRY(seq.next(more));
    if (more) {
      VANTREEL_TRY(f.read(s, record));
    } else if (f.has_default && f.settle) {
      f.settle(record);
    } else {
      return invalid_length(i, schema.expected_len);
    }
  }
  return {};
}

}  // namespace

Status read_record(Source& s, const RecordSchema& schema, void* record) {
  return s.read_struct(
      schema.expected, [&](SeqAccess& seq) { return read_array_form(s, schema, record, seq); },
      [&](MapAccess& map) { return read_object_form(s, schema, record, map); });
}

void write_record(Writer& w, const RecordSchema& schema, const void* record) {
  w.begin_object();
  for (const FieldSpec& f : schema.fields) {
    if (f.is_unset(record)) {
      if (f.omit_unset) continue;
      w.key(f.key);
      w.null();
      continue;
    }
    w.key(f.key);
    f.write(w, record);
  }
  w.end_object();
}

Status read_untagged(Source& s, std::string_view enum_name,
                     std::initializer_list<FunctionRef<Status(Source&)>> attempts) {
  nlohmann::ordered_json whole;
  VANTREEL_TRY(s.read_json(whole));
  for (const auto& attempt : attempts) {
    ValueSource<nlohmann::ordered_json> vs(whole);
    if (attempt(vs).ok()) return {};
  }
  return Status::error("data did not match any variant of untagged enum " + std::string(enum_name));
}

// ---------------------------------------------------------------------------------------------
// Entry points over parsed values

namespace detail {

Status read_value_with(const nlohmann::json& value, ReadFn fn) {
  ValueSource<nlohmann::json> vs(value);
  return fn(vs);
}

Status read_value_with(const nlohmann::ordered_json& value, ReadFn fn) {
  ValueSource<nlohmann::ordered_json> vs(value);
  return fn(vs);
}

}  // namespace detail

}  // namespace vantreel::records
