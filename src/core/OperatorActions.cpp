#include "core/OperatorActions.h"

#include <mutex>

#include "common/Guard.h"
#include "common/Out.h"
#include "common/Strings.h"
#include "core/Station.h"

namespace qiv::core {

std::string AttendeeCellText(const AttendeeRow& row, int column) {
  const auto timeText = [](const Time& t) { return t.IsZero() ? std::string() : t.DateTimeText(); };
  switch (column) {
    case 0:
      return row.AP_CodeNum;
    case 1:
      return row.St_Name;
    case 2:
      return timeText(row.AP_CheckInTime);
    case 3:
      return timeText(row.AP_CheckOutTime);
    case 4:
      // Only state 1 counts as checked in; ManualCheck tests the same value.
      return row.AP_CheckState == 1 ? "已签到" : "未签到";
    default:
      return {};
  }
}

OperatorActions::OperatorActions(Station& station, const Clock& clock) : station_(station), clock_(clock) {}

// testReads_ is declared last and so destroyed first; a posted read still uses station_, so the
// station must outlive this object.
OperatorActions::~OperatorActions() = default;

std::vector<AttendeeRow> OperatorActions::AttendeeRows() const {
  const auto state = station_.Cache().Lock();
  std::vector<AttendeeRow> rows;
  rows.reserve(state->AllPerson.size());
  for (const auto& p : state->AllPerson) {
    if (!p) continue;
    rows.push_back({p->AP_CodeNum, p->AP_StaffInfo->St_Name, p->AP_CheckInTime, p->AP_CheckOutTime, p->AP_CheckState});
  }
  return rows;
}

std::string OperatorActions::ManualCheckIn(Cell selected) { return ManualCheck(true, selected); }
std::string OperatorActions::ManualCheckOut(Cell selected) { return ManualCheck(false, selected); }

std::string OperatorActions::ManualCheck(bool checkIn, Cell selected) {
  localcache::LocalCache& cache = station_.Cache();
  std::string id;
  {
    const auto state = cache.Lock();
    const int64_t row = selected.row;
    if (row < 0 || row >= static_cast<int64_t>(state->AllPerson.size()) || !state->AllPerson[row])
      return "请先选择一行数据";
    const localcache::T_AgendaPerson& person = *state->AllPerson[row];
    if (checkIn && person.AP_CheckState == 1) return "已经报到";
    if (!checkIn && person.AP_CheckState != 1) return "已经销报";
    id = person.AP_ID;
  }
  // The request runs without the lock; a door read may change the roster meanwhile.
  const PostResult r = checkIn ? station_.Api().CheckinBatch(id) : station_.Api().CheckoutBatch(id);
  if (!r.error.empty()) return "请求错误: " + r.error;
  station_.Metrics().NoteCheck(checkIn);  // accepted by the conference server
  // Applied in turn with the door's reads and the gate link's packets.
  station_.Events().InOrder([&] {
    auto state = cache.Lock();
    const localcache::PersonRef person = state->GetAgendaPersonByID(id);
    if (!person) return;  // an agenda load replaced the roster while the request ran
    if (checkIn) {
      person->AP_CheckInTime = clock_.Now();
      state->Currentreportper = person;
    }
    station_.Events().RefrushData(state, person, checkIn);
  });
  return {};
}

std::string OperatorActions::LoadStaff() {
  CardIssuing& cards = station_.Events().Cards();
  dal::StaffList staff = station_.Api().GetAllStaffInfoAllCPCS();
  if (staff.error.empty()) {
    cards.SetStaff(std::move(staff.list));
    return {};
  }
  // The window still shows the list it had.
  cards.ShowAgain();
  return "请求错误: " + staff.error;
}

void OperatorActions::SelectCard(Cell cell) { station_.Events().Cards().Select(cell); }

void OperatorActions::StartIssuing() {
  // The card side switches first and the door follows, here and in EndIssuing.
  station_.Events().Cards().StartIssuing();
  station_.Lifecycle().OpenDevice();
}

void OperatorActions::EndIssuing() {
  station_.Events().Cards().EndIssuing();
  station_.Lifecycle().CloseDevice();
}

void OperatorActions::MoveCardUp() { station_.Events().Cards().MoveUp(); }
void OperatorActions::MoveCardDown() { station_.Events().Cards().MoveDown(); }
void OperatorActions::ResetCard() { station_.Events().Cards().ResetCurrentCard(); }
void OperatorActions::ClearCards() { station_.Events().Cards().ClearAllCards(); }

TreeData::Map OperatorActions::CongressTree() {
  TreeData::Map data;
  Guard("makeCongressTree", [&] {
    dal::Database& db = station_.Db();
    std::vector<std::string> congresses;
    for (const auto& congress : db.GetAllCongress()) {
      // A node's text carries its id, name and level: congress 7 "Annual" becomes "7|Annual|1",
      // and its agenda 12 "Opening" becomes "12|Opening|2". The congress text is also the map key
      // of its agendas, so both must be built alike.
      const std::string node = congress.ID + "|" + congress.Co_Name + "|1";
      congresses.push_back(node);
      std::vector<std::string> agendas;
      for (const auto& agenda : db.GeAlltAgendaByCingressID(congress.ID))
        agendas.push_back(agenda.ID + "|" + agenda.Ag_Name + "|2");
      // A congress without agendas gets no entry of its own but is still listed among the
      // congresses.
      if (!agendas.empty()) data[node] = std::move(agendas);
    }
    data[""] = std::move(congresses);
  });
  return data;
}

void OperatorActions::TreeNodeSelected(const std::string& uid) {
  Println("Tree node selected:", uid);
  const std::vector<std::string> parts = Split(uid, '|');
  // "12|Opening|2" gives id "12" and level "2". For a congress node the id stored here is the
  // congress's, so the level must be checked before it is used as an agenda.
  currentSelectAgendaID_ = parts.empty() ? std::string() : parts[0];
  currentSelectLevel_ = parts.size() > 2 ? parts[2] : std::string();
}

// The stored selection stays, so MeetingToStart goes on answering for the node last selected.
void OperatorActions::TreeNodeUnselected(const std::string& uid) { Println("Tree node unselected:", uid); }

OperatorActions::MeetingStart OperatorActions::MeetingToStart() const {
  if (currentSelectLevel_.empty() || currentSelectLevel_ == "1") return MeetingStart::NoAgendaSelected;
  if (currentSelectLevel_ != "2") return MeetingStart::Ignored;
  return MeetingStart::Start;
}

void OperatorActions::StartMeeting(const std::string& agendaId) { station_.StartMeeting(agendaId); }

void OperatorActions::LeaveMeeting() { station_.LeaveMeeting(); }

void OperatorActions::TestCard() {
  testReads_.Post([this] { station_.Events().TestCard(); });
}

}  // namespace qiv::core
