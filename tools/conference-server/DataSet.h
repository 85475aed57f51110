// DataSet: the conference data a conference server serves, loaded from a
// folder of JSON files, one per kind, each in the records' JSON form:
//   congress.json (T_Congress), agenda.json (T_Agenda),
//   attendees.json (array of T_AgendaPerson with their AP_StaffInfo),
//   staff.json (array of T_Staff), dictionaries.json (TDictionary),
//   nations.json (TDicNation), groups.json (TStaffgroup),
//   categories.json (TStaffcategory), syssets.json (TSysset),
//   and, when present, screens.json (TScreen), screenforms.json
//   (TScreenform), screenformevents.json (TScreenformevent).
#pragma once

#include <filesystem>
#include <vector>

#include "model/Records.h"

namespace qiv::confserver {

struct DataSet {
  model::T_Congress congress;
  model::T_Agenda agenda;
  std::vector<model::T_AgendaPerson> attendees;
  std::vector<model::T_Staff> staff;
  std::vector<model::TDictionary> dictionaries;
  std::vector<model::TDicNation> nations;
  std::vector<model::TStaffgroup> groups;
  std::vector<model::TStaffcategory> categories;
  std::vector<model::TSysset> syssets;
  std::vector<model::TScreen> screens;
  std::vector<model::TScreenform> screenForms;
  std::vector<model::TScreenformevent> screenFormEvents;
};

// Throws std::runtime_error naming the file for a missing required file or
// unreadable content.
DataSet LoadDataSet(const std::filesystem::path& dir);

}  // namespace qiv::confserver
