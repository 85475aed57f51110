// CardIssuing: the card assignment state — the staff list read when the card
// window opens (`ALLStaffinfo`), the selected cell (`CurrentSCID`) and the
// issuing flag (`IsStartCard`) — and the operations on it. The window only
// presents it: each change is shown through StationView::ShowCardTable.
//
// Every member is guarded by the state lock given to the constructor: cards are
// assigned on the door's event thread inside the dispatcher, the buttons run on
// the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/StationView.h"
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
  using StaffUpdate = std::function<bool(const model::T_Staff&)>;

  CardIssuing(std::recursive_mutex& stateLock, StationView& view, StaffUpdate updateStaffInfo);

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
  // A card read while issuing goes to the selected record; the selection moves on.
  void UpdatePersonCardNum(const std::string& cardnum);

 private:
  bool HasRow(int64_t row) const;
  void SetCardAndSend(model::T_Staff& staff, const std::string& cardnum);
  void ShowTable();

  std::recursive_mutex& mu_;
  StationView& view_;
  StaffUpdate updateStaffInfo_;
};

}  // namespace qiv::core
