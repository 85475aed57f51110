// A conference session for the benchmarks: `size` attendees in 40 groups and
// four categories, and one 60-item screen form bound to the check-in status —
// four attendee walls (all, arrived, not yet arrived, one with a people type),
// the group table, the picture wall, 30 single-value fields and 24 unbound
// items.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/StationView.h"
#include "localcache/LocalCache.h"
#include "screen/ScreenEngine.h"

namespace qiv::bench {

inline std::string FormItem(int n, const std::string& field, const std::string& extra = "") {
  return "<DesignerItem><Left>" + std::to_string(n * 10) + "</Left><Top>20</Top><Width>300</Width>"
         "<Height>60</Height><ID>item" + std::to_string(n) + "</ID><BindingFieldID>" + field +
         "</BindingFieldID><Component_type>1</Component_type><FontSize>18</FontSize>"
         "<SystemParContent>应到Ψ人</SystemParContent>" + extra + "</DesignerItem>";
}

inline std::string SixtyItemForm() {
  int n = 0;
  std::string xml = "<DesignerItems>";
  xml += FormItem(++n, "0x1061", "<ShowStyle>0</ShowStyle>");
  xml += FormItem(++n, "0x1061", "<ShowStyle>1</ShowStyle><TrendsStyle>0</TrendsStyle>");
  xml += FormItem(++n, "0x1061", "<ShowStyle>1</ShowStyle><TrendsStyle>1</TrendsStyle>");
  xml += FormItem(++n, "0x1061", "<ShowStyle>0</ShowStyle><BindingFieldPeopleType>1,3</BindingFieldPeopleType>");
  xml += FormItem(++n, "0x1096");
  xml += FormItem(++n, "0x1271", "<RowCount>2</RowCount><ColCount>5</ColCount>");
  for (const char* field : {"0x01", "0x03", "0x04", "0x1000", "0x1001", "0x1002", "0x100A", "0x100G", "0x1003",
                            "0x1004", "0x1005", "0x1006", "0x1007", "0x100B", "0x100C", "0x1069", "0x1099", "0x1100",
                            "0x1101", "0x1102", "0x1103", "0x110A", "0x110B", "0x110C", "0x1008", "0x1009", "0x1010",
                            "0x1013", "0x1029", "0x1068"})
    xml += FormItem(++n, field);
  while (n < 60) xml += FormItem(++n, "-1", "<Stroke>#e70808</Stroke>");
  return xml + "</DesignerItems>";
}

// Fills the locked cache with the session; every
// `checkedInEvery`-th attendee is checked in (0: nobody). cardOf gives
// attendee n's card number (empty: none).
inline void FillSession(localcache::LocalCache::Locked& cache, int size, const std::string& screenId, int checkedInEvery,
                        const std::function<std::string(int)>& cardOf = {}) {
  std::mt19937 random(7);
  cache->CurrentCongress.Co_Name = "代表大会";
  cache->CurrentAgenda.Ag_Name = "第一次全体会议";
  for (int g = 0; g < 40; ++g) {
    const std::string id = "G" + std::to_string(g);
    cache->MGroups[id] = {.Id = id, .Gr_name = "代表团" + std::to_string(g)};
  }
  std::vector<model::T_AgendaPerson> roster;
  for (int i = 0; i < size; ++i) {
    model::T_StaffInfo s;
    s.St_ID = fmt::format("{:08x}{:08x}", random(), i);  // ids in no particular order, as from the server
    s.St_Name = "代表" + std::to_string(i);
    s.St_CategoryID = i % 4 == 0 ? "" : std::to_string(i % 4);
    s.St_GroupID = "G" + std::to_string(i % 40);
    s.St_Image = "PersonImage/" + s.St_ID + ".jpg";
    if (cardOf) s.St_ViceCardNum = cardOf(i);
    model::T_AgendaPerson p;
    p.AP_ID = "ap-" + std::to_string(i);
    p.AP_StaffID = s.St_ID;
    p.AP_StaffInfo = s;
    p.AP_CodeNum = std::to_string(100000 + random() % 900000);
    p.AP_VotePower = p.AP_ReportPower = 1;
    p.AP_CheckState = checkedInEvery > 0 && i % checkedInEvery == 0 ? 1 : 0;
    p.AP_CheckInTime = Time::FromUnix(1709600000 + static_cast<int64_t>(random() % 7200), 0, 8 * 3600);
    cache->MStIDStaffInfo[s.St_ID] = s;
    roster.push_back(std::move(p));
  }
  cache.ReplaceRoster(std::move(roster));
  NullView view;
  cache->UpdateStatisticsNumShow(view);
  if (!cache->AllPerson.empty()) cache->CurrentPerson = cache->Currentreportper = cache->AllPerson[0];

  cache->CurrentScreenSessionStatus = 1;
  cache->AllScren = {{.Id = screenId, .Scr_sortid = screen::kBigScreenSortId}};
  cache->MIDScren[screenId] = cache->AllScren[0];
  cache->AllScrenForm = {{.Id = "form-1", .Sf_screenid = screenId, .Sf_content = SixtyItemForm()}};
  cache->AllScreenFormEvent = {{.Id = "event-1", .Sfe_screenid = screenId, .Sfe_sf_id = "form-1", .Sfe_typename = "1"}};
}

}  // namespace qiv::bench
