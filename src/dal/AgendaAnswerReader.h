// The first step of decoding the "getpersonforcheckdoor" answer: one pass of
// simdjson's On-Demand parser over the body. The answer's two large members
// inside "datarecord" — the roster "agendaperson" and the staff map
// "MStIDStaffInfo", over a megabyte per thousand attendees — are read
// straight into records as the parser meets them; the rest of the answer (a
// few records and short lists) is kept as a tree for the record rules.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::dal {

struct ScannedAgendaAnswer {
  std::string syntaxError;  // why the body is no JSON (and where); empty when it is
  model::Json rest;         // the body without the two members below
  // "agendaperson" (of a repeated key the last) as compact JSON text, its
  // keys and scalars as the body wrote them, with every staff password
  // masked; "[]" when absent or no array.
  std::string rosterDump;
  std::vector<std::shared_ptr<model::T_AgendaPerson>> roster;  // up to the first unreadable element
  std::string rosterError;                    // that element's error; empty when all were read
  // "MStIDStaffInfo": none when absent or null.
  std::optional<std::map<std::string, model::T_StaffInfo>> staff;
  std::string staffError;  // why it cannot be read; empty when it was
};

ScannedAgendaAnswer ScanAgendaAnswer(const std::string& body);

}  // namespace qiv::dal
