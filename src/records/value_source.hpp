#pragma once
// Reading from an already parsed JSON value (IPC arguments, values read whole). Internal to the
// codec's source files; the rest of the program uses read_value<T>.
#include <cmath>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace vantreel::records {

// The found-description of a string in messages: the text in double quotes with the escapes of
// a debug rendering (\" \\ \n \r \t \0 and \u{..} for other control characters).
std::string quote_for_message(std::string_view text);

template <class J>
std::string describe_value(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (std::isnan(d)) return "floating point `NaN`";
      if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
      return "floating point `" + format_float(d) + "`";
    }
    case nlohmann::json::value_t::string:
      return "string " + quote_for_message(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

template <class J>
class ValueSource final : public Source {
 public:
  explicit ValueSource(const J& value) : cur_(&value) {}

  Status take_null(bool& is_null) override {
    is_null = cur_->is_null();
    return {};
  }

  Status read_string(std::string& out) override {
    if (!cur_->is_string()) return invalid_type("a string");
    out = cur_->template get_ref<const std::string&>();
    return {};
  }

  Status read_bool(bool& out) override {
    if (!cur_->is_boolean()) return invalid_type("a boolean");
    out = cur_->template get<bool>();
    return {};
  }

  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    if (cur_->is_number_unsigned()) {
      std::uint64_t u = cur_->template get<std::uint64_t>();
      if (u > max) return records::invalid_value(describe_value(*cur_), expected);
      out = u;
      return {};
    }
    if (cur_->is_number_integer()) {
      std::int64_t i = cur_->template get<std::int64_t>();
      if (i < 0 || static_cast<std::uint64_t>(i) > max) return records::invalid_value(describe_value(*cur_), expected);
      out = static_cast<std::uint64_t>(i);
      return {};
    }
    return invalid_type(expected);
  }

  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) override {
    if (cur_->is_number_unsigned()) {
      std::uint64_t u = cur_->template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(max)) return records::invalid_value(describe_value(*cur_), expected);
      out = static_cast<std::int64_t>(u);
      return {};
    }
    if (cur_->is_number_integer()) {
      std::int64_t i = cur_->template get<std::int64_t>();
      if (i < min || i > max) return records::invalid_value(describe_value(*cur_), expected);
      out = i;
      return {};
    }
    return invalid_type(expected);
  }

  Status read_float(double& out, std::string_view expected) override {
    if (cur_->is_number_unsigned()) {
      out = static_cast<double>(cur_->template get<std::uint64_t>());
    } else if (cur_->is_number_integer()) {
      out = static_cast<double>(cur_->template get<std::int64_t>());
    } else if (cur_->is_number_float()) {
      out = cur_->template get<double>();
    } else {
      return invalid_type(expected);
    }
    return {};
  }

  Status read_json(nlohmann::ordered_json& out) override {
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      out = *cur_;
    } else {
      out = nlohmann::ordered_json(*cur_);
    }
    return {};
  }

  Status skip() override { return {}; }

  Status read_seq(std::string_view expected, SeqBody body) override {
    if (!cur_->is_array()) return invalid_type(expected);
    Seq seq(*this);
    Status st = body(seq);
    cur_ = seq.array;
    return st;
  }

  Status read_map(std::string_view expected, MapBody body) override {
    if (!cur_->is_object()) return invalid_type(expected);
    Map map(*this);
    Status st = body(map);
    cur_ = map.object;
    return st;
  }

  Status read_struct(std::string_view expected, SeqBody seq_body, MapBody map_body) override {
    if (cur_->is_array()) {
      Seq seq(*this);
      Status st = seq_body(seq);
      cur_ = seq.array;
      if (!st.ok()) return st;
      if (seq.index < seq.array->size()) return invalid_length(seq.array->size(), "fewer elements in array");
      return {};
    }
    if (cur_->is_object()) {
      Map map(*this);
      Status st = map_body(map);
      cur_ = map.object;
      if (!st.ok()) return st;
      if (map.it != map.object->end()) return invalid_length(map.object->size(), "fewer elements in map");
      return {};
    }
    return invalid_type(expected);
  }

  Status read_enum(std::span<const std::string_view> names, std::size_t& index) override {
    auto match = [&](const std::string& name) -> Status {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
          index = i;
          return {};
        }
      }
      return unknown_variant(name, names);
    };
    if (cur_->is_string()) return match(cur_->template get_ref<const std::string&>());
    if (cur_->is_object()) {
      if (cur_->size() != 1) return records::invalid_value("map", "map with a single key");
      auto it = cur_->begin();
      VANTREEL_TRY(match(it.key()));
      if (!it.value().is_null()) return records::invalid_type(describe_value(it.value()), "unit");
      return {};
    }
    return invalid_type("string or map");
  }

  Status invalid_type(std::string_view expected) override {
    return records::invalid_type(describe_value(*cur_), expected);
  }

 private:
  struct Seq final : SeqAccess {
    explicit Seq(ValueSource& src) : self(src), array(src.cur_) {}
    Status next(bool& more) override {
      more = index < array->size();
      if (more) self.cur_ = &(*array)[index++];
      return {};
    }
    ValueSource& self;
    const J* array;
    std::size_t index = 0;
  };

  struct Map final : MapAccess {
    explicit Map(ValueSource& src) : self(src), object(src.cur_), it(src.cur_->begin()) {}
    Status next_key(std::string& key, bool& more) override {
      more = it != object->end();
      if (more) {
        key = it.key();
        pending = &it.value();
        ++it;
      }
      return {};
    }
    Status value() override {
      self.cur_ = pending;
      return {};
    }
    ValueSource& self;
    const J* object;
    typename J::const_iterator it;
    const J* pending = nullptr;
  };

  const J* cur_;
};

}  // namespace vantreel::records
