/*
 * Holds the live conference data behind one mutex and builds the JSON answers from it. Changes
 * come in through CheckIn, SetCardNumbers, SetSessionStatus and RestoreState. The serialised text
 * of each attendee is kept in written_, so whatever changes an attendee must drop that text, or
 * AgendaAnswer would go on sending the old values. SavedState and RestoreState form a pair that
 * carries the changeable part over a restart.
 */
#include "ConferenceState.h"

#include "dal/AgendaPersonElement.h"

namespace qiv::confserver {

// Answers are built as hashed-key JSON: an insertion-ordered object looks
// keys up one by one, which makes rosters of thousands quadratic.
using model::Json;

namespace {

template <class R>
Json List(const std::vector<R>& records) {
  Json arr = Json::array();
  for (const auto& r : records) arr.push_back(model::ToJson<Json>(r));
  return arr;
}

// Records that share a key overwrite each other, so the last one in the list stays.
template <class R, class KeyOf>
Json Keyed(const std::vector<R>& records, KeyOf keyOf) {
  Json obj = Json::object();
  for (const auto& r : records) obj[keyOf(r)] = model::ToJson<Json>(r);
  return obj;
}

auto ById = [](const auto& r) { return r.Id; };

}  // namespace

ConferenceState::ConferenceState(DataSet data, const Clock& clock) : data_(std::move(data)), clock_(clock) {}

void ConferenceState::SetListener(std::shared_ptr<CheckInListener> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

// The caller must hold mu_, because this const method fills the mutable cache. An empty element
// marks an attendee whose text must be written; the reference stays good until the cache is next
// resized or cleared.
const ConferenceState::WrittenAttendee& ConferenceState::Written(size_t index) const {
  // This does nothing while the sizes agree; after RestoreState has cleared the cache it adds one
  // empty slot per attendee.
  written_.resize(data_.attendees.size());
  WrittenAttendee& w = written_[index];
  if (w.element.empty()) {
    const model::T_AgendaPerson& p = data_.attendees[index];
    w.element = dal::AgendaPersonElement(p).dump();
    // The entry is an object member without its surrounding braces, for example "S1":{...}.
    // Dumping the id as JSON supplies the quotes and any escapes.
    w.staffEntry = Json(p.AP_StaffInfo->St_ID).dump() + ":" + model::ToJson<Json>(*p.AP_StaffInfo).dump();
  }
  return w;
}

std::string ConferenceState::AgendaAnswer() const {
  std::lock_guard lock(mu_);
  Json dr = Json::object();
  dr["currentAgenda"] = model::ToJson<Json>(data_.agenda);
  dr["currentCongress"] = model::ToJson<Json>(data_.congress);
  dr["currentstatus"] = sessionStatus_;
  dr["MDDictionary"] = Keyed(data_.dictionaries, ById);
  dr["MNations"] = Keyed(data_.nations, ById);
  dr["MGroups"] = Keyed(data_.groups, ById);
  dr["MIDStaffCategory"] = Keyed(data_.categories, ById);
  dr["SysSets"] = List(data_.syssets);
  dr["AllSysSet"] = Keyed(data_.syssets, [](const model::TSysset& s) { return s.Sys_key; });
  dr["AllScren"] = List(data_.screens);
  dr["AllScrenForm"] = List(data_.screenForms);
  dr["AllScreenFormEvent"] = List(data_.screenFormEvents);
  std::string text = Json{{"datarecord", std::move(dr)}}.dump();

  // The roster and the staff map (of one St_ID the last entry counts, as
  // for any repeated key) go in before the closing "}}".
  size_t length = 64;
  // This pass also writes the texts that are missing. The 2 allows for a comma in each of the two
  // lists and the 64 for the fixed pieces, which take 38 characters, so members does not have to
  // regrow.
  for (size_t i = 0; i < data_.attendees.size(); ++i)
    length += Written(i).element.size() + Written(i).staffEntry.size() + 2;
  std::string members;
  members.reserve(length);
  const auto joined = [&](std::string WrittenAttendee::*part) {
    for (size_t i = 0; i < data_.attendees.size(); ++i) {
      if (i > 0) members += ',';
      members += Written(i).*part;
    }
  };
  // The leading comma is valid because dr already has members, such as currentAgenda, in front of
  // the insertion point.
  members += ",\"agendaperson\":[";
  joined(&WrittenAttendee::element);
  members += "],\"MStIDStaffInfo\":{";
  joined(&WrittenAttendee::staffEntry);
  members += '}';
  text.insert(text.size() - 2, members);
  return text;
}

Json ConferenceState::StaffAnswer() const {
  std::lock_guard lock(mu_);
  return Json{{"list", List(data_.staff)}};
}

std::vector<std::string> ConferenceState::CheckIn(const std::vector<std::string>& apIds, bool checkedIn) {
  std::vector<std::string> found, changed;
  std::shared_ptr<CheckInListener> listener;
  {
    std::lock_guard lock(mu_);
    // One reading serves the whole batch, so everyone changed by this call gets the same time.
    const Time now = clock_.Now();
    for (const auto& id : apIds) {
      for (size_t i = 0; i < data_.attendees.size(); ++i) {
        auto& p = data_.attendees[i];
        if (p.AP_ID != id) continue;
        found.push_back(id);
        // The two directions differ. Check state 1 alone makes a check-in a repeat, but a
        // check-out also needs status "2". An attendee with check state 0 and another status is
        // therefore still checked out once, with a time, and reported to the listener.
        const bool repeat = checkedIn ? p.AP_CheckState == 1 : p.AP_CheckState == 0 && p.AP_Status == "2";
        if (repeat) {
          ++tallies_[id].repeats;
          break;
        }
        // Drops the kept text so that the next AgendaAnswer writes this attendee anew.
        Unwritten(i);
        p.AP_CheckState = checkedIn ? 1 : 0;
        (checkedIn ? p.AP_CheckInTime : p.AP_CheckOutTime) = now;
        p.AP_Status = checkedIn ? "1" : "2";
        if (checkedIn) ++tallies_[id].checkIns;
        changed.push_back(id);
        // The search ends at the first attendee with this id; a later entry with the same AP_ID is
        // left alone.
        break;
      }
    }
    // The copy keeps the listener alive for the call below even if SetListener replaces it
    // meanwhile.
    listener = listener_;
  }
  // The lock must be released here: the gate hub answers this call by asking for CheckInCounts,
  // which takes the same non-recursive mutex. A batch of nothing but repeats or unknown ids sends
  // no notice.
  if (listener && !changed.empty()) listener->OnCheckInChanged(changed, checkedIn);
  return found;
}

bool ConferenceState::SetCardNumbers(const std::string& staffId, const std::string& card, const std::string& cardA,
                                     const std::string& cardB) {
  std::lock_guard lock(mu_);
  bool known = false;
  // Neither loop stops at a match, so each staff record and each attendee with this id gets the
  // numbers. A match in either list is enough to return true.
  for (auto& s : data_.staff) {
    if (s.ID != staffId) continue;
    s.St_ViceCardNum = card, s.St_ViceCardNumA = cardA, s.St_ViceCardNumB = cardB;
    known = true;
  }
  for (size_t i = 0; i < data_.attendees.size(); ++i) {
    auto& p = data_.attendees[i];
    if (p.AP_StaffID != staffId) continue;
    // The staff entry is written from AP_StaffInfo, which is edited below, so the kept text has to
    // go.
    Unwritten(i);
    auto& info = p.AP_StaffInfo.Edit();
    info.St_ViceCardNum = card, info.St_ViceCardNumA = cardA, info.St_ViceCardNumB = cardB;
    known = true;
  }
  return known;
}

void ConferenceState::SetSessionStatus(int64_t status) {
  std::lock_guard lock(mu_);
  sessionStatus_ = status;
}

std::string ConferenceState::NowText() const { return clock_.Now().UTC().DateTimeText(); }

ConferenceState::Counts ConferenceState::CheckInCounts() const {
  std::lock_guard lock(mu_);
  Counts c;
  for (const auto& p : data_.attendees) {
    if (p.AP_VotePower != 1) continue;
    ++c.voters;
    if (p.AP_CheckState == 1) ++c.arrived;
  }
  return c;
}

std::vector<std::string> ConferenceState::CheckedInIds() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& p : data_.attendees)
    if (p.AP_CheckState == 1) ids.push_back(p.AP_ID);
  return ids;
}

