// ConferenceState: the conference server's live data — the data set plus the
// attendees' check-in state and card numbers as changed by requests. Shared by
// the HTTP handlers (several threads) and the gate side; every access takes
// the state's own mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataSet.h"
#include "common/Time.h"
#include "model/RecordJson.h"

namespace qiv::confserver {

// Told about every change of attendees' check-in state (after the change,
// outside the state's lock). The gate side — the message connection that
// relays check-ins to the gates — implements it.
class CheckInListener {
 public:
  virtual ~CheckInListener() = default;
  virtual void OnCheckInChanged(const std::vector<std::string>& apIds, bool checkedIn) = 0;
};

class ConferenceState {
 public:
  explicit ConferenceState(DataSet data, const Clock& clock = Clock::System());

  void SetListener(std::shared_ptr<CheckInListener> listener);

  // The "getpersonforcheckdoor" answer, {"datarecord": {...}} of the current
  // meeting, as JSON text.
  std::string AgendaAnswer() const;
  // The "getStaffViewNoPage" answer: {"list": [...]}.
  model::Json StaffAnswer() const;
  // Checks the attendees with these ids in (or out) now; unknown ids are
  // skipped. Gates deliver at least once, so a check-in of an attendee who
  // is checked in (or a check-out of one checked out) changes nothing: the
  // first check-in time stays and no counts are pushed. Returns the ids that
  // were found.
  std::vector<std::string> CheckIn(const std::vector<std::string>& apIds, bool checkedIn);
  // Sets the three door card numbers of a staff member (and of the attendees
  // who are that person); false for an unknown staff id.
  bool SetCardNumbers(const std::string& staffId, const std::string& card, const std::string& cardA,
                      const std::string& cardB);
  // The current screen session status sent with the agenda.
  void SetSessionStatus(int64_t status);
  // "YYYY-MM-DD hh:mm:ss" in UTC.
  std::string NowText() const;

  // Attendees with vote power 1: how many there are and how many are checked in.
  struct Counts {
    int64_t voters = 0;
    int64_t arrived = 0;
  };
  Counts CheckInCounts() const;
  // Ids of the checked-in attendees, in roster order.
  std::vector<std::string> CheckedInIds() const;

  // Per attendee: check-ins applied, and repeats that changed nothing.
  struct Tally {
    int64_t checkIns = 0;
    int64_t repeats = 0;
  };
  std::map<std::string, Tally> Tallies() const;

  // What a restart must find again: attendees, staff (card numbers), the
  // session status and the tallies, as JSON.
  model::Json SavedState() const;
  // Takes a SavedState back; throws std::runtime_error for one it cannot read.
  void RestoreState(const model::Json& saved);

 private:
  mutable std::mutex mu_;
  DataSet data_;
  int64_t sessionStatus_ = 0;
  const Clock& clock_;
  std::shared_ptr<CheckInListener> listener_;
  std::map<std::string, Tally> tallies_;

  // The written text of each attendee's roster element and staff entry, kept
  // between answers (an answer holds every attendee, a check-in changes one);
  // by position in data_.attendees, empty until written.
  struct WrittenAttendee {
    std::string element, staffEntry;
  };
  const WrittenAttendee& Written(size_t index) const;
  void Unwritten(size_t index) { if (index < written_.size()) written_[index] = {}; }
  mutable std::vector<WrittenAttendee> written_;
};

}  // namespace qiv::confserver
