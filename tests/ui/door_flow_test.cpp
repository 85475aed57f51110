// One client gate end to end with its window: the conference server starts
// the congress and the check-in over the gate's message connection, the
// virtual door reads a card, and the report layout shows the new counts and
// the attendee's photo.
#include <QLabel>

#include <gtest/gtest.h>

#include "UiTestSupport.h"

namespace qiv::test {
namespace {

QString Text(Gate& gate, const char* name) {
  const auto* label = Find<QLabel>(gate.Main().Content(), name);
  return label ? label->text() : QString();
}

TEST(DoorFlow, CardReadUpdatesCountsAndCurrentPhoto) {
  ConferenceServer conference;
  ChildProcess door({(BinaryDir() / "tools/door-sim/qiv-door-sim").string()});
  const std::optional<std::string> pty = door.FirstLine(kStartLimit);
  ASSERT_TRUE(pty && pty->starts_with("/")) << door.Errors();
  Gate gate({.portName = *pty}, &conference);
  std::filesystem::create_directories(gate.Dir() / "PersonImage");
  for (const char* staff : {"st0001/photo0001.jpg", "st0002/photo0002.jpg"})
    std::filesystem::copy_file(SourceDir() / "demo/conference/upload/staff" / staff,
                               gate.Dir() / "PersonImage" / std::filesystem::path(staff).filename());
  gate.StartLink();

  // The congress start (a bare agenda id) reaches the gate once its message
  // connection is up; the gate loads the agenda and shows the report layout.
  ASSERT_TRUE(WaitFor([&] { return conference.Command("start ag-demo-1").value("gates", 0) == 1; }, kStartLimit))
      << "the gate did not connect to the conference server";
  ASSERT_TRUE(WaitFor([&] { return gate.Windows().Report() != nullptr && !Text(gate, "valueShould").isEmpty(); }));
  EXPECT_EQ(Text(gate, "congress"), QString("第十四届人民代表大会第三次会议"));
  EXPECT_EQ(Text(gate, "agenda"), QString("开幕大会"));

  // The session state the gate asked for comes back with a check-in start,
  // which opens the door; the operator's check-in start opens it once more.
  // A card is read once the door stays open.
  ASSERT_TRUE(door.WaitForOutput("recv init", kEventLimit)) << "the door was not opened";
  const size_t inits = door.CountInOutput("recv init");
  conference.Command("checkin");
  ASSERT_TRUE(door.WaitForOutput("recv init", kEventLimit, inits + 1)) << "the door was not opened again";
  EXPECT_EQ(Text(gate, "valueShould"), "276");
  EXPECT_EQ(Text(gate, "valueArrive"), "0");
  EXPECT_EQ(Text(gate, "valueAbsent"), "276");
  EXPECT_EQ(Text(gate, "valueLocal"), "0");

  ASSERT_TRUE(door.WriteLine(std::string("in ") + kCardBytesA));
  ASSERT_TRUE(WaitFor([&] { return Text(gate, "valueLocal") == "1"; })) << "the card read was not counted";
  EXPECT_EQ(Text(gate, "valueArrive"), "1");
  EXPECT_EQ(Text(gate, "valueAbsent"), "275");
  // The photo follows the counts from the same dispatcher call.
  EXPECT_TRUE(WaitFor([&] { return gate.Windows().PhotoPaths()[0] == "./PersonImage/photo0001.jpg"; }));
  const auto* photo = Find<QLabel>(gate.Main().Content(), "photo0");
  ASSERT_NE(photo, nullptr);
  EXPECT_FALSE(photo->pixmap().isNull());
  EXPECT_TRUE(WaitFor([&] { return conference.CheckState("ap0001") == 1; })) << "not reported";

  // The next attendee: the first one moves to photo 1.
  ASSERT_TRUE(door.WriteLine("in C636FD60"));
  ASSERT_TRUE(WaitFor([&] { return Text(gate, "valueLocal") == "2"; }));
  EXPECT_TRUE(WaitFor([&] { return gate.Windows().PhotoPaths()[1] == "./PersonImage/photo0001.jpg"; }));
  EXPECT_FALSE(Find<QLabel>(gate.Main().Content(), "photo1")->pixmap().isNull());
  Screenshot(&gate.Main(), "report-layout");
}

}  // namespace
}  // namespace qiv::test
