#pragma once
// The record codec: one set of JSON reading and writing rules for every record the program keeps
// in its files or exchanges with the front end.
//
// Reading goes through a pull-style `Source` with two implementations: one over JSON text (errors
// carry " at line N column M") and one over an already parsed JSON value (IPC arguments; no
// positions). Records are declared once with a `Record<T>` builder; the generic reading of the
// object and array forms (duplicates, missing fields, defaults, lengths) is compiled once in
// codec.cpp. Writing produces two-space pretty or compact JSON with fixed escapes and float form.
//
// Declaring a record (header):
//   struct WindowStateRecord { std::uint32_t width = 0; ... };
//   template <> struct RecordDef<WindowStateRecord> { static const RecordSchema& schema(); };
// and (source file):
//   const RecordSchema& RecordDef<WindowStateRecord>::schema() {
//     static const RecordSchema s = Record<WindowStateRecord>("WindowStateRecord")
//         .field("width", &WindowStateRecord::width)
//         ...
//         .build();
//     return s;
//   }
// Field options (they apply to the field declared just before):
//   std::optional<T> member     null and a missing key mean unset; written as null unless...
//   .omit_unset()               ...the key is left out when unset
//   .with_default()             a missing key (or an array form that ends early) takes the
//                               default: unset, or the value-initialised member
//   .field(key, m, defaults_to(v))  the same with a given default value
//   .alias("otherKey")          a second key accepted on reading
//   .field_kind<K>(key, m)      read/write through K::read(Source&, M&) / K::write(Writer&, const M&)
//                               (UsizeKind: u64 whose messages say "usize")
// A field neither optional nor defaulted is required ("missing field `key`").
// Value kinds: std::string, bool, integers (u8..u64, i8..i64), double, std::optional, std::vector,
// std::map<std::string, T>, records, enums with EnumDef<T>, nlohmann::ordered_json, and any
// type with a ValueCodec<T> specialisation (read_untagged helps with untagged choices).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/text_position.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

// ---------------------------------------------------------------------------------------------
// Small helpers

// A non-owning reference to a callable; lives only as long as the call it is passed to.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// Outcome of one reading step. An error may carry the place in the text where reading stopped;
// errors raised by record logic (missing field, ...) get their place from the text reader.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status error(std::string message);
  static Status error_at(std::string message, std::size_t line, std::size_t column);

  bool ok() const noexcept { return !err_; }
  const std::string& message() const;
  bool has_position() const noexcept { return err_ && err_->positioned; }
  std::size_t line() const noexcept { return err_ ? err_->line : 0; }
  std::size_t column() const noexcept { return err_ ? err_->column : 0; }
  void set_position(std::size_t line, std::size_t column);
  // The message, followed by " at line N column M" when it has a place.
  std::string text() const;

 private:
  struct Err {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    bool positioned = false;
  };
  std::unique_ptr<Err> err_;
};

#define VANTREEL_TRY(expr)            \
  do {                                \
    ::vantreel::records::Status st_ = (expr); \
    if (!st_.ok()) return st_;        \
  } while (false)

// The reader's messages.
Status missing_field(std::string_view key);
Status duplicate_field(std::string_view key);
Status invalid_length(std::size_t n, std::string_view expected);
Status invalid_type(std::string_view found, std::string_view expected);
Status invalid_value(std::string_view found, std::string_view expected);
Status unknown_variant(std::string_view variant, std::span<const std::string_view> names);
Status custom_error(std::string message);

// The deepest nesting of arrays and objects the text reader builds values from (the record itself
// is level 1); opening one more level gives "recursion limit exceeded".
inline constexpr std::size_t kMaxRecordDepth = 127;

// The float form of the writer: shortest text that reads back to the same value, ".0" after an
// integral value ("8.0"), exponent form outside 1e-5..1e16 ("1e16", "1.5e-7"). Finite values only.
std::string format_float(double value);

