#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::model {
namespace {

T_AgendaPerson Attendee() {
  T_AgendaPerson p;
  p.AP_ID = "ap1";
  auto& s = p.AP_StaffInfo.Edit();
  s.St_Name = "张三", s.St_ViceCardNum = "123456787e";
  return p;
}

// The roster's two copies (and a screen run's frozen one) are distinct
// records: a change through one copy never shows in another.
TEST(CopyOnWrite, CopiesShareTheStaffRecordUntilOneChangesIt) {
  const T_AgendaPerson first = Attendee();
  T_AgendaPerson second = first;
  EXPECT_EQ(&*second.AP_StaffInfo, &*first.AP_StaffInfo);  // one body for both

  second.AP_StaffInfo.Edit().St_ViceCardNum = "000000007e";
  EXPECT_NE(&*second.AP_StaffInfo, &*first.AP_StaffInfo);
  EXPECT_EQ(first.AP_StaffInfo->St_ViceCardNum, "123456787e");
  EXPECT_EQ(second.AP_StaffInfo->St_ViceCardNum, "000000007e");
  EXPECT_EQ(second.AP_StaffInfo->St_Name, "张三");

  // A copy that is the body's only holder is changed in place.
  const T_StaffInfo* own = &*second.AP_StaffInfo;
  second.AP_StaffInfo.Edit().St_Name = "李四";
  EXPECT_EQ(&*second.AP_StaffInfo, own);

  const T_AgendaPerson empty;
  EXPECT_EQ(empty.AP_StaffInfo->St_Name, "");
  EXPECT_EQ(ToJson(empty).dump(), ToJson(T_AgendaPerson{}).dump());
}

TEST(CopyOnWrite, ReadAndWrittenAsTheNestedRecord) {
  T_AgendaPerson p = Attendee();
  const T_AgendaPerson before = p;
  ReadJson(Json::parse(R"({"AP_StaffInfo":{"St_Name":"王芳","StaffGroup":{"Gr_Name":"一团"}}})"), p);
  EXPECT_EQ(p.AP_StaffInfo->St_Name, "王芳");
  EXPECT_EQ(p.AP_StaffInfo->St_ViceCardNum, "123456787e");  // absent keys keep their values
  EXPECT_EQ(p.AP_StaffInfo->StaffGroup->Gr_Name, "一团");
  EXPECT_EQ(before.AP_StaffInfo->St_Name, "张三");  // the copy read before is untouched
  EXPECT_EQ(ToJson(p)["AP_StaffInfo"]["St_Name"], "王芳");
}

// Copies dropped on other threads (screen runs' frozen states) while the
// owner changes its own: no lost write, no torn read (run under TSan too).
TEST(CopyOnWrite, CopiesDroppedOnOtherThreadsWhileTheOwnerWrites) {
  T_AgendaPerson owner = Attendee();
  for (int round = 0; round < 200; ++round) {
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([copy = owner] {
        EXPECT_EQ(copy.AP_StaffInfo->St_ViceCardNum.size(), 10u);
      });
    }
    owner.AP_StaffInfo.Edit().St_ViceCardNum = round % 2 ? "123456787e" : "000000007e";
    for (auto& t : readers) t.join();
  }
  EXPECT_EQ(owner.AP_StaffInfo->St_ViceCardNum, "123456787e");
}

}  // namespace
}  // namespace qiv::model
