#include "core/CardIssuing.h"

#include "common/KeepRunning.h"

#include "common/Log.h"

namespace qiv::core {

CardIssuing::CardIssuing(localcache::LocalCache& cache, StationView& view, StaffUpdate updateStaffInfo)
    : cache_(cache), view_(view), updateStaffInfo_(std::move(updateStaffInfo)), sender_([this] {
        // The second function clears sending_, which an exception out of SenderLoop would leave
        // set, then pauses up to one second. It returns false as soon as stopping_ is set.
        KeepRunning("CardIssuing", [this] { SenderLoop(); }, [this] {
          std::unique_lock lock(outMu_);
          sending_ = false;
          return !outCv_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
        });
      }) {}

CardIssuing::~CardIssuing() { Stop(); }

void CardIssuing::Stop() {
  {
    std::lock_guard lock(outMu_);
    stopping_ = true;
    for (const auto& staff : outbox_) QLOG_ERROR("卡号未发送: ", staff.ID, "=", staff.St_ViceCardNum);
    outbox_.clear();
  }
  outCv_.notify_all();
  // The joinable test lets the destructor call Stop again after an explicit Stop; the id test
  // keeps the sender from joining itself.
  if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
}

void CardIssuing::WaitSent() {
  std::unique_lock lock(outMu_);
  // An empty queue is not enough, since a record leaves outbox_ before its request is made.
  outCv_.wait(lock, [&] { return outbox_.empty() && !sending_; });
}

void CardIssuing::SenderLoop() {
  std::unique_lock lock(outMu_);
  for (;;) {
    outCv_.wait(lock, [&] { return stopping_ || !outbox_.empty(); });
    // Tested before the queue, so after Stop no further record is sent.
    if (stopping_) return;
    const model::T_Staff staff = std::move(outbox_.front());
    outbox_.pop_front();
    sending_ = true;
    lock.unlock();
    const PostResult r = updateStaffInfo_ ? updateStaffInfo_(staff) : PostResult{};
    if (!r.error.empty()) view_.ShowError("卡号未能保存到会议服务器(" + staff.St_Name + "): " + r.error);
    lock.lock();
    sending_ = false;
    outCv_.notify_all();
  }
}

void CardIssuing::SetStaff(std::vector<model::T_Staff> staff) {
  const auto held = cache_.Lock();
  ALLStaffinfo = std::move(staff);
  ShowTable();
}

void CardIssuing::Select(Cell cell) {
  const auto held = cache_.Lock();
  SelectHeld(cell);
}

void CardIssuing::SelectHeld(Cell cell) {
  CurrentSCID = cell;
  ShowTable();
}

void CardIssuing::ShowAgain() {
  const auto held = cache_.Lock();
  ShowTable();
}

void CardIssuing::StartIssuing() {
  const auto held = cache_.Lock();
  IsStartCard = true;
  SelectHeld({0, kCardColumn});
}

void CardIssuing::EndIssuing() {
  const auto held = cache_.Lock();
  IsStartCard = false;
}

void CardIssuing::MoveUp() {
  const auto held = cache_.Lock();
  if (CurrentSCID.row > 0) SelectHeld({CurrentSCID.row - 1, kCardColumn});
}

void CardIssuing::MoveDown() {
  const auto held = cache_.Lock();
  if (HasRow(CurrentSCID.row + 1)) SelectHeld({CurrentSCID.row + 1, kCardColumn});
}

void CardIssuing::ResetCurrentCard() {
  const auto held = cache_.Lock();
  if (!HasRow(CurrentSCID.row)) return;
  SetCardAndSend(ALLStaffinfo[CurrentSCID.row], "");
  ShowTable();
}

void CardIssuing::ClearAllCards() {
  const auto held = cache_.Lock();
  // Queues one request per person, including those without a card; changes beyond the outbox's
  // room are refused one by one.
  for (auto& staff : ALLStaffinfo) SetCardAndSend(staff, "");
  ShowTable();
}

void CardIssuing::UpdatePersonCardNum(const std::string& cardnum) { UpdatePersonCardNum(cache_.Lock(), cardnum); }

void CardIssuing::UpdatePersonCardNum(const localcache::LocalCache::Locked& /*held*/, const std::string& cardnum) {
  const int64_t row = CurrentSCID.row;
  if (!HasRow(row)) return;
  SetCardAndSend(ALLStaffinfo[row], cardnum);
  // Past the last row the selection leaves the list, so one card too many
  // cannot overwrite the last person's card.
  CurrentSCID = {row + 1, kCardColumn};
  ShowTable();
}

bool CardIssuing::HasRow(int64_t row) const {
  return row >= 0 && row < static_cast<int64_t>(ALLStaffinfo.size());
}

// The caller holds the cache lock, which keeps the queue in the order of the edits. The queued
// copy is unaffected by later edits, and a refused change still stays in the local table.
void CardIssuing::SetCardAndSend(model::T_Staff& staff, const std::string& cardnum) {
  staff.St_ViceCardNum = cardnum;
  {
    std::lock_guard lock(outMu_);
    if (!stopping_ && outbox_.size() < kOutboxRoom) {
      outbox_.push_back(staff);
      outCv_.notify_all();
      return;
    }
  }
  QLOG_ERROR("卡号未发送: ", staff.ID, "=", cardnum);
  view_.ShowError("卡号未能保存到会议服务器(" + staff.St_Name + "): 待发送的卡号过多");
}

// Rows are filled by position, so the order must match CardTableRow; St_ViceCardNum at index 4 is
// kCardColumn. The selected row may lie one past the end.
void CardIssuing::ShowTable() {
  std::vector<CardTableRow> rows;
  rows.reserve(ALLStaffinfo.size());
  for (const auto& s : ALLStaffinfo)
    rows.push_back({s.St_Num, s.St_Name, s.Ca_Name, s.Gr_Name, s.St_ViceCardNum, s.St_ViceCardNumA, s.St_ViceCardNumB});
  view_.ShowCardTable(rows, CurrentSCID.row, CurrentSCID.column);
}

}  // namespace qiv::core
