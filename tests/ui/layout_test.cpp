// The gate windows without remote services: every object of the idle,
// report and server layouts and of the list windows at its place for BigPara
// 1 and 0.5, the emblem choice, the photo strip, the clock and the exit paths.
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <fstream>
#include <thread>

#include "UiTestSupport.h"
#include "ui/ClockLabel.h"
#include "ui/StatusLineLabel.h"
#include "ui/Widgets.h"

namespace qiv::test {
namespace {

// An object of a layout on the design grid.
struct Placed {
  const char* name;
  // Width and height come before the position. All four are design pixels on the 1920 x 1080 grid,
  // before any scaling.
  int w, h, x, y;
  const char* text = nullptr;  // a button's or label's text, when it has a fixed one
  int textSize = 0;            // pixel size of a text, 0: not checked
  // False where only the zoom applies: at BigPara 0.5 and zoom 1 the idle title keeps its 150
  // pixels although its box is halved.
  bool scaled = true;          // text size scaled by BigPara
};

// The idle layout as a new gate shows it: LayoutTest checks this table before its first SetLayout
// call.
const std::vector<Placed> kIdle = {
    {"syncPhotos", 200, 50, 1000, 1000, "同步照片"},
    {"emblem", 300, 300, 810, 100},
    {"clock", 300, 50, 150, 1000, nullptr, 20, false},
    {"title", 1920, 200, 10, 500, "岚峤报道门系统", 150, false},
    {"agenda", 1920, 200, 0, 700, "", 150, false},
    {"guohui", 50, 50, 50, 1000},
    {"exit", 200, 50, 1600, 1000, "退出"},
    {"cardManagement", 200, 50, 1200, 1000, "证卡管理"},
    {"attendeeManagement", 200, 50, 1400, 1000, "人员管理"},
};

// The texts of congress and agenda are the names LayoutTest passes to SetLayout(2, ...), so the
// table and that call have to change together.
const std::vector<Placed> kReport = {
    {"emblem", 180, 200, 50, 50},
    {"congress", 1610, 80, 250, 60, "大会", 65},
    {"agenda", 1610, 80, 250, 160, "议程", 65},
    {"captionShould", 170, 60, 95, 520, "应 到", 65},
    {"valueShould", 135, 60, 285, 520, "", 65},
    {"captionArrive", 170, 60, 95, 630, "实 到", 65},
    {"valueArrive", 135, 60, 285, 630, "", 65},
    {"captionAbsent", 170, 60, 95, 740, "未 到", 65},
    {"valueAbsent", 135, 60, 285, 740, "", 65},
    {"captionLocal", 170, 60, 45, 850, "本机报到", 65},
    {"valueLocal", 135, 60, 285, 850, "", 65},
    {"photo0", 510, 680, 705, 300},
    {"photo1", 150, 200, 1400, 300},
    {"photo2", 150, 200, 1625, 300},
    {"photo3", 150, 200, 1400, 550},
    {"photo4", 150, 200, 1625, 550},
    {"photo5", 150, 200, 1400, 800},
    {"photo6", 150, 200, 1625, 800},
    {"guohui", 50, 50, 50, 1000},
    {"clock", 300, 50, 150, 1000, nullptr, 20},
    {"leaveMeeting", 200, 50, 1700, 1000, "退出会议"},
    {"testCard", 200, 50, 1500, 1000, "test!!"},
    {"attendeeManagement", 200, 50, 1300, 1000, "人员管理"},
    {"syncPhotos", 200, 50, 1100, 1000, "同步图片_"},
};

// The server layout is never scaled.
const std::vector<Placed> kServer = {
    {"syncPhotos", 200, 50, 900, 1000, "同步照片——"},
    {"startMeeting", 200, 50, 1400, 1000, "开始会议"},
    {"cardManagement", 200, 50, 1100, 1000, "证卡管理"},
    {"congressTree", 1600, 700, 100, 100},
    {"clock", 300, 50, 150, 1000, nullptr, 20, false},
    {"exit", 200, 50, 1700, 1000, "退出"},
};

const std::vector<Placed> kAttendeeList = {
    {"header0", 140, 50, 50, 50, "编号", 24},     {"header1", 140, 50, 190, 50, "姓名", 24},
    {"header2", 140, 50, 350, 50, "签到时间", 24}, {"header3", 140, 50, 540, 50, "签退时间", 24},
    {"header4", 140, 50, 680, 50, "状态", 24},     {"checkIn", 200, 50, 1100, 450, "补报"},
    {"checkOut", 200, 50, 1350, 450, "销报"},      {"table", 1000, 700, 50, 100},
};

const std::vector<Placed> kCardWindow = {
    {"header0", 140, 50, 50, 50, "编号", 24},          {"header1", 140, 50, 190, 50, "姓名", 24},
    {"header2", 140, 50, 330, 50, "类别", 24},         {"header3", 140, 50, 470, 50, "分组", 24},
    {"header4", 140, 50, 610, 50, "卡号", 24},         {"header5", 140, 50, 750, 50, "主卡", 24},
    {"header6", 140, 50, 890, 50, "备卡", 24},         {"startIssuing", 200, 50, 1100, 250, "开始发卡"},
    {"endIssuing", 200, 50, 1350, 250, "结束发卡"},    {"resetCard", 200, 50, 1100, 350, "重置卡号"},
    {"clearCards", 200, 50, 1350, 350, "清除卡号"},    {"moveUp", 200, 50, 1100, 450, "选择上移"},
    {"moveDown", 200, 50, 1350, 450, "选择下移"},      {"table", 1000, 700, 50, 100},
};

// Rounds to the nearest integer, halves away from zero: 135 at scale 0.5 is 67.5 and gives 68,
// where plain truncation would give 67.
int Scale(int v, double s) { return static_cast<int>(std::lround(v * s)); }

// geometryScale: BigPara x zoom (zoom alone for the server layout); texts
// are scaled by textScale, or by the zoom alone where BigPara leaves them.
void ExpectPlaced(const QWidget* root, const std::vector<Placed>& table, double geometryScale, double textScale,
                  double zoom) {
  ASSERT_NE(root, nullptr);
  for (const Placed& p : table) {
    SCOPED_TRACE(p.name);
    const QWidget* w = Find(root, p.name);
    ASSERT_NE(w, nullptr);
    // Position and size are rounded separately, so a right edge can differ from the scaled sum.
    // valueShould at scale 0.5 has x 143 and width 68, ending at 211, while 420 x 0.5 is 210.
    const QRect box(Scale(p.x, geometryScale), Scale(p.y, geometryScale), Scale(p.w, geometryScale),
                    Scale(p.h, geometryScale));
    if (const auto* text = dynamic_cast<const ui::CenteredText*>(w)) {
      // A text larger than its box grows around the box's centre instead of being cut.
      EXPECT_EQ(text->Box(), box);
      EXPECT_TRUE(w->geometry().contains(box));
      EXPECT_EQ(w->geometry().center(), box.center());
      // The widget must be at least as wide as its text, which is why only Box() and the centre
      // are compared exactly above.
      EXPECT_GE(w->width(), text->fontMetrics().horizontalAdvance(text->text()));
    } else {
      EXPECT_EQ(w->geometry(), box);
    }
    // A null text skips the comparison, as for the clock, whose text changes with time.
    if (p.text != nullptr) {
      if (const auto* b = qobject_cast<const QPushButton*>(w)) EXPECT_EQ(b->text(), QString(p.text));
      if (const auto* l = qobject_cast<const QLabel*>(w)) EXPECT_EQ(l->text(), QString(p.text));
    }
    // Scaled texts stop at a size that can still be read.
    if (p.textSize != 0)
      EXPECT_EQ(w->font().pixelSize(), std::max(ui::kMinTextPixels, Scale(p.textSize, p.scaled ? textScale : zoom)));
  }
}

struct Scales {
  double bigPara, zoom;
};

class LayoutTest : public ::testing::TestWithParam<Scales> {};

// Takes one gate through the idle, report and server layouts and then opens both list windows, so
// each layout is also checked after a switch from the one before. SetLayout is followed directly
// by the checks, so the new objects must be in place when it returns.
TEST_P(LayoutTest, EveryObjectAtItsPlaceAndSize) {
  const auto [bigPara, zoom] = GetParam();
  const double s = bigPara * zoom;
  Gate gate({.bigPara = bigPara, .zoom = zoom}, nullptr);
  EXPECT_EQ(gate.Main().windowTitle(), QString("岚峤报道门系统"));
  EXPECT_EQ(gate.Main().size(), QSize(Scale(1920, s), Scale(1080, s)));
  {
    SCOPED_TRACE("idle");
    ExpectPlaced(gate.Main().Content(), kIdle, s, s, zoom);
  }
  gate.Windows().SetLayout(2, "大会", "议程");
  {
    SCOPED_TRACE("report");
    ExpectPlaced(gate.Main().Content(), kReport, s, s, zoom);
  }
  gate.Windows().SetLayout(3, "", "");
  {
    SCOPED_TRACE("server");
    // Zoom replaces the product here. With BigPara 2 and zoom 0.5 the other layouts are at full
    // size (2 x 0.5 = 1) while this one is at half size.
    ExpectPlaced(gate.Main().Content(), kServer, zoom, zoom, zoom);
  }
  gate.Windows().OpenAttendeeList();
  gate.Windows().OpenCardWindow();
  struct ListCase {
    const char* title;
    QWidget* window;
    const std::vector<Placed>& objects;
    std::vector<int> columnWidths;
  };
  for (const ListCase& c : {ListCase{"参会人员", gate.Windows().AttendeeList(), kAttendeeList, {140, 140, 180, 180, 140}},
                            ListCase{"参会人员卡号设置", gate.Windows().Cards(), kCardWindow,
                                     {140, 140, 140, 140, 140, 140, 150}}}) {
    SCOPED_TRACE(c.title);
    ASSERT_NE(c.window, nullptr);
    EXPECT_EQ(c.window->windowTitle(), QString(c.title));
    // List windows are 1920 x 800 in design pixels, and their table reaches exactly to the bottom
    // edge: y 100 plus height 700.
    EXPECT_EQ(c.window->size(), QSize(Scale(1920, s), Scale(800, s)));
    ExpectPlaced(c.window, c.objects, s, s, zoom);
    // The columns keep their widths and fit beside the vertical scroll bar:
    // only the last one gives up what is missing, and no horizontal scroll bar shows.
    const auto* table = Find<QTableView>(c.window, "table");
    // The width left for columns: the table without its frame on both sides and without the
    // vertical scroll bar, whose extent depends on the style and is therefore asked for.
    const int inside = table->width() - 2 * table->frameWidth() - table->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int last = static_cast<int>(c.columnWidths.size()) - 1;
    int others = 0;
    for (int col = 0; col < last; ++col) {
      EXPECT_EQ(table->columnWidth(col), Scale(c.columnWidths[col], s)) << col;
      others += table->columnWidth(col);
    }
    // The last column takes its nominal width or what is left, whichever is smaller. At scale 1
    // the attendee columns need 640 + 140 = 780 of 1000 and fit. The card columns need 840 + 150 =
    // 990; with a frame of 1 and a scroll bar of 16, for example, 982 are usable and the last
    // column gets 142.
    EXPECT_EQ(table->columnWidth(last), std::min(Scale(c.columnWidths[last], s), inside - others));
    EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
}

// The status line runs along the bottom edge below every object of the
// idle, report and server layouts, on top of them, and shows what the core
// reports.
TEST_P(LayoutTest, StatusLineBelowEveryObjectOfEveryLayout) {
  const auto [bigPara, zoom] = GetParam();
  Gate gate({.bigPara = bigPara, .zoom = zoom}, nullptr);
  // The window has to be shown, because the loop below skips widgets that are not visible and
  // would otherwise compare nothing.
  gate.Main().show();
  gate.View().ShowStatusLine({.conferenceServer = "up", .serverGate = "down", .database = "unused",
                              .door = "open", .status = "degraded", .pending = 3});
  Settle();
  struct Case {
    int layout;
    double scale;
  };
  // The server layout ignores BigPara, so its status line is expected at the zoom alone.
  for (const Case& c : {Case{0, bigPara * zoom}, Case{2, bigPara * zoom}, Case{3, zoom}}) {
    SCOPED_TRACE(c.layout);
    gate.Windows().SetLayout(c.layout, "大会", "议程");
    Settle();
    const auto* line = Find<ui::StatusLineLabel>(&gate.Main(), "statusLine");
    ASSERT_NE(line, nullptr);
    // Objects at y 1000 with height 50 end at 1050, two design pixels above the line. At scale 0.5
    // they end at 525 and the line starts at 526, so the gap survives rounding.
    EXPECT_EQ(line->geometry(), QRect(0, Scale(1052, c.scale), gate.Main().width(), Scale(26, c.scale)));
    // Qt paints sibling widgets in the order of the children list, so the last child is the one on
    // top.
    EXPECT_EQ(gate.Main().children().last(), line) << "drawn over the layout";
    for (const QWidget* w : gate.Main().Content()->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      // A text is placed by its design box (it may grow around it when its font is larger).
      const auto* text = dynamic_cast<const ui::CenteredText*>(w);
      const QRect own = text ? text->Box() : QRect(QPoint(0, 0), w->size());
      // pos() and Box() are both relative to the widget's parent, so the mapping to the main
      // window starts from the parent and not from the widget itself.
      const QRect placed(w->parentWidget()->mapTo(&gate.Main(), text ? own.topLeft() : w->pos()), own.size());
      EXPECT_FALSE(placed.intersects(line->geometry())) << w->objectName().toStdString();
    }
    // The status was reported once, before the loop, so every layout switch has to keep it.
    EXPECT_EQ(line->text(), ui::StatusLineText({"up", "down", "unused", "open", "degraded", 3}));
  }
  const QString text = Find<QLabel>(&gate.Main(), "statusLine")->text();
  for (const char* part : {"会议服务器 通", "主门 断", "门 开", "待送报到 3", "降级"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromUtf8("数据库"))) << "a link not in use is left out";
  if (bigPara == 1 && zoom == 1) {
    gate.Windows().SetLayout(2, "大会", "议程");
    Settle();
    Screenshot(&gate.Main(), "status-line-report");
    gate.Windows().SetLayout(0, "大会", "议程");
    Settle();
    Screenshot(&gate.Main(), "status-line-idle");
  }
}

// The pairs tell the two factors apart. 0.5 x 1 and 1 x 0.5 give the same geometry, but the idle
// title is 150 pixels in the first and 75 in the second.
INSTANTIATE_TEST_SUITE_P(Scales, LayoutTest,
                         ::testing::Values(Scales{1, 1}, Scales{0.5, 1}, Scales{1, 0.5}, Scales{2, 0.5}),
                         [](const ::testing::TestParamInfo<Scales>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a factor is written in tenths: 0.5 and 1 become
                           // "BigPara5Zoom10".
                           const auto tenths = [](double v) { return std::to_string(std::lround(v * 10)); };
                           return "BigPara" + tenths(info.param.bigPara) + "Zoom" + tenths(info.param.zoom);
                         });

// A missing label gives (-1, -1), so it cannot pass for a label without a picture, whose pixmap
// size is (0, 0).
QSize PixmapSize(const QWidget* root, const char* name) {
  const auto* image = Find<QLabel>(root, name);
  return image ? image->pixmap().size() : QSize(-1, -1);
}

TEST(Layouts, EmblemFollowsIconTypeReadAtEachBuild) {
  Gate gate({.iconType = "1"}, nullptr);
  struct Case {
    const char* iconType;
    QSize emblem;  // guohui.png is 40 x 40, huibiao.png 60 x 60
  };
  for (const Case& c : {Case{"1", {40, 40}}, Case{"2", {60, 60}}, Case{"3", {0, 0}}, Case{"", {0, 0}}}) {
    SCOPED_TRACE(c.iconType);
    std::string ini = ReadFile(gate.Dir() / "Config.ini");
    const size_t at = ini.find("IconType = ");
    ini.replace(at, ini.find('\n', at) - at, std::string("IconType = ") + c.iconType);
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before SetLayout builds a layout from it.
    std::ofstream(gate.Dir() / "Config.ini") << ini;
    for (int layout : {0, 2}) {
      gate.Windows().SetLayout(layout, "", "");
      EXPECT_EQ(PixmapSize(gate.Main().Content(), "emblem"), c.emblem) << layout;
      EXPECT_EQ(PixmapSize(gate.Main().Content(), "guohui"), QSize(40, 40)) << layout;
    }
  }
}

TEST(Layouts, PhotoStripRotatesFromAnyThreadAndKeepsItsPathsAcrossLayouts) {
  Gate gate({}, nullptr);
  for (int i = 1; i <= 8; ++i) {
    // Each photo has a size of its own, 11 x 11 for p1 up to 18 x 18 for p8, so a label's pixmap
    // size tells which photo it shows.
    QImage photo(10 + i, 10 + i, QImage::Format_RGB32);
    photo.fill(Qt::green);
    std::filesystem::create_directories(gate.Dir() / "PersonImage");
    ASSERT_TRUE(photo.save(QString::fromStdString((gate.Dir() / "PersonImage" / ("p" + std::to_string(i) + ".jpg")).string())));
  }
  gate.Windows().SetLayout(2, "", "");
  // The dispatcher reports from its own thread while it holds the state lock.
  std::thread door([&] {
    const auto held = gate.Station().Cache().Lock();
    for (int i = 1; i <= 8; ++i) gate.View().UpdateCurrentImg("upload/staff/P" + std::to_string(i) + "/p" + std::to_string(i) + ".jpg");
  });
  // This thread runs no events while it waits here, and the other one holds the state lock.
  // UpdateCurrentImg must therefore return without waiting for the window thread, or both would
  // hang.
  door.join();
  ASSERT_TRUE(WaitFor([&] { return gate.Windows().PhotoPaths()[0] == "./PersonImage/p8.jpg"; }));
  // Used only until the next SetLayout; after that Content() is asked again for the new layout's
  // widget.
  const QWidget* report = gate.Main().Content();
  EXPECT_EQ(PixmapSize(report, "photo0"), QSize(18, 18));
  EXPECT_EQ(gate.Windows().PhotoPaths()[1], "./PersonImage/p7.jpg");
  EXPECT_EQ(PixmapSize(report, "photo1"), QSize(17, 17));
  // Eight photos pass through seven places: p8 is current, p7 to p2 follow in places 1 to 6, and
  // p1 has dropped out.
  EXPECT_EQ(gate.Windows().PhotoPaths()[6], "./PersonImage/p2.jpg");
  EXPECT_EQ(PixmapSize(report, "photo6"), QSize(12, 12));

  // A path without "/": no current photo; the previous current one moves on.
  gate.View().UpdateCurrentImg("abc.jpg");
  Settle();
  EXPECT_EQ(gate.Windows().PhotoPaths()[0], "");
  EXPECT_TRUE(Find<QLabel>(report, "photo0")->pixmap().isNull());
  EXPECT_EQ(gate.Windows().PhotoPaths()[1], "./PersonImage/p8.jpg");
  EXPECT_EQ(PixmapSize(report, "photo1"), QSize(18, 18));

  // A new report layout starts with empty pictures; the paths take effect at the next rotation.
  gate.Windows().SetLayout(2, "", "");
  for (const char* name : {"photo0", "photo1", "photo6"})
    EXPECT_TRUE(Find<QLabel>(gate.Main().Content(), name)->pixmap().isNull()) << name;
  // Before this call place 0 has no photo and p8 and p7 are in places 1 and 2. The rotation puts
  // p3 (13 x 13) in place 0 and moves p8 (18 x 18) to place 2, although the new layout had not
  // shown p8 yet.
  gate.View().UpdateCurrentImg("upload/staff/P3/p3.jpg");
  Settle();
  EXPECT_EQ(PixmapSize(gate.Main().Content(), "photo0"), QSize(13, 13));
  EXPECT_EQ(PixmapSize(gate.Main().Content(), "photo2"), QSize(18, 18));

  // Emptied paths leave the pictures on screen until the next rotation.
  gate.View().InitImagePath();
  Settle();
  EXPECT_EQ(gate.Windows().PhotoPaths(), (std::array<std::string, 7>{}));
  EXPECT_EQ(PixmapSize(gate.Main().Content(), "photo0"), QSize(13, 13));
}

TEST(Layouts, ClockShowsItsStartTextThenTheLocalTime) {
  EXPECT_EQ(ui::ClockText(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3))), QString("2024年03月05日 09:07:03"));
  Gate gate({}, nullptr);
  gate.Windows().SetLayout(0, "", "");
  const auto* clock = Find<QLabel>(gate.Main().Content(), "clock");
  ASSERT_NE(clock, nullptr);
  // Has to be read before the event loop runs, since the first tick replaces this text.
  EXPECT_EQ(clock->text(), QString("2021年11月22日 16:56"));
  // Requires seconds, which the start text lacks, so a clock that never ticks cannot match.
  const QRegularExpression ticking("^\\d{4}年\\d{2}月\\d{2}日 \\d{2}:\\d{2}:\\d{2}$");
  EXPECT_TRUE(WaitFor([&] { return ticking.match(clock->text()).hasMatch(); }, 3s)) << clock->text().toStdString();
}

TEST(Layouts, StatusTitlesOfTheIdleLayout) {
  Gate gate({}, nullptr);
  Screenshot(&gate.Main(), "idle-layout");
  const int fullSize = Find<QLabel>(gate.Main().Content(), "title")->font().pixelSize();
  gate.Windows().SetLayout(1, "第十四届人民代表大会第三次会议", "开幕大会");
  Screenshot(&gate.Main(), "idle-layout-congress");
  // Looked up again after SetLayout instead of keeping the earlier pointer, as the layout's
  // widgets may have been replaced.
  const auto* title = Find<QLabel>(gate.Main().Content(), "title");
  EXPECT_EQ(title->text(), QString("第十四届人民代表大会第三次会议"));
  // A name wider than the window is drawn smaller, not cut off at its edges.
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), gate.Main().Content()->width());
  EXPECT_LT(title->font().pixelSize(), fullSize);
  // Shrinking is decided for each text by itself: the short agenda name keeps the full size beside
  // the reduced title.
  EXPECT_EQ(Find<QLabel>(gate.Main().Content(), "agenda")->font().pixelSize(), fullSize);
  EXPECT_EQ(Find<QLabel>(gate.Main().Content(), "agenda")->text(), QString("开幕大会"));
  // Layout 0 ignores the names passed to it and shows a title of its own; layout 1 above shows
  // them.
  gate.Windows().SetLayout(0, "第十四届人民代表大会第三次会议", "开幕大会");
  EXPECT_EQ(Find<QLabel>(gate.Main().Content(), "title")->text(), QString("报到门系统"));
  EXPECT_EQ(Find<QLabel>(gate.Main().Content(), "agenda")->text(), QString(""));
}

