// The three layouts of the gate's main window: idle, report (check-in
// running) and server (server gate). Each is built anew at every switch and
// starts its own clock; the buttons call the operator's actions.
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "common/Tree.h"
#include "ui/Widgets.h"

namespace qiv::ui {

// What a layout needs from its surroundings.
struct LayoutEnv {
  double bigPara = 1;
  double zoom = 1;                // the interface scale, applied to everything
  std::filesystem::path workDir;  // images/, PersonImage/ and Config.ini live here
  double Scaled() const { return bigPara * zoom; }
};

// Button handlers; each layout uses those of its own buttons.
struct LayoutActions {
  std::function<void()> syncPhotos, exit, openCards, openAttendees, leaveMeeting, testCard, startMeeting;
  std::function<void(const std::string& uid)> nodeSelected, nodeUnselected;
};

// The emblem chosen by CheckInDoor.IconType (read afresh): "1" the national
// emblem, "2" the conference emblem, anything else none.
std::filesystem::path EmblemFile(const std::filesystem::path& workDir);

class IdleLayout : public QWidget {
 public:
  static constexpr const char* kStartTitle = "岚峤报道门系统";
  IdleLayout(const LayoutEnv& env, const LayoutActions& actions);
  CenteredText* title;
  CenteredText* agenda;
};

class ReportLayout : public QWidget {
 public:
  enum Count { Should, Arrive, Absent, Local };
  ReportLayout(const LayoutEnv& env, const LayoutActions& actions, const QString& congress, const QString& agendaName);
  CenteredText* congress;
  CenteredText* agenda;
  std::array<CenteredText*, 4> values;  // by Count
  std::array<QLabel*, 7> photos;  // the current photo, then photos 1 to 6
};

class ServerLayout : public QWidget {
 public:
  // Not scaled by BigPara.
  // The congress tree starts empty: ShowTree fills it once the database has answered.
  ServerLayout(const LayoutEnv& env, const LayoutActions& actions);
  void ShowTree(const TreeData& data);
  QTreeWidget* tree;
};

}  // namespace qiv::ui
