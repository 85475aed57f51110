#include "ui/MainWindowControl.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

#include "common/Guard.h"
#include "common/Log.h"
#include "core/OperatorActions.h"
#include "core/StationProcess.h"
#include "ui/GateWindows.h"
#include "ui/QtStationView.h"

namespace qiv::ui {
namespace {

constexpr const char* kApplicationId = "QivCongress";

// The built-in light theme with the chosen font file, when there is one.
void SetTheme(QApplication& app, const std::string& fontFile) {
  app.setStyle(QStyleFactory::create("Fusion"));
  app.setPalette(app.style()->standardPalette());
  if (fontFile.empty()) return;
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(fontFile));
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    QLOG_ERROR("MainWindowControl:", "font file not usable: ", fontFile);
    return;
  }
  QFont font(families.front());
  app.setFont(font);
}

// Window sizes are multiplied by BigPara; a missing or non-positive value
// would give a window without area.
double WindowScale(float bigPara) {
  if (bigPara > 0) return bigPara;
  QLOG_ERROR("MainWindowControl:", "CheckInDoor.BigPara ", bigPara, " is not positive; the windows use 1");
  return 1;
}

void ApplyScaleSetting() {
  if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
    qputenv("QT_SCALE_FACTOR", QByteArray::number(core::StationProcess::kScale));
}

}  // namespace

int MainWindowControl(core::StationProcess& process, const std::filesystem::path& workDir, int& argc, char** argv) {
  ApplyScaleSetting();
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationId);
  QApplication::setDesktopFileName(kApplicationId);
  SetTheme(app, process.FontPath());

  QtStationView view;
  core::Station& station = process.StartStation(view);
  core::OperatorActions actions(station);
  const QIVConfig& startup = station.StartupConfig();
  GateWindows windows(actions, {workDir, WindowScale(startup.CheckInDoor.BigPara), startup.Other.ISServer,
                                [&process] { process.ExitSequence(); }});
  view.SetWindows(&windows);
  Guard("MainWindowControl", [&] {
    windows.ShowStartLayout();
    windows.Main().show();
  });
  process.LaunchBigScreen();
  app.exec();
  // The exit paths end the process; a loop that ended otherwise ends it too.
  process.ExitSequence();
  return 0;
}

}  // namespace qiv::ui