TEST(Layouts, TestButtonFeedsOneSimulatedReadOffTheUiThread) {
  Gate gate({}, nullptr);
  gate.Windows().SetLayout(2, "", "");
  Click(gate.Main().Content(), "testCard");
  // The end of Click does not prove that the read was handled, so the record is polled. Each poll
  // takes the lock anew and drops it with the expression, which lets the dispatcher in between to
  // write LastCardTime.
  EXPECT_TRUE(WaitFor([&] {
    return gate.Station().Cache().Lock()->LastCardTime.count("123") == 1;
  })) << "the simulated read of card 123 did not reach the dispatcher";
}

// Exit paths: which button, the order of the exit sequence and the window's
// closing, and whether "正在执行自定义操作..." is printed.
TEST(Layouts, ExitPaths) {
  struct Case {
    const char* what;
    int layout;         // -1: the start layout
    const char* button;  // nullptr: the window frame's close request
    std::vector<std::string> order;
    bool announced;
  };
  const std::vector<Case> cases = {
      {"idle 退出", -1, "exit", {"exit", "closed"}, false},
      {"report 退出会议 on a client gate", 2, "leaveMeeting", {"closed", "exit"}, false},
      {"server 退出", 3, "exit", {"exit", "closed"}, false},
      {"window frame", -1, nullptr, {"exit", "closed"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new gate for each case, because an exit closes the window and events keeps what earlier
    // exits recorded.
    Gate gate({}, nullptr);
    if (c.layout >= 0) gate.Windows().SetLayout(c.layout, "", "");
    testing::internal::CaptureStdout();
    if (c.button) {
      Click(gate.Main().Content(), c.button);
    } else {
      // close() sends the window the same close event as its frame does, so this stands for the
      // user closing it there.
      gate.Main().close();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Compared without waiting: both steps must have run by the time Click or close() returns. The
    // order matters, as leaving the meeting closes the window before the exit sequence and the
    // other paths close it afterwards.
    EXPECT_EQ(gate.events, c.order);
    EXPECT_FALSE(gate.Main().isVisible());
    EXPECT_EQ(out.find("正在执行自定义操作...") != std::string::npos, c.announced) << out;
  }
}

}  // namespace
}  // namespace qiv::test
