// CardIssuing: the card assignment state — the staff list read when the card
// window opens (`ALLStaffinfo`), the selected cell (`CurrentSCID`) and the
// issuing flag (`IsStartCard`) — and the operations on it. The window only
// presents it: each change is shown through StationView::ShowCardTable.
//
// Every member is guarded by the state lock of the cache given to the constructor: cards are
// assigned on the door's event thread inside the dispatcher, the buttons run on
// the UI thread.
//
// The card numbers go to the conference server from a sender thread of its
// own, never under the state lock: each change is queued while the lock is
// held, so the requests leave in the order of the local changes (per staff
// member and overall). A request that fails is logged and shown to the
// operator (StationView::ShowError); the local change stays.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Http.h"
#include "common/StationView.h"
#include "localcache/LocalCache.h"
#include "model/Records.h"

namespace qiv::core {

class CardIssuing {
 public:
  static constexpr int64_t kCardColumn = 4;  // the "卡号" column
  struct Cell {
    int64_t row = 0, column = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  // Sends a staff record's card numbers to the conference server.
  using StaffUpdate = std::function<PostResult(const model::T_Staff&)>;
  // Changes waiting to be sent beyond this are refused (logged and shown).
  static constexpr size_t kOutboxRoom = 10000;

  CardIssuing(localcache::LocalCache& cache, StationView& view, StaffUpdate updateStaffInfo);
  ~CardIssuing();  // Stop()
  CardIssuing(const CardIssuing&) = delete;
  CardIssuing& operator=(const CardIssuing&) = delete;

  std::vector<model::T_Staff> ALLStaffinfo;
  Cell CurrentSCID;
  bool IsStartCard = false;

  // The window opened with this staff list.
  void SetStaff(std::vector<model::T_Staff> staff);
  void Select(Cell cell);
  // "开始发卡" / "结束发卡": the caller opens or closes the door.
  void StartIssuing();
  void EndIssuing();
  void MoveUp();
  void MoveDown();
  // "重置卡号" / "清除卡号": empty the card number of the selected / every record.
  void ResetCurrentCard();
  void ClearAllCards();
  // A card read while issuing goes to the selected record; the selection moves
  // on, past the last row out of the list, where reads change nothing.
  void UpdatePersonCardNum(const std::string& cardnum);
  void UpdatePersonCardNum(const localcache::LocalCache::Locked& held, const std::string& cardnum);
  // Shows the table again as it stands.
  void ShowAgain();

  // Waits until every queued change has been sent (or has failed).
  void WaitSent();
  // Ends the sender after the request in flight; changes still queued are
  // logged as not sent.
  void Stop();

 private:
  // The steps below run with the state lock held by the caller.
  void SelectHeld(Cell cell);
  bool HasRow(int64_t row) const;
  void SetCardAndSend(model::T_Staff& staff, const std::string& cardnum);
  void ShowTable();
  void SenderLoop();

  localcache::LocalCache& cache_;  // its lock guards the members above
  StationView& view_;
  StaffUpdate updateStaffInfo_;

  std::mutex outMu_;  // guards the members below; never held while sending
  std::condition_variable outCv_;
  std::deque<model::T_Staff> outbox_;
  bool sending_ = false;
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace qiv::core
