#include "dal/AgendaPersonElement.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qiv::dal {

using model::Json;
using P = model::T_AgendaPerson;

namespace {

using S = model::T_StaffInfo;

// Where a key's value goes: a text, a number (fraction dropped) or an RFC 3339
// time text of the attendee, or a text of its staff record.
using Member = std::variant<model::Text P::*, int64_t P::*, Time P::*, model::Text S::*>;

struct AgendaPersonKey {
  std::string_view key;  // a view, so that the reader's comparisons need no strlen
  Member member;
};

const std::array<AgendaPersonKey, AgendaPersonReader::kKeyCount>& AgendaPersonKeys() {
  static const std::array<AgendaPersonKey, AgendaPersonReader::kKeyCount> keys = {{
      {"Id", &P::AP_ID},
      {"Ap_staffid", &P::AP_StaffID},
      {"Ap_name", &S::St_Name},
      {"St_Image", &S::St_Image},
      {"St_ViceCardNum", &S::St_ViceCardNum},
      {"St_ViceCardNuma", &S::St_ViceCardNumA},
      {"St_ViceCardNumb", &S::St_ViceCardNumB},
      {"Ap_codenum", &P::AP_CodeNum},
      {"Ap_checkintime", &P::AP_CheckInTime},
      {"Ap_checkouttime", &P::AP_CheckOutTime},
      {"Ap_checkstate", &P::AP_CheckState},
      {"Ap_agendaid", &P::AP_AgendaID},
      {"AP_CardType", &P::AP_CardType},
      {"AP_ReportPower", &P::AP_ReportPower},
      {"AP_VotePower", &P::AP_VotePower},
      {"AP_SpeakPower", &P::AP_SpeakPower},
      {"AP_FirstSpeakPower", &P::AP_FirstSpeakPower},
      {"AP_CallPower", &P::AP_CallPower},
      {"AP_SearchPower", &P::AP_SearchPower},
      {"AP_Status", &P::AP_Status},
      {"AP_Remark", &P::AP_Remark},
      {"AP_Moderator", &P::AP_Moderator},
  }};
  return keys;
}

// The member a key names, in p (written) or in a const p (read).
template <class Person, class M>
auto& MemberIn(Person& p, M P::*member) {
  return p.*member;
}
model::Text& MemberIn(P& p, model::Text S::*member) { return p.AP_StaffInfo.Edit().*member; }
const model::Text& MemberIn(const P& p, model::Text S::*member) { return (*p.AP_StaffInfo).*member; }

[[noreturn]] void KeyError(std::string_view key, const char* problem) {
  throw std::runtime_error(std::string("agendaperson: key \"").append(key) + "\" " + problem);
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
      [&](auto member) {
        auto& target = MemberIn(p, member);
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, model::Text> || std::is_same_v<T, Time>) {
          if (!v.is_string()) {
            problem = "is not a string";
          } else if constexpr (std::is_same_v<T, model::Text>) {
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

void AgendaPersonReader::Key(std::string_view key) {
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
  Json element = Json::object();
  for (const auto& [key, of] : AgendaPersonKeys()) {
    const std::string_view name = key;  // a lambda may not capture a structured binding before clang 16
    std::visit(
        [&](auto member) {
          const auto& value = MemberIn(person, member);
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Time>) {
            element[name] = TimeText(value);
          } else {
            element[name] = value;
          }
        },
        of);
  }
  return element;
}

}  // namespace qiv::dal
