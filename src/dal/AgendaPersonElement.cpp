#include "dal/AgendaPersonElement.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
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

const std::array<AgendaPersonKey, 22>& AgendaPersonKeys() {
  using T = std::string& (*)(P&);
  using N = int64_t& (*)(P&);
  using W = Time& (*)(P&);
  static const std::array<AgendaPersonKey, 22> keys = {{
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

std::string ReadText(const Json& v, const char* key) {
  if (!v.is_string()) KeyError(key, "is not a string");
  return v.get<std::string>();
}

int64_t ReadNumber(const Json& v, const char* key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (!v.is_number()) KeyError(key, "is not a number");
  const double d = std::trunc(v.get<double>());
  // Outside the integer range a conversion has no meaningful value; refuse it.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) KeyError(key, "is out of range");
  return static_cast<int64_t>(d);
}

// The station reads an empty text as "never".
std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : t.RFC3339(); }

}  // namespace

P ReadAgendaPerson(const Json& element) {
  if (!element.is_object()) throw std::runtime_error(std::string("agendaperson: element is ") + element.type_name());
  P p;
  for (const auto& [key, member] : AgendaPersonKeys()) {
    const char* name = key;  // a lambda may not capture a structured binding before clang 16
    const auto it = element.find(key);
    if (it == element.end() || it->is_null()) KeyError(key, "absent");
    std::visit(
        [&](auto of) {
          auto& target = of(p);
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            target = ReadText(*it, name);
          } else if constexpr (std::is_same_v<T, Time>) {
            target = Time::ParseRFC3339(ReadText(*it, name)).value_or(Time{});
          } else {
            target = ReadNumber(*it, name);
          }
        },
        member);
  }
  return p;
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