// Removes every character with the Unicode White_Space property; everything else stays in order.
std::string strip_whitespace(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Reading

class Source;

// Elements of an array, pulled one by one; after `more` is true the element is read from the Source.
class SeqAccess {
 public:
  virtual Status next(bool& more) = 0;

 protected:
  ~SeqAccess() = default;
};

// Members of an object: a key, then `value()` before the value is read from (or skipped in) the Source.
class MapAccess {
 public:
  virtual Status next_key(std::string& key, bool& more) = 0;
  virtual Status value() = 0;

 protected:
  ~MapAccess() = default;
};

using SeqBody = FunctionRef<Status(SeqAccess&)>;
using MapBody = FunctionRef<Status(MapAccess&)>;

// Where values come from. Every read_* call takes exactly one whole value.
class Source {
 public:
  virtual ~Source() = default;
  // Consumes a null and sets `is_null`; any other value is left in place.
  virtual Status take_null(bool& is_null) = 0;
  virtual Status read_string(std::string& out) = 0;
  virtual Status read_bool(bool& out) = 0;
  virtual Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) = 0;
  virtual Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) = 0;
  virtual Status read_float(double& out, std::string_view expected) = 0;
  virtual Status read_json(nlohmann::ordered_json& out) = 0;
  // Reads over one well-formed value of any kind (values of keys that name no field).
  virtual Status skip() = 0;
  virtual Status read_seq(std::string_view expected, SeqBody body) = 0;
  virtual Status read_map(std::string_view expected, MapBody body) = 0;
  // A record: object form goes to `map_body`, array form to `seq_body`.
  virtual Status read_struct(std::string_view expected, SeqBody seq_body, MapBody map_body) = 0;
  // A unit enumeration: "NAME" or {"NAME": null}; sets the index of the name.
  virtual Status read_enum(std::span<const std::string_view> names, std::size_t& index) = 0;
  // Takes the value at hand and fails with "invalid type: <found>, expected <expected>".
  virtual Status invalid_type(std::string_view expected) = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}
  void null();
  void boolean(bool v);
  void unsigned_int(std::uint64_t v);
  void signed_int(std::int64_t v);
  void floating(double v);  // non-finite → null
  void string(std::string_view v);
  void json(const nlohmann::ordered_json& v);
  void json(const nlohmann::json& v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void escaped(std::string_view v);
  struct Frame {
    bool has_items = false;
    bool is_array = false;
  };
  std::string out_;
  std::vector<Frame> stack_;
  bool pretty_;
  bool after_key_ = false;
};

// ---------------------------------------------------------------------------------------------
// Value kinds. ValueCodec<T> reads and writes one T; specialise it for a custom kind.

template <class T>
struct ValueCodec;

template <class T>
struct RecordDef;  // specialise with `static const RecordSchema& schema();`

template <class T>
struct EnumDef;  // specialise with `static constexpr std::array<std::string_view, N> names{...};`
                 // the enumerators are 0..N-1 in the order of the names

template <class T>
concept IsRecord = requires { RecordDef<T>::schema(); };
template <class T>
concept IsEnum = std::is_enum_v<T> && requires { EnumDef<T>::names; };

