#include "dal/AgendaPersonElement.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qiv::dal {

using model::Json;
using P = model::T_AgendaPerson;

namespace {

// Where a key's value goes: a text, a number (fraction dropped) or an RFC 3339 time text.
using Member = std::variant<std::string& (*)(P&), int64_t& (*)(P&), Time& (*)(P&)>;

struct AgendaPersonKey {
  const char* key;
  Member member;
};

const std::array<AgendaPersonKey, AgendaPersonReader::kKeyCount>& AgendaPersonKeys() {
  using T = std::string& (*)(P&);
  using N = int64_t& (*)(P&);
  using W = Time& (*)(P&);
  static const std::array<AgendaPersonKey, AgendaPersonReader::kKeyCount> keys = {{
      {"Id", T([](P& p) -> std::string& { return p.AP_ID; })},
      {"Ap_staffid", T([](P& p) -> std::string& { return p.AP_StaffID; })},
      {"Ap_name", T([](P& p) -> std::string& { return p.AP_StaffInfo.St_Name; })},
      {"St_Image", T([](P& p) -> std::string& { return p.AP_StaffInfo.St_Image; })},
      {"St_ViceCardNum", T([](P& p) -> std::string& { return p.AP_StaffInfo.St_ViceCardNum; })},
      {"St_ViceCardNuma", T([](P& p) -> std::string& { return p.AP_StaffInfo.St_ViceCardNumA; })},
      {"St_ViceCardNumb", T([](P& p) -> std::string& { return p.AP_StaffInfo.St_ViceCardNumB; })},
      {"Ap_codenum", T([](P& p) -> std::string& { return p.AP_CodeNum; })},
      {"Ap_checkintime", W([](P& p) -> Time& { return p.AP_CheckInTime; })},
      {"Ap_checkouttime", W([](P& p) -> Time& { return p.AP_CheckOutTime; })},
      {"Ap_checkstate", N([](P& p) -> int64_t& { return p.AP_CheckState; })},
      {"Ap_agendaid", T([](P& p) -> std::string& { return p.AP_AgendaID; })},
      {"AP_CardType", N([](P& p) -> int64_t& { return p.AP_CardType; })},
      {"AP_ReportPower", N([](P& p) -> int64_t& { return p.AP_ReportPower; })},
      {"AP_VotePower", N([](P& p) -> int64_t& { return p.AP_VotePower; })},
      {"AP_SpeakPower", N([](P& p) -> int64_t& { return p.AP_SpeakPower; })},
      {"AP_FirstSpeakPower", N([](P& p) -> int64_t& { return p.AP_FirstSpeakPower; })},
      {"AP_CallPower", N([](P& p) -> int64_t& { return p.AP_CallPower; })},
      {"AP_SearchPower", N([](P& p) -> int64_t& { return p.AP_SearchPower; })},
      {"AP_Status", T([](P& p) -> std::string& { return p.AP_Status; })},
      {"AP_Remark", T([](P& p) -> std::string& { return p.AP_Remark; })},
      {"AP_Moderator", N([](P& p) -> int64_t& { return p.AP_Moderator; })},
  }};
  return keys;
}

[[noreturn]] void KeyError(const char* key, const char* problem) {
  throw std::runtime_error(std::string("agendaperson: key \"") + key + "\" " + problem);
}

constexpr const char* kAbsent = "absent";

// A number key's value, its fraction dropped; the problem, or null when read.
template <class V>
const char* ReadNumber(const V& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.template get<int64_t>();
    return nullptr;
  }
  if (!v.is_number()) return "is not a number";
  const double d = std::trunc(v.template get<double>());
  // Outside the integer range a conversion has no meaningful value; refuse it.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return "is out of range";
  out = static_cast<int64_t>(d);
  return nullptr;
}

// Reads one key's value (a tree's or a parser event's) into p; the problem,
// or null when read.
template <class V>
const char* ReadKey(P& p, const AgendaPersonKey& key, const V& v) {
  if (v.is_null()) return kAbsent;
  const char* problem = nullptr;
  std::visit(
      [&](auto of) {
        auto& target = of(p);
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Time>) {
          if (!v.is_string()) {
            problem = "is not a string";
          } else if constexpr (std::is_same_v<T, std::string>) {
            target = v.template get_ref<const std::string&>();
          } else {
            target = Time::ParseRFC3339(v.template get_ref<const std::string&>()).value_or(Time{});
          }
        } else {
          problem = ReadNumber(v, target);
        }
      },
      key.member);
  return problem;
}

// The station reads an empty text as "never".
std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : t.RFC3339(); }

}  // namespace

void RejectAgendaPersonElement(const char* typeName) {
  throw std::runtime_error(std::string("agendaperson: element is ") + typeName);
}

P ReadAgendaPerson(const Json& element) {
  if (!element.is_object()) RejectAgendaPersonElement(element.type_name());
  P p;
  for (const AgendaPersonKey& key : AgendaPersonKeys()) {
    const auto it = element.find(key.key);
    if (const char* problem = it == element.end() ? kAbsent : ReadKey(p, key, *it)) KeyError(key.key, problem);
  }
  return p;
}

void AgendaPersonReader::Begin() {
  person_ = P{};
  problems_.fill(kAbsent);
  key_ = -1;
  hint_ = 0;
}

void AgendaPersonReader::Key(const std::string& key) {
  const auto& keys = AgendaPersonKeys();
  key_ = -1;
  if (hint_ < keys.size() && key == keys[hint_].key) {
    key_ = static_cast<int>(hint_);
  } else {
    for (size_t i = 0; i < keys.size() && key_ < 0; ++i)
      if (key == keys[i].key) key_ = static_cast<int>(i);
  }
  if (key_ >= 0) hint_ = static_cast<size_t>(key_) + 1;
}

void AgendaPersonReader::Value(const model::JsonScalar& value) {
  if (key_ < 0) return;  // not an attendee key
  const auto k = static_cast<size_t>(std::exchange(key_, -1));
  problems_[k] = ReadKey(person_, AgendaPersonKeys()[k], value);
}

P AgendaPersonReader::Finish() {
  const auto& keys = AgendaPersonKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (problems_[i] != nullptr) KeyError(keys[i].key, problems_[i]);
  return std::move(person_);
}

Json AgendaPersonElement(const P& person) {
  // The key table hands out writable members; they are only read here.
  P& p = const_cast<P&>(person);
  Json element = Json::object();
  for (const auto& [key, member] : AgendaPersonKeys()) {
    const char* name = key;  // a lambda may not capture a structured binding before clang 16
    std::visit(
        [&](auto of) {
          const auto& value = of(p);
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Time>) {
            element[name] = TimeText(value);
          } else {
            element[name] = value;
          }
        },
        member);
  }
  return element;
}

}  // namespace qiv::dal
