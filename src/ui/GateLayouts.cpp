/*
 * Builds the three full-window layouts of the gate from boxes in design pixels, multiplied by a
 * scale. Each constructor places its widgets, connects the buttons to the given LayoutActions and
 * keeps pointers to the labels, images or tree that change later. In the server layout, tree nodes
 * carry their UID as item data, and selection changes report it back through the actions.
 */
#include "ui/GateLayouts.h"

#include "common/Config.h"
#include "ui/ClockLabel.h"

namespace qiv::ui {
namespace {

constexpr const char* kGuohui = "images/guohui.png";
constexpr const char* kHuibiao = "images/huibiao.png";

void AddClock(QWidget* parent, int pixelSize, double scale) {
  // Boxes are given as width, height, x, y: this one is 300 by 50 at x 150, y 1000.
  auto* clock = new ClockLabel(parent, ScaledRect({300, 50, 150, 1000}, scale));
  StyleText(clock, "clock", pixelSize);
}

constexpr int kUidRole = Qt::UserRole;

// Adds the children of uid and descends into each branch. A null parent puts the items at the top
// level of the tree, which is how ShowTree starts with the empty uid. The item shows a label
// derived from the UID, while the full UID is stored under kUidRole for ForEachUid.
void AddNodes(QTreeWidgetItem* parent, QTreeWidget* tree, const TreeData& data, const std::string& uid) {
  for (const std::string& child : data.ChildUIDs(uid)) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, ToQString(TreeData::NodeLabel(child)));
    item->setData(0, kUidRole, ToQString(child));
    if (data.IsBranch(child)) AddNodes(item, tree, data, child);
  }
}

void ForEachUid(const QItemSelection& selection, const std::function<void(const std::string&)>& f) {
  // Calling an empty std::function throws, so an action that was not set is skipped here.
  if (!f) return;
  for (const QModelIndex& index : selection.indexes()) f(index.data(kUidRole).toString().toStdString());
}

}  // namespace

// Reads the configuration on each call, so a changed IconType shows in the next layout built.
// Values other than "1" and "2" give an empty path.
std::filesystem::path EmblemFile(const std::filesystem::path& workDir) {
  const std::string type = LoadConfig(workDir).CheckInDoor.IconType;
  if (type == "1") return workDir / kGuohui;
  if (type == "2") return workDir / kHuibiao;
  return {};
}

IdleLayout::IdleLayout(const LayoutEnv& env, const LayoutActions& a) {
  // Boxes follow Scaled() while the text sizes below follow zoom alone. ReportLayout uses Scaled()
  // for both, ServerLayout zoom for both.
  const double s = env.Scaled();
  MakeButton(this, "syncPhotos", "同步照片", {200, 50, 1000, 1000}, s, a.syncPhotos);
  MakeImage(this, "emblem", EmblemFile(env.workDir), {300, 300, 810, 100}, s);
  AddClock(this, TextPixels(20, env.zoom), s);  // text sizes here are not scaled by BigPara
  title = MakeText(this, "title", kStartTitle, TextPixels(150, env.zoom), {1920, 200, 10, 500}, s);
  agenda = MakeText(this, "agenda", "", TextPixels(150, env.zoom), {1920, 200, 0, 700}, s);
  // A long congress or agenda name would run past the design's 1920 at that
  // size (the boxes sit 10 apart: 1880 keeps both inside with a margin); like
  // the size itself, the limit does not follow BigPara.
  title->ShrinkToWidth(ScaledPixels(1880, env.zoom));
  agenda->ShrinkToWidth(ScaledPixels(1880, env.zoom));
  MakeImage(this, "guohui", env.workDir / kGuohui, {50, 50, 50, 1000}, s);
  MakeButton(this, "exit", "退出", {200, 50, 1600, 1000}, s, a.exit);
  MakeButton(this, "cardManagement", "证卡管理", {200, 50, 1200, 1000}, s, a.openCards);
  MakeButton(this, "attendeeManagement", "人员管理", {200, 50, 1400, 1000}, s, a.openAttendees);
}