template <>
struct ValueCodec<std::string> {
  static Status read(Source& s, std::string& v) { return s.read_string(v); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct ValueCodec<bool> {
  static Status read(Source& s, bool& v) { return s.read_bool(v); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view int_word() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct ValueCodec<T> {
  static Status read(Source& s, T& v, std::string_view word = detail::int_word<T>()) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t u = 0;
      VANTREEL_TRY(s.read_unsigned(u, std::numeric_limits<T>::max(), word));
      v = static_cast<T>(u);
    } else {
      std::int64_t i = 0;
      VANTREEL_TRY(s.read_signed(i, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), word));
      v = static_cast<T>(i);
    }
    return {};
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.unsigned_int(v);
    else w.signed_int(v);
  }
};

template <>
struct ValueCodec<double> {
  static Status read(Source& s, double& v) { return s.read_float(v, "f64"); }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <>
struct ValueCodec<nlohmann::ordered_json> {
  static Status read(Source& s, nlohmann::ordered_json& v) { return s.read_json(v); }
  static void write(Writer& w, const nlohmann::ordered_json& v) { w.json(v); }
};

template <class T>
struct ValueCodec<std::optional<T>> {
  static Status read(Source& s, std::optional<T>& v) {
    bool is_null = false;
    VANTREEL_TRY(s.take_null(is_null));
    if (is_null) {
      v.reset();
      return {};
    }
    T inner{};
    VANTREEL_TRY(ValueCodec<T>::read(s, inner));
    v = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) ValueCodec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct ValueCodec<std::vector<T>> {
  static Status read(Source& s, std::vector<T>& v) {
    std::vector<T> items;
    VANTREEL_TRY(s.read_seq("a sequence", [&](SeqAccess& seq) -> Status {
      for (;;) {
        bool more = false;
        VANTREEL_TRY(seq.next(more));
        if (!more) return {};
        T item{};
        VANTREEL_TRY(ValueCodec<T>::read(s, item));
        items.push_back(std::move(item));
      }
    }));
    v = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) ValueCodec<T>::write(w, item);
    w.end_array();
  }
};

// A map from text to a value; a key given twice keeps the later value.
template <class T>
struct ValueCodec<std::map<std::string, T>> {
  static Status read(Source& s, std::map<std::string, T>& v) {
    std::map<std::string, T> entries;
    VANTREEL_TRY(s.read_map("a map", [&](MapAccess& map) -> Status {
      for (;;) {
        std::string key;
        bool more = false;
        VANTREEL_TRY(map.next_key(key, more));
        if (!more) return {};
        VANTREEL_TRY(map.value());
        T item{};
        VANTREEL_TRY(ValueCodec<T>::read(s, item));
        entries.insert_or_assign(std::move(key), std::move(item));
      }
    }));
    v = std::move(entries);
    return {};
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      ValueCodec<T>::write(w, item);
    }
    w.end_object();
  }
};

template <class T>
  requires IsEnum<T>
struct ValueCodec<T> {
  static Status read(Source& s, T& v) {
    std::size_t index = 0;
    VANTREEL_TRY(s.read_enum(std::span<const std::string_view>(EnumDef<T>::names), index));
    v = static_cast<T>(index);
    return {};
  }
  static void write(Writer& w, T v) { w.string(EnumDef<T>::names[static_cast<std::size_t>(v)]); }
};

// An unsigned 64-bit count whose messages name "usize"; use with Record::field(...).kind<UsizeKind>().
struct UsizeKind {
  static Status read(Source& s, std::uint64_t& v) { return ValueCodec<std::uint64_t>::read(s, v, "usize"); }
  static void write(Writer& w, std::uint64_t v) { w.unsigned_int(v); }
};

// An untagged choice: the value is read whole and each attempt is tried on it in order; the first
// that succeeds wins, otherwise "data did not match any variant of untagged enum NAME".
// Each attempt should read into its own temporary and assign only on success.
Status read_untagged(Source& s, std::string_view enum_name,
                     std::initializer_list<FunctionRef<Status(Source&)>> attempts);

// ---------------------------------------------------------------------------------------------
// Records

struct FieldSpec {
  std::string key;
  std::vector<std::string> aliases;
  bool optional = false;     // std::optional member: null and absence mean unset
  bool has_default = false;  // takes its default when absent (and when an array form ends before it)
  bool omit_unset = false;   // writer leaves the key out when unset (else writes null)
  std::function<Status(Source&, void*)> read;
  std::function<void(Writer&, const void*)> write;
  std::function<bool(const void*)> is_unset;
  std::function<void(void*)> settle;  // what an absent field becomes (unset or the default)
};

struct RecordSchema {
  std::string name;            // "WindowStateRecord"
  std::string expected;        // "struct WindowStateRecord"
  std::string expected_len;    // "struct WindowStateRecord with 5 elements"
  std::vector<FieldSpec> fields;
};

Status read_record(Source& s, const RecordSchema& schema, void* record);
void write_record(Writer& w, const RecordSchema& schema, const void* record);

namespace detail {
template <class M>
struct OptionalInner {
  using type = void;
};
template <class M>
struct OptionalInner<std::optional<M>> {
  using type = M;
};
template <class M>
inline constexpr bool is_optional_v = !std::is_void_v<typename OptionalInner<M>::type>;
}  // namespace detail

template <class V>
struct DefaultsTo {
  V value;
};
template <class V>
DefaultsTo<std::decay_t<V>> defaults_to(V&& value) {
  return {std::forward<V>(value)};
}

// Builder of a record's schema: fields in declaration (= writing) order, options apply to the
// field declared last.
template <class R>
class Record {
 public:
  explicit Record(std::string name) {
    schema_.name = name;
    schema_.expected = "struct " + name;
  }

  template <class M>
  Record& field(std::string key, M R::*member) {
    FieldSpec f;
    f.key = std::move(key);
    f.optional = detail::is_optional_v<M>;
    f.read = [member](Source& s, void* rec) { return ValueCodec<M>::read(s, static_cast<R*>(rec)->*member); };
    f.write = [member](Writer& w, const void* rec) { ValueCodec<M>::write(w, static_cast<const R*>(rec)->*member); };
    if constexpr (detail::is_optional_v<M>) {
      f.is_unset = [member](const void* rec) { return !(static_cast<const R*>(rec)->*member).has_value(); };
      f.settle = [member](void* rec) { (static_cast<R*>(rec)->*member).reset(); };
    } else {
      f.is_unset = [](const void*) { return false; };
    }
    schema_.fields.push_back(std::move(f));
    initialisers_.push_back([member](void* rec) { static_cast<R*>(rec)->*member = M{}; });
    return *this;
  }

  // Absent → default: unset for an optional field, the value-initialised member otherwise.
  Record& with_default() {
    FieldSpec& f = last();
    f.has_default = true;
    if (!f.optional) f.settle = initialisers_.back();
    return *this;
  }

