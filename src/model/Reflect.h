// One declaration per record: QIV_RECORD lists a record's members in order,
// and everything that walks a record by member (JSON reading and writing,
// StructToMap, the screen engine's maps) is derived from that list.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/ForEach.h"

namespace qiv::model {

template <class R>
struct RecordInfo;  // specialised by QIV_RECORD

template <class R>
concept Record = requires { RecordInfo<R>::kName; };

template <class R, class M>
struct Field {
  const char* name;
  M R::*ptr;
};

// Calls fn(name, member) for each member of rec in declaration order.
template <Record R, class Fn>
void ForEachField(R& rec, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(std::string_view(f.name), rec.*(f.ptr)), ...); }, RecordInfo<R>::fields);
}

template <Record R, class Fn>
void ForEachField(const R& rec, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(std::string_view(f.name), rec.*(f.ptr)), ...); }, RecordInfo<R>::fields);
}

template <Record R>
constexpr size_t FieldCount() {
  return std::tuple_size_v<std::decay_t<decltype(RecordInfo<R>::fields)>>;
}

// Records with JSON keys use the lower-case member name as key and column.
inline std::string LowerKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

template <Record R>
std::string JsonKeyOf(std::string_view memberName) {
  return RecordInfo<R>::kKeyed ? LowerKey(memberName) : std::string(memberName);
}

}  // namespace qiv::model

#define QIV_RECORD_FIELD(R, m) ::qiv::model::Field<R, decltype(R::m)>{#m, &R::m},

// QIV_RECORD(Type, keyed, member...) — use inside namespace qiv::model.
// keyed: true when the record is read and written under lower-case keys.
#define QIV_RECORD(R, keyed, ...)                                               \
  template <>                                                                   \
  struct RecordInfo<R> {                                                        \
    static constexpr const char* kName = #R;                                    \
    static constexpr bool kKeyed = keyed;                                       \
    static constexpr auto fields = std::tuple{QIV_FOR_EACH(QIV_RECORD_FIELD, R, __VA_ARGS__)}; \
  };
