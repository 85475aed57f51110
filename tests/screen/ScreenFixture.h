// A small session for the screen tests: five attendees with staff records,
// groups, dictionaries and a clock, plus helpers to walk a list of items.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "localcache/LocalCache.h"
#include "screen/BindingFields.h"
#include "screen/FieldRun.h"

namespace qiv::screen::test {

using model::OJson;
using model::T_AgendaPerson;
using model::T_StaffInfo;

inline Time At(const char* rfc3339) { return *Time::ParseRFC3339(rfc3339); }

inline T_StaffInfo Staff(std::string id, std::string name, std::string category, std::string group) {
  T_StaffInfo s;
  s.St_ID = std::move(id);
  s.St_Name = std::move(name);
  s.St_CategoryID = std::move(category);
  s.St_GroupID = std::move(group);
  s.St_Job = s.St_Name + "-job";
  s.St_Image = "PersonImage/" + s.St_ID + ".jpg";
  s.St_WorkUnit = s.St_Name + "-unit";
  s.St_CardNum = "card-" + s.St_ID;
  return s;
}

inline T_AgendaPerson Attendee(std::string id, std::string staffId, std::string code, int64_t check,
                               int64_t vote = 1, int64_t report = 1) {
  T_AgendaPerson p;
  p.AP_ID = std::move(id);
  p.AP_StaffID = std::move(staffId);
  p.AP_CodeNum = std::move(code);
  p.AP_CheckState = check;
  p.AP_VotePower = vote;
  p.AP_ReportPower = report;
  return p;
}

// An item property map bound to field (with "id" "item-<field>" unless given).
inline OJson Item(const std::string& field, OJson props = OJson::object()) {
  props["bindingFieldID"] = field;
  if (!props.contains("id")) props["id"] = "item-" + field;
  return props;
}

// The session:
//   A1 S1 张三 cat 2  G1 code 003 vote 1 report 1 checked 09:00:05
//   A2 S2 李四 cat 5  G1 code 001 vote 1 report 0 checked 09:00:01
//   A3 S3 王五 cat 12 G2 code 002 vote 1 report 1 absent, status "20"
//   A4 S4 赵六 cat 21 G2 code 005 vote 0          checked 09:00:09 (checked out since, in AllPerson only)
//   A5 (no staff record)  code 004 vote 1          absent
class ScreenSession : public ::testing::Test {
 protected:
  ScreenSession() {
    cache.CurrentCongress.Co_Name = "A";
    cache.CurrentCongress.Co_HostUnit = "主办单位";
    cache.CurrentAgenda.Ag_Name = "B";
    cache.CurrentAgenda.Ag_Content = "议程内容";
    cache.CurrentAgenda.Ag_Type = "type-1";
    cache.CurrentAgenda.Ag_CheckInType = "checkin-1";
    cache.MDDictionary["type-1"] = {.Id = "type-1", .Dic_name = "全体会议"};
    cache.MDDictionary["checkin-1"] = {.Id = "checkin-1", .Dic_name = "刷卡报到"};
    cache.MDDictionary["P1"] = {.Id = "P1", .Dic_name = "党派一"};
    cache.MNations["N1"] = {.Id = "N1", .Nationname = "汉族"};
    cache.MGroups["G1"] = {.Id = "G1", .Gr_name = "第一组"};
    cache.MGroups["G2"] = {.Id = "G2", .Gr_name = "第二组"};
    cache.MGroups["G3"] = {.Id = "G3", .Gr_name = "第三组"};
    cache.MIDStaffCategory["2"] = {.Id = "2", .Ca_name = "代表"};

    std::vector<T_StaffInfo> staff = {Staff("S1", "张三", "2", "G1"), Staff("S2", "李四", "5", "G1"),
                                      Staff("S3", "王五", "12", "G2"), Staff("S4", "赵六", "21", "G2")};
    staff[0].St_PartyID = "P1";
    staff[0].St_NationID = "N1";
    for (auto& s : staff) cache.MStIDStaffInfo[s.St_ID] = s;

    std::vector<T_AgendaPerson> roster = {
        Attendee("A1", "S1", "003", 1), Attendee("A2", "S2", "001", 1, 1, 0), Attendee("A3", "S3", "002", 0),
        Attendee("A4", "S4", "005", 1, 0), Attendee("A5", "S9", "004", 0)};
    roster[0].AP_CheckInTime = At("2024-03-05T09:00:05+08:00");
    roster[0].AP_Remark = "备注一";
    roster[1].AP_CheckInTime = At("2024-03-05T09:00:01+08:00");
    roster[2].AP_Status = "20";
    roster[3].AP_CheckInTime = At("2024-03-05T09:00:09+08:00");
    locked.ReplaceRoster(roster);
    cache.AllPerson[3]->AP_CheckState = 0;  // a card check-out reaches AllPerson only
    qiv::NullView view;
    cache.UpdateStatisticsNumShow(view);  // ShouldNum 4, ArriveNum 2, NoArriveNum 2
  }


 public:
  // MScreenValue of a form holding the given items.
  OJson Values(const std::vector<OJson>& items, RunKind kind = RunKind::Change) {
    OJson values = OJson::object();
    RosterIndex roster(cache);
    FieldRun run{cache, kind, clock, [this] { return serverTime; }, form, values, roster};
    FillScreenValues(run, OJson(items));
    return values;
  }
  // The value of one item's field (null when left out).
  OJson Value(const OJson& item, RunKind kind = RunKind::Change) {
    OJson values = Values({item}, kind);
    const std::string id = item["bindingFieldID"];
    return values.contains(id) ? values[id] : OJson();
  }

  // The test thread holds the state lock throughout: the runs here are its own.
  localcache::LocalCache live;
  localcache::LocalCache::Locked locked = live.Lock();
  localcache::CacheState& cache = *locked;
  qiv::test::ManualClock clock{At("2024-03-05T09:00:08.25+08:00")};
  Time serverTime = At("2025-06-23T09:02:08Z");
  model::TScreenform form;
};

}  // namespace qiv::screen::test