ReportLayout::ReportLayout(const LayoutEnv& env, const LayoutActions& a, const QString& congressName,
                           const QString& agendaName) {
  const double s = env.Scaled();
  const int textSize = TextPixels(65, s);
  MakeImage(this, "emblem", EmblemFile(env.workDir), {180, 200, 50, 50}, s);
  congress = MakeText(this, "congress", congressName, textSize, {1610, 80, 250, 60}, s);
  agenda = MakeText(this, "agenda", agendaName, textSize, {1610, 80, 250, 160}, s);
  // The limit equals the box width and uses the same scale as the text, so a long name shrinks to
  // fit its own box.
  congress->ShrinkToWidth(ScaledPixels(1610, s));
  agenda->ShrinkToWidth(ScaledPixels(1610, s));
  struct Counter {
    const char *caption, *captionName, *valueName;
    int captionX, y;
  };
  // The order fixes the meaning of values[0] to values[3]: expected, arrived, absent, local.
  // Captions are 170 wide and end at 265, or at 215 for the longer one that starts at 45, so they
  // stay clear of the numbers at 285.
  constexpr std::array<Counter, 4> counters{{{"应 到", "captionShould", "valueShould", 95, 520},
                                             {"实 到", "captionArrive", "valueArrive", 95, 630},
                                             {"未 到", "captionAbsent", "valueAbsent", 95, 740},
                                             {"本机报到", "captionLocal", "valueLocal", 45, 850}}};
  for (size_t i = 0; i < counters.size(); ++i) {
    const Counter& c = counters[i];
    MakeText(this, c.captionName, c.caption, textSize, {170, 60, c.captionX, c.y}, s);
    values[i] = MakeText(this, c.valueName, "", textSize, {135, 60, 285, c.y}, s);
  }
  // One large photo and six small ones in two columns and three rows. The large one ends at 705 +
  // 510 = 1215, before the first column at 1400; rows are 250 apart for a height of 200.
  constexpr std::array<Box, 7> photoBoxes{{{510, 680, 705, 300},
                                           {150, 200, 1400, 300},
                                           {150, 200, 1625, 300},
                                           {150, 200, 1400, 550},
                                           {150, 200, 1625, 550},
                                           {150, 200, 1400, 800},
                                           {150, 200, 1625, 800}}};
  constexpr std::array<const char*, 7> photoNames{"photo0", "photo1", "photo2", "photo3",
                                                  "photo4", "photo5", "photo6"};
  // Index i ties photos, photoNames and photoBoxes together, so a change in the number of photos
  // needs all three. The images start without a file.
  for (size_t i = 0; i < photos.size(); ++i) photos[i] = MakeImage(this, photoNames[i], {}, photoBoxes[i], s);
  MakeImage(this, "guohui", env.workDir / kGuohui, {50, 50, 50, 1000}, s);
  AddClock(this, TextPixels(20, s), s);
  MakeButton(this, "leaveMeeting", "退出会议", {200, 50, 1700, 1000}, s, a.leaveMeeting);
  MakeButton(this, "testCard", "test!!", {200, 50, 1500, 1000}, s, a.testCard);
  MakeButton(this, "attendeeManagement", "人员管理", {200, 50, 1300, 1000}, s, a.openAttendees);
  MakeButton(this, "syncPhotos", "同步图片_", {200, 50, 1100, 1000}, s, a.syncPhotos);
}

ServerLayout::ServerLayout(const LayoutEnv& env, const LayoutActions& a) {
  const double s = env.zoom;
  MakeButton(this, "syncPhotos", "同步照片——", {200, 50, 900, 1000}, s, a.syncPhotos);
  MakeButton(this, "startMeeting", "开始会议", {200, 50, 1400, 1000}, s, a.startMeeting);
  MakeButton(this, "cardManagement", "证卡管理", {200, 50, 1100, 1000}, s, a.openCards);
  tree = new QTreeWidget(this);
  tree->setObjectName("congressTree");
  tree->setHeaderHidden(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Place(tree, {1600, 700, 100, 100}, s);
  // The lambda keeps its own copy of the actions, since the reference passed to the constructor
  // may be gone when a selection changes.
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, tree,
          [a](const QItemSelection& selected, const QItemSelection& deselected) {
            // Deselected nodes are reported first. Moving from A to B gives A off, then B on, so a
            // handler that remembers one node ends up with B.
            ForEachUid(deselected, a.nodeUnselected);
            ForEachUid(selected, a.nodeSelected);
          });
  AddClock(this, TextPixels(20, s), s);
  MakeButton(this, "exit", "退出", {200, 50, 1700, 1000}, s, a.exit);
}

void ServerLayout::ShowTree(const TreeData& data) {
  // Clearing first keeps a reload from adding a second copy of the nodes below the old ones.
  tree->clear();
  AddNodes(nullptr, tree, data, "");
  // Comes last because it expands just the items that exist at the time of the call.
  tree->expandAll();
}

}  // namespace qiv::ui
