// JSON reading and writing of records, and StructToMap, all walking the
// record declarations of Records.h.
//
// Reading: each member takes the value of the JSON key equal to its name (or
// lower-case key for keyed records), else of a key equal without regard to
// case; absent keys leave members as they are; null leaves scalars and nested
// records unchanged and empties lists; a wrong JSON type or a time not in
// RFC 3339 throws JsonReadError (the whole read fails).
// Writing: member names (or keys), times as RFC 3339, empty lists as null.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Time.h"
#include "model/CopyOnWrite.h"
#include "model/Reflect.h"
#include "model/Text.h"

namespace qiv::model {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsCopyOnWrite : std::false_type {};
template <class T>
struct IsCopyOnWrite<CopyOnWrite<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Writing gives OJson (members in declaration order) unless J names another
// JSON type: a large answer built as Json needs no conversion afterwards.
template <class J = OJson, Record R>
J ToJson(const R& rec);

// JSON form of one member value.
template <class J = OJson, class T>
J ValueToJson(const T& v) {
  if constexpr (std::is_same_v<T, Time>) {
    return v.RFC3339();
  } else if constexpr (Record<T>) {
    return ToJson<J>(v);
  } else if constexpr (IsSharedPtr<T>::value) {
    return v ? ValueToJson<J>(*v) : J(nullptr);
  } else if constexpr (IsCopyOnWrite<T>::value) {
    return ValueToJson<J>(*v);
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) return nullptr;
    J arr = J::array();
    for (const auto& e : v) arr.push_back(ValueToJson<J>(e));
    return arr;
  } else {
    return J(v);
  }
}

template <class J, Record R>
J ToJson(const R& rec) {
  J obj = J::object();
  auto& members = obj.template get_ref<typename J::object_t&>();
  // Member names are unique, so an ordered object is appended to without the
  // key-by-key search of operator[].
  ForEachField(rec, [&](std::string_view name, const auto& v) {
    if constexpr (std::is_same_v<J, OJson>) members.emplace_back(JsonKeyOf<R>(name), ValueToJson<J>(v));
    else members.emplace(JsonKeyOf<R>(name), ValueToJson<J>(v));
  });
  return obj;
}

// Map of member name (exactly as declared) to member value, in declaration order.
template <Record R>
OJson StructToMap(const R& rec) {
  OJson obj = OJson::object();
  ForEachField(rec, [&](std::string_view name, const auto& v) { obj[std::string(name)] = ValueToJson(v); });
  return obj;
}

template <class J, Record R>
void ReadJson(const J& j, R& rec);

namespace detail {

inline const char* JsonTypeName(const auto& j) { return j.type_name(); }

[[noreturn]] inline void TypeError(std::string_view record, std::string_view member, std::string_view jsonType,
                                   std::string_view want) {
  throw JsonReadError("json: cannot unmarshal " + std::string(jsonType) + " into field " + std::string(record) + "." +
                      std::string(member) + " of type " + std::string(want));
}

template <class J, class T>
void ReadValue(const J& j, T& out, std::string_view record, std::string_view member) {
  if constexpr (IsVector<T>::value) {
    if (j.is_null()) {
      out.clear();
      return;
    }
    if (!j.is_array()) TypeError(record, member, JsonTypeName(j), "list");
    T list;
    list.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      ReadValue(e, item, record, member);
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if (j.is_null()) {
    return;  // null leaves scalars, times and records unchanged
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Text>) {
    if (!j.is_string()) TypeError(record, member, JsonTypeName(j), "string");
    out = j.template get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) TypeError(record, member, JsonTypeName(j), "bool");
    out = j.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer()) TypeError(record, member, JsonTypeName(j), "integer");
    // A number beyond the member's range would otherwise wrap silently.
    if (j.is_number_unsigned() && j.template get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      TypeError(record, member, "number " + j.dump(), "integer");
    out = j.template get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) TypeError(record, member, JsonTypeName(j), "number");
    out = j.template get<T>();
  } else if constexpr (std::is_same_v<T, Time>) {
    if (!j.is_string()) TypeError(record, member, JsonTypeName(j), "time");
    const auto& s = j.template get_ref<const std::string&>();
    auto t = Time::ParseRFC3339(s);
    if (!t)
      throw JsonReadError("parsing time \"" + s + "\" as RFC 3339 for " + std::string(record) + "." +
                          std::string(member));
    out = *t;
  } else if constexpr (Record<T>) {
    if (!j.is_object()) TypeError(record, member, JsonTypeName(j), RecordInfo<T>::kName);
    ReadJson(j, out);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!out) out = std::make_shared<typename T::element_type>();
    ReadValue(j, *out, record, member);
  } else if constexpr (IsCopyOnWrite<T>::value) {
    ReadValue(j, out.Edit(), record, member);
  } else {
    static_assert(sizeof(T) == 0, "member type not readable from JSON");
  }
}

}  // namespace detail

// Reads the object j into rec (members of absent keys keep their values).
template <class J, Record R>
void ReadJson(const J& j, R& rec) {
  if (!j.is_object()) detail::TypeError(RecordInfo<R>::kName, "", j.type_name(), RecordInfo<R>::kName);
  // Lower-case key -> value (last key wins); built at the first key not found
  // exactly, since most objects carry the exact keys and building it costs
  // more than the rest of the read.
  std::unordered_map<std::string, const J*> folded;
  bool isFolded = false;
  ForEachField(rec, [&](std::string_view name, auto& member) {
    const std::string key = JsonKeyOf<R>(name);
    const J* value = nullptr;
    if (auto exact = j.find(key); exact != j.end()) {
      value = &*exact;
    } else {
      if (!isFolded) {
        for (auto it = j.begin(); it != j.end(); ++it) folded[LowerKey(it.key())] = &it.value();
        isFolded = true;
      }
      if (auto fold = folded.find(LowerKey(key)); fold != folded.end()) value = fold->second;
    }
    if (value != nullptr) detail::ReadValue(*value, member, RecordInfo<R>::kName, name);
  });
}

template <Record R, class J>
R FromJson(const J& j) {
  R rec{};
  ReadJson(j, rec);
  return rec;
}

}  // namespace qiv::model
