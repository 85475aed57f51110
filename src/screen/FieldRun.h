// What a binding field rule sees while the items of one form are walked:
// the cache state (held under the lock by the run, or a frozen copy), the kind of run, the clock, the
// server-time source, the form, the values stored so far and the roster
// data derived once per run. Plus the derived values every family uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Time.h"
#include "localcache/LocalCache.h"
#include "model/RecordJson.h"
#include "screen/RosterIndex.h"

namespace qiv::screen {

using model::OJson;

// The change run (after a change of state) or the default run (on request);
// three fields differ between them.
enum class RunKind { Change, Tacit };

struct FieldRun {
  localcache::CacheState& cache;
  RunKind kind;
  const Clock& clock;
  std::function<Time()> serverTime;  // the conference server's time ("0x02" of the change run)
  const model::TScreenform& form;
  OJson& values;  // MScreenValue of the form so far
  RosterIndex& roster;
};

// A rule gives the field's value, or none when the field is left out.
using FieldRule = std::function<std::optional<OJson>(FieldRun&, const OJson& item)>;
using FieldEntry = std::pair<std::string_view, FieldRule>;

// ---- item properties ----

// The item's text property (empty when the item lacks it).
std::string ItemText(const OJson& item, const char* key);
// A whole number (decimal, optional sign) or the fallback.
int64_t WholeNumber(std::string_view text, int64_t fallback);
// rows x columns of the item, each defaulting when missing or not whole,
// never below `floor`.
int64_t RowsTimesCols(const OJson& item, int64_t defaultRows, int64_t defaultCols, int64_t floor);
// Select flag: the property is exactly "true".
bool SelectFlag(const OJson& item, const char* key);

// ---- derived values ----

const model::T_StaffInfo* StaffOf(const localcache::CacheState& cache, const std::string& staffId);
std::string PartyName(const localcache::CacheState& cache, const model::T_StaffInfo* staff);
std::string NationName(const localcache::CacheState& cache, const model::T_StaffInfo* staff);
std::string GroupName(const localcache::CacheState& cache, const model::T_StaffInfo* staff);
std::string CategoryName(const localcache::CacheState& cache, const model::T_StaffInfo* staff);
// The people type holds the staff record's category id as a substring; an
// attendee without a staff record is in no people type.
inline bool InPeopleType(std::string_view peopleType, const model::T_StaffInfo* staff) {
  return staff != nullptr && peopleType.find(staff->St_CategoryID) != std::string_view::npos;
}
// Setting on: present in AllSysSet with Sys_value exactly "1".
bool SettingOn(const localcache::CacheState& cache, const std::string& key);
// a*100/b truncated, then "%"; none when b is 0.
std::optional<OJson> Percentage(int64_t a, int64_t b);
// v/100 truncated toward zero, with two decimals ("56.00").
std::string Hundredths(int64_t v);
// A text derived from a staff record (empty text without one).
using StaffDerived = std::string (*)(const localcache::CacheState&, const model::T_StaffInfo*);
template <model::Text model::T_StaffInfo::*M>
std::string StaffMember(const localcache::CacheState&, const model::T_StaffInfo* staff) {
  return staff != nullptr ? (staff->*M).str() : std::string();
}
// An object of the members (key, value, key, value, ...) in the order given,
// built in place: the initializer-list form copies every value twice, which
// shows on the per-attendee lists.
inline void AddMembers(OJson::object_t&) {}
template <class V, class... Rest>
void AddMembers(OJson::object_t& members, const char* key, V&& value, Rest&&... rest) {
  members.emplace(key, OJson(std::forward<V>(value)));
  AddMembers(members, std::forward<Rest>(rest)...);
}
template <class... Members>
OJson ObjectOf(Members&&... members) {
  OJson object = OJson::object();
  auto& list = object.get_ref<OJson::object_t&>();
  list.reserve(sizeof...(Members) / 2);
  AddMembers(list, std::forward<Members>(members)...);
  return object;
}
// The list value as pushed: an empty list is null for the lists that write it so.
inline OJson ListOrNull(OJson list) { return list.empty() ? OJson(nullptr) : std::move(list); }

// The families, as (id, rule) lines: attendance and session (A-G), and
// speeches, topics and votes (H-M).
void AddSessionFields(std::vector<FieldEntry>& table);
void AddSpeechVoteFields(std::vector<FieldEntry>& table);

}  // namespace qiv::screen