std::map<std::string, ConferenceState::Tally> ConferenceState::Tallies() const {
  std::lock_guard lock(mu_);
  return tallies_;
}

Json ConferenceState::SavedState() const {
  std::lock_guard lock(mu_);
  Json tallies = Json::object();
  for (const auto& [id, t] : tallies_) tallies[id] = Json{{"checkIns", t.checkIns}, {"repeats", t.repeats}};
  return Json{{"attendees", List(data_.attendees)},
              {"staff", List(data_.staff)},
              {"sessionStatus", sessionStatus_},
              {"tallies", std::move(tallies)}};
}

void ConferenceState::RestoreState(const Json& saved) {
  // Everything is read into locals first. If a part is absent or has the wrong type, the exception
  // leaves the current state as it was, and the mutex is held just for the moves.
  std::vector<model::T_AgendaPerson> attendees;
  std::vector<model::T_Staff> staff;
  std::map<std::string, Tally> tallies;
  int64_t status = 0;
  try {
    model::detail::ReadValue(saved.at("attendees"), attendees, "state", "attendees");
    model::detail::ReadValue(saved.at("staff"), staff, "state", "staff");
    status = saved.at("sessionStatus").get<int64_t>();
    for (const auto& [id, t] : saved.at("tallies").items())
      tallies[id] = {t.at("checkIns").get<int64_t>(), t.at("repeats").get<int64_t>()};
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("saved state unreadable: ") + e.what());
  }
  std::lock_guard lock(mu_);
  data_.attendees = std::move(attendees);
  // The cache goes by position, and after the swap a position may belong to someone else.
  written_.clear();
  data_.staff = std::move(staff);
  sessionStatus_ = status;
  tallies_ = std::move(tallies);
}

}  // namespace qiv::confserver
