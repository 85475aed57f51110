// Binding fields of the session, the attendance and the attendees
// (families A-G): one (id, rule) line per id.
#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "common/FormatTimes.h"
#include "common/Out.h"
#include "screen/FieldRun.h"

namespace qiv::screen {
namespace {

using localcache::CacheState;
using model::T_StaffInfo;
using Value = std::optional<OJson>;

// The rule owns the value and hands out a copy at each call, so one run cannot change what the
// next one gets.
FieldRule Fixed(OJson value) {
  return [value = std::move(value)](FieldRun&, const OJson&) -> Value { return value; };
}
// Takes a plain function pointer, so a lambda passed in the table below must not capture anything.
FieldRule Text(std::string (*f)(const CacheState&)) {
  return [f](FieldRun& r, const OJson&) -> Value { return f(r.cache); };
}
FieldRule Integer(int64_t (*f)(FieldRun&)) {
  return [f](FieldRun& r, const OJson&) -> Value { return f(r); };
}
// f gives the part first and the whole second; swapping them still compiles but turns the ratio
// over.
FieldRule Percent(std::pair<int64_t, int64_t> (*f)(FieldRun&)) {
  return [f](FieldRun& r, const OJson&) -> Value {
    const auto [part, whole] = f(r);
    return Percentage(part, whole);
  };
}
// key picks the agenda member that holds a dictionary id. An id the dictionary lacks gives empty
// text, not an absent value.
FieldRule DictionaryName(model::Text model::T_Agenda::*key) {
  return [key](FieldRun& r, const OJson&) -> Value {
    auto it = r.cache.MDDictionary.find(r.cache.CurrentAgenda.*key);
    return it == r.cache.MDDictionary.end() ? std::string() : it->second.Dic_name.str();
  };
}
// The member is a template argument, so each count becomes a plain function that fits the pointer
// Integer takes.
template <int64_t RosterIndex::Counts::*M>
int64_t RosterCount(FieldRun& r) {
  return r.roster.AllPersonCounts().*M;
}
// Reads a number the state already carries instead of counting the roster: "0x1102" comes from
// here, "0x1004" from RosterCount.
template <int64_t localcache::CacheState::*M>
int64_t Counter(FieldRun& r) {
  return r.cache.*M;
}
// Gives the number as JSON text, 12 as "12", where Integer would give the bare number.
template <int64_t localcache::CacheState::*M>
std::string CounterText(const CacheState& c) {
  return std::to_string(c.*M);
}

// "0x02": the conference server's time in the item's format (change run),
// the station's clock (default run).
Value ServerTime(FieldRun& r, const OJson& item) {
  // Returns before r.serverTime() is touched, so a default run does not depend on the conference
  // server.
  if (r.kind == RunKind::Tacit) return r.clock.Now().RFC3339();
  const std::string format = ItemText(item, "formatPar");
  // In a change run serverTime() throws NeedServerTime while the time is unknown. The exception
  // has to reach RunChange, which fetches the time and computes the run again, so it must not be
  // swallowed here.
  std::string text = FormatTimes(r.serverTime(), format);
  Println("当前时间：", format + "------" + text);
  return text;
}

// "0x1096": members, arrived and absent per group.
Value GroupTable(FieldRun& r, const OJson&) {
  OJson list = OJson::array();
  for (const auto& [key, group] : r.cache.MGroups) {
    const RosterIndex::GroupCount c = r.roster.GroupCountOf(group.Id);
    // The two kinds of run count arrivals differently, and the absent number follows the one
    // chosen: 10 expected with 7 arrived gives 3 absent.
    const int64_t arrived = r.kind == RunKind::Change ? c.arrivedWithPowers : c.checked;
    list.push_back(ObjectOf("groupname", group.Gr_name, "groupshouldnum", c.should, "grouparrivenum", arrived,
                            "groupnoarrivenum", c.should - arrived));
  }
  return ListOrNull(std::move(list));
}

// "0x1068": whether the last check-in was a first or a repeated one.
Value Greeting(FieldRun& r, const OJson&) {
  if (r.kind == RunKind::Tacit) return std::string();
  if (!r.cache.CurrentPerson) return std::nullopt;
  // Judged by the age of the check-in alone: 3 seconds old gives the first text, exactly 5 still
  // does, 6 gives the repeated one.
  const auto elapsed = r.clock.Now().Sub(r.cache.CurrentPerson->AP_CheckInTime);
  return elapsed <= std::chrono::seconds(5) ? "您已报到" : "您已重复报到";
}

// A field of the attendee of the last card or manual check-in.
FieldRule ReportPer(StaffDerived f) {
  // The staff record is looked up anew at each run. NationUnlessUnset tests its record for null,
  // so a new function passed here should allow for that too. With no attendee yet the field is
  // empty text.
  return [f](FieldRun& r, const OJson&) -> Value {
    const auto& per = r.cache.Currentreportper;
    return per ? f(r.cache, StaffOf(r.cache, per->AP_StaffID)) : std::string();
  };
}

// The remark belongs to the attendance record, not to the staff record, so this does not go
// through ReportPer.
Value ReportPerRemark(FieldRun& r, const OJson&) {
  const auto& per = r.cache.Currentreportper;
  return per ? per->AP_Remark.str() : std::string();
}

// An empty nation id never reaches NationName, so the field is empty whatever that function gives
// for an unset id.
std::string NationUnlessUnset(const CacheState& c, const T_StaffInfo* s) {
  return s != nullptr && !s->St_NationID.empty() ? NationName(c, s) : std::string();
}

// "0x1271": the picture wall, newest first, kept across runs.
Value PictureWall(FieldRun& r, const OJson& item) {
  const auto& per = r.cache.Currentreportper;
  if (!per) return std::nullopt;
  const auto maxCount = static_cast<uint64_t>(RowsTimesCols(item, 1, 5, 1));
  const T_StaffInfo* staff = StaffOf(r.cache, per->AP_StaffID);
  OJson newPer = {{"pername", StaffMember<&T_StaffInfo::St_Name>(r.cache, staff)},
                  {"perimage", StaffMember<&T_StaffInfo::St_Image>(r.cache, staff)},
                  {"formid", ItemText(item, "id")}};
  // A reference into the state this run works on, so the entry added below is still there for a
  // later run on that state.
  auto& wall = r.cache.Allperpiccontent;
  // Makes room before the insert. New entries go in front, so cutting the tail drops the oldest:
  // with a maximum of 5, a wall of 5 shrinks to 4 and grows back to 5. The subtraction is unsigned
  // and relies on maxCount being at least 1.
  if (wall.size() >= maxCount) wall.resize(maxCount - 1);
  wall.insert(wall.begin(), std::move(newPer));
  OJson list = OJson::array();
  for (const auto& e : wall) list.push_back(e);
  return list;
}

using LiveRows = std::vector<RosterIndex::LiveRow>;

// The latest n check-ins among `chosen`: latest first, or (earliestFirst)
// in check-in order; equal whole-second times keep roster order.
void LatestCheckIns(const LiveRows& rows, std::vector<size_t>& chosen, size_t n, bool earliestFirst) {
  // Pairs of check-in time and roster index; the index both breaks ties and leads back to the row.
  std::vector<std::pair<int64_t, size_t>> keyed;
  keyed.reserve(chosen.size());
  for (size_t i : chosen) keyed.emplace_back(rows[i].checkInKey, i);
  // Keeps mid within the list when fewer people have checked in than the wall can hold.
  n = std::min(n, keyed.size());
  const auto mid = keyed.begin() + static_cast<ptrdiff_t>(n);
  if (earliestFirst) {
    // The last n of the ascending order, found as the first n of its reverse.
    std::partial_sort(keyed.begin(), mid, keyed.end(), std::greater<>());
    // The reversed comparison put the higher index first among equal times, so reversing restores
    // roster order. Times 10, 20, 20, 30 at indexes 0 to 3 with n = 3 sort to 3, 2, 1 and end as
    // 1, 2, 3.
    std::reverse(keyed.begin(), mid);
  } else {
    // Plain std::greater would list equal times in reverse roster order, hence the separate index
    // test. The same four times with n = 3 give 3, 1, 2.
    std::partial_sort(keyed.begin(), mid, keyed.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
  }
  // Only the part before mid is sorted; what lies behind it is in no particular order and is
  // dropped.
  chosen.clear();
  for (auto it = keyed.begin(); it != mid; ++it) chosen.push_back(it->second);
}

// "0x1061": all attendees, the arrived ones or the absent ones, by the item's mode.
Value AttendeeWall(FieldRun& r, const OJson& item) {
  // A size of zero leaves the list empty on both paths below.
  const auto wallSize = static_cast<size_t>(RowsTimesCols(item, 6, 11, 0));
  const RosterLayout& layout = r.roster.Layout();
  const auto& entries = layout.Entries();
  const LiveRows& rows = r.roster.LiveRows();
  // One flag per category, worked out once so that the test for each attendee is a mere index.
  const std::vector<bool> admits = r.roster.PeopleTypeAdmits(ItemText(item, "bindingFieldPeopleType"));
  enum class Mode { All, Arrived, Absent };
  // showStyle is tested first, and trendsStyle counts only when it is not "0": "1" with "0" shows
  // the arrived, "1" with "1" the absent.
  const Mode mode = ItemText(item, "showStyle") == "0"    ? Mode::All
                    : ItemText(item, "trendsStyle") == "0" ? Mode::Arrived
                                                           : Mode::Absent;
  auto shown = [&](size_t i) {
    // The sign test must come first, since a negative category cast to size_t would index far
    // outside admits. Someone without a category is therefore left out in every mode. Arrived
    // needs a checkState of 1; Absent takes any other value.
    return entries[i].category >= 0 && admits[static_cast<size_t>(entries[i].category)] &&
           (mode == Mode::All || (mode == Mode::Arrived) == (rows[i].checkState == 1));
  };
  std::vector<size_t> chosen;
  if (mode == Mode::Arrived) {
    // Collects all arrivals before cutting to size, because the latest may stand anywhere in the
    // roster. entries and rows share the index i.
    for (size_t i = 0; i < rows.size(); ++i)
      if (shown(i)) chosen.push_back(i);
    // "6" changes the order shown: the wall still holds the latest arrivals, but the earliest of
    // them comes first.
    LatestCheckIns(rows, chosen, wallSize, ItemText(item, "peopleOrderBy") == "6");
  } else {
    // The first wallSize by attendee number: walk the number order until the wall is full.
    for (uint32_t i : layout.ByCodeNum()) {
      // Tested before adding, so the wall never exceeds its size and the walk stops early on a
      // large roster.
      if (chosen.size() == wallSize) break;
      if (shown(i)) chosen.push_back(i);
    }
  }
  const std::string formid = ItemText(item, "id");
  OJson list = OJson::array();
  list.get_ref<OJson::array_t&>().reserve(chosen.size());
  for (size_t i : chosen)
    list.push_back(ObjectOf("pername", entries[i].staff->St_Name, "formid", formid, "checkinstatus", rows[i].checkState));
  return ListOrNull(std::move(list));
}

}  // namespace

// Appends to t and leaves what it already holds. The lambdas run later, once per field in a run,
// and see only the FieldRun and item passed to them.
void AddSessionFields(std::vector<FieldEntry>& t) {
  // A: clock, fixed texts and placeholders.
  t.insert(t.end(), {
      {"0x01", [](FieldRun& r, const OJson&) -> Value { return r.clock.Now().RFC3339(); }},
      {"0x02", ServerTime},
      {"0x03", Fixed("北京岚峤科技股份有限公司")},
      {"0x04", Text([](const CacheState& c) -> std::string { return c.CurrentCongress.Co_HostUnit; })},
      {"0x2134", Fixed("upload/screenfile/huibiao.png")},
      {"0x102D", Fixed("请按表决键表决")},
  });
  // These ids answer with empty text and the next group with the number 0, so moving an id between
  // the lists changes the JSON type the page receives.
  for (std::string_view id : {"0x1070", "0x1071", "0x1072", "0x1073", "0x1074", "0x1075", "0x1076",
                              "0x1077", "0x1078", "0x1079", "0x107A", "0x107B", "0x107C", "0x1080",
                              "0x1081", "0x1086", "0x1087", "0x1088", "0x1089", "0x1092", "0x1093",
                              "0x1094", "0x1097", "0x1098", "0x1105", "0x1106", "0x110E"})
    t.emplace_back(id, Fixed(""));
  for (std::string_view id : {"0x2021", "0x2024", "0x2025", "0x2026", "0x2027", "0x2028"})
    t.emplace_back(id, Fixed(0));

  using C = RosterIndex::Counts;
  // Some ids share a source: "0x1099" and "0x1101" both read ShouldNum, "0x1100" and "0x1103" both
  // NoArriveNum.
  t.insert(t.end(), {
      // B: congress and agenda.
      {"0x1000", Text([](const CacheState& c) -> std::string { return c.CurrentCongress.Co_Name; })},
      {"0x1001", Text([](const CacheState& c) -> std::string { return c.CurrentAgenda.Ag_Name; })},
      {"0x1002", Text([](const CacheState& c) -> std::string { return c.CurrentAgenda.Ag_Content; })},
      {"0x100A", DictionaryName(&model::T_Agenda::Ag_Type)},
      {"0x100G", Text([](const CacheState& c) -> std::string { return c.CurrentCongress.Co_Name + c.CurrentAgenda.Ag_Name; })},
      {"0x2015", DictionaryName(&model::T_Agenda::Ag_CheckInType)},

      // C: attendance counts.
      {"0x1003", Integer(RosterCount<&C::total>)},
      {"0x1004", Integer(RosterCount<&C::checked>)},
      {"0x1005", Integer(RosterCount<&C::notChecked>)},
      {"0x1006", Integer(RosterCount<&C::expectedAbsentNotStatus20>)},
      {"0x1007", Integer(RosterCount<&C::expectedAbsent>)},
      {"0x100B", Percent([](FieldRun& r) { return std::pair{r.cache.ArriveNum, r.cache.ShouldNum}; })},
      {"0x100C", Percent([](FieldRun& r) {
         // The cast makes both halves int64_t; a pair holding size_t would not match the function
         // pointer Percent takes.
         return std::pair{r.roster.InfoChecked(), static_cast<int64_t>(r.cache.ALLAPinfo.size())};
       })},
      {"0x100D", Text(CounterText<&CacheState::CanChangePersonDueCount>)},
      {"0x100E", Text(CounterText<&CacheState::CanChangePersonInCount>)},
      {"0x100F", Text([](const CacheState& c) {
         // 20 due and 15 in gives "5"; the difference is signed, so more in than due gives a
         // negative text.
         return std::to_string(c.CanChangePersonDueCount - c.CanChangePersonInCount);
       })},
      {"0x1069", Integer(Counter<&CacheState::CArriveNum>)},
      {"0x1099", Integer(Counter<&CacheState::ShouldNum>)},
      {"0x1100", Integer(Counter<&CacheState::NoArriveNum>)},
      {"0x1101", Integer(Counter<&CacheState::ShouldNum>)},
      {"0x1102", Integer(Counter<&CacheState::ArriveNum>)},
      {"0x1103", Integer(Counter<&CacheState::NoArriveNum>)},
      {"0x110A", Integer(RosterCount<&C::nonVoting>)},
      {"0x110B", Integer(RosterCount<&C::nonVotingChecked>)},
      {"0x110C", Integer(RosterCount<&C::nonVotingAbsent>)},

      // D: group table.
      {"0x1096", GroupTable},

      // E: check-in greeting.
      {"0x1068", Greeting},

      // F: the attendee of the last card or manual check-in.
      {"0x1008", ReportPer(StaffMember<&T_StaffInfo::St_Name>)},
      {"0x1009", ReportPer(StaffMember<&T_StaffInfo::St_WorkUnit>)},
      {"0x1010", ReportPer(PartyName)},
      {"0x1011", ReportPer(StaffMember<&T_StaffInfo::St_Job>)},
      {"0x1012", ReportPer(NationUnlessUnset)},
      {"0x1013", ReportPer(GroupName)},
      {"0x1029", ReportPer(StaffMember<&T_StaffInfo::St_Image>)},
      {"0x1090", ReportPer(StaffMember<&T_StaffInfo::St_CardNum>)},
      {"0x1091", ReportPer(CategoryName)},
      {"0x1104", ReportPerRemark},
      {"0x1271", PictureWall},

      // G: attendee wall.
      {"0x1061", AttendeeWall},
  });
}

}  // namespace qiv::screen