  // A field that takes `value` when absent: .field("port", &R::port, defaults_to(8080)).
  template <class M, class V>
  Record& field(std::string key, M R::*member, DefaultsTo<V> d) {
    field(std::move(key), member);
    FieldSpec& f = last();
    f.has_default = true;
    auto held = std::make_shared<const M>(M(std::move(d.value)));
    f.settle = [member, held](void* rec) { static_cast<R*>(rec)->*member = *held; };
    return *this;
  }

  // The writer leaves the key out when the value is unset.
  Record& omit_unset() {
    last().omit_unset = true;
    return *this;
  }

  // A second key accepted for the field on reading.
  Record& alias(std::string key) {
    last().aliases.push_back(std::move(key));
    return *this;
  }

  // Reads and writes the member (the inner value of an optional member) through K::read/K::write.
  template <class K, class M>
  Record& field_kind(std::string key, M R::*member) {
    field(std::move(key), member);
    FieldSpec& f = last();
    if constexpr (detail::is_optional_v<M>) {
      using In = typename detail::OptionalInner<M>::type;
      f.read = [member](Source& s, void* rec) -> Status {
        bool is_null = false;
        VANTREEL_TRY(s.take_null(is_null));
        auto& slot = static_cast<R*>(rec)->*member;
        if (is_null) {
          slot.reset();
          return {};
        }
        In inner{};
        VANTREEL_TRY(K::read(s, inner));
        slot = std::move(inner);
        return {};
      };
      f.write = [member](Writer& w, const void* rec) {
        const auto& slot = static_cast<const R*>(rec)->*member;
        if (slot) K::write(w, *slot);
        else w.null();
      };
    } else {
      f.read = [member](Source& s, void* rec) { return K::read(s, static_cast<R*>(rec)->*member); };
      f.write = [member](Writer& w, const void* rec) { K::write(w, static_cast<const R*>(rec)->*member); };
    }
    return *this;
  }

  RecordSchema build() {
    schema_.expected_len =
        schema_.expected + " with " + std::to_string(schema_.fields.size()) + " elements";
    return std::move(schema_);
  }

 private:
  FieldSpec& last() { return schema_.fields.back(); }

  RecordSchema schema_;
  std::vector<std::function<void(void*)>> initialisers_;
};

template <class T>
  requires IsRecord<T>
struct ValueCodec<T> {
  static Status read(Source& s, T& v) {
    T fresh{};
    VANTREEL_TRY(read_record(s, RecordDef<T>::schema(), &fresh));
    v = std::move(fresh);
    return {};
  }
  static void write(Writer& w, const T& v) { write_record(w, RecordDef<T>::schema(), &v); }
};

// ---------------------------------------------------------------------------------------------
// Entry points

namespace detail {
using ReadFn = FunctionRef<Status(Source&)>;
Status read_text_with(std::string_view text, ReadFn fn);
Status read_value_with(const nlohmann::json& value, ReadFn fn);
Status read_value_with(const nlohmann::ordered_json& value, ReadFn fn);
}  // namespace detail

// Reads a whole text: the value, then only whitespace. Errors carry " at line N column M".
template <class T>
Result<T> read_text(std::string_view text) {
  T out{};
  Status st = detail::read_text_with(text, [&](Source& s) { return ValueCodec<T>::read(s, out); });
  if (!st.ok()) return make_error(st.text());
  return out;
}

// read_text that also hands back where the text went wrong, when the error has a place.
template <class T>
Result<T> read_text(std::string_view text, std::optional<TextPosition>& where) {
  T out{};
  Status st = detail::read_text_with(text, [&](Source& s) { return ValueCodec<T>::read(s, out); });
  where.reset();
  if (st.ok()) return out;
  if (st.has_position()) where = TextPosition{st.line(), st.column()};
  return make_error(st.text());
}

// Reads an already parsed value (an IPC argument): same kinds and messages, no positions.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  T out{};
  Status st = detail::read_value_with(value, [&](Source& s) { return ValueCodec<T>::read(s, out); });
  if (!st.ok()) return make_error(st.text());
  return out;
}

template <class T>
Result<T> read_value(const nlohmann::ordered_json& value) {
  T out{};
  Status st = detail::read_value_with(value, [&](Source& s) { return ValueCodec<T>::read(s, out); });
  if (!st.ok()) return make_error(st.text());
  return out;
}

// Two-space pretty JSON without a final line feed.
template <class T>
std::string write_pretty(const T& value) {
  Writer w(true);
  ValueCodec<T>::write(w, value);
  return w.take();
}

// JSON without any whitespace.
template <class T>
std::string write_compact(const T& value) {
  Writer w(false);
  ValueCodec<T>::write(w, value);
  return w.take();
}

std::string write_json_pretty(const nlohmann::ordered_json& value);
std::string write_json_compact(const nlohmann::ordered_json& value);

}  // namespace vantreel::records
