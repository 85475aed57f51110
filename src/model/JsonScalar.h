// One JSON value as a streaming (SAX) parser reports it: a scalar with its
// text, or only the kind of an object or array that begins there. It answers
// the part of nlohmann's value interface that the record rules use, so a read
// from parser events applies exactly the checks and messages of a read from a
// parsed tree (detail::ReadValue).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace qiv::model {

class JsonScalar {
 public:
  static JsonScalar Null() { return JsonScalar(Kind::Null); }
  static JsonScalar Boolean(bool b) { return JsonScalar(Kind::Boolean, b ? 1 : 0); }
  static JsonScalar Integer(int64_t n) { return JsonScalar(Kind::Integer, n); }
  static JsonScalar Unsigned(uint64_t n) { return JsonScalar(Kind::Unsigned, 0, n); }
  static JsonScalar Float(double d) { return JsonScalar(Kind::Float, 0, 0, d); }
  // The text stays the caller's and must outlive the value.
  static JsonScalar String(const std::string& s) { return JsonScalar(Kind::String, 0, 0, 0, &s); }
  static JsonScalar Object() { return JsonScalar(Kind::Object); }
  static JsonScalar Array() { return JsonScalar(Kind::Array); }

  bool is_null() const { return kind_ == Kind::Null; }
  bool is_boolean() const { return kind_ == Kind::Boolean; }
  bool is_number_integer() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned; }
  bool is_number_unsigned() const { return kind_ == Kind::Unsigned; }
  bool is_number() const { return is_number_integer() || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }

  // nlohmann's names for the kinds, as error texts show them.
  const char* type_name() const {
    switch (kind_) {
      case Kind::Null: return "null";
      case Kind::Boolean: return "boolean";
      case Kind::Integer:
      case Kind::Unsigned:
      case Kind::Float: return "number";
      case Kind::String: return "string";
      case Kind::Object: return "object";
      case Kind::Array: return "array";
    }
    return "discarded";
  }

  template <class T>
  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      return get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      Require(is_boolean());
      return integer_ != 0;
    } else {
      static_assert(std::is_arithmetic_v<T>, "a scalar reads as text, boolean or number");
      Require(is_number());
      if (kind_ == Kind::Integer) return static_cast<T>(integer_);
      if (kind_ == Kind::Unsigned) return static_cast<T>(unsigned_);
      return static_cast<T>(float_);
    }
  }

  template <class Ref>
  Ref get_ref() const {
    static_assert(std::is_same_v<Ref, const std::string&>, "only a text is read by reference");
    Require(is_string());
    return *text_;
  }

  // The value as JSON text, for error messages about numbers.
  std::string dump() const {
    if (kind_ == Kind::Integer) return std::to_string(integer_);
    if (kind_ == Kind::Unsigned) return std::to_string(unsigned_);
    if (kind_ == Kind::Float) return std::to_string(float_);
    return type_name();
  }

 private:
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Object, Array };

  explicit JsonScalar(Kind kind, int64_t integer = 0, uint64_t unsignedValue = 0, double floatValue = 0,
                      const std::string* text = nullptr)
      : kind_(kind), integer_(integer), unsigned_(unsignedValue), float_(floatValue), text_(text) {}

  void Require(bool ok) const {
    if (!ok) throw std::logic_error(std::string("JsonScalar: read as another kind than ") + type_name());
  }

  Kind kind_;
  int64_t integer_;
  uint64_t unsigned_;
  double float_;
  const std::string* text_;
};

}  // namespace qiv::model
