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
#include "ui/Widgets.h"

namespace qiv::ui {
namespace {

constexpr const char* kApplicationId = "QivCongress";

// The built-in light theme with the chosen font file, when there is one, at
// the interface scale.
void SetTheme(QApplication& app, const std::string& fontFile, double zoom) {
  app.setStyle(QStyleFactory::create("Fusion"));
  app.setPalette(app.style()->standardPalette());
  QFont font = QApplication::font();
  if (!fontFile.empty()) {
    const QStringList families =
        QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(QString::fromStdString(fontFile)));
    if (families.isEmpty()) QLOG_ERROR("MainWindowControl:", "font file not usable: ", fontFile);
    if (!families.isEmpty()) font.setFamily(families.front());
  }
  font.setPixelSize(TextPixels(QFontInfo(font).pixelSize(), zoom));
  QApplication::setFont(font);
}

// Window sizes are multiplied by BigPara; a missing or non-positive value
// would give a window without area.
double WindowScale(float bigPara) {
  if (bigPara > 0) return bigPara;
  QLOG_ERROR("MainWindowControl:", "CheckInDoor.BigPara ", bigPara, " is not positive; the windows use 1");
  return 1;
}

// The interface scale. Qt draws nothing usable below a scale factor of 1
// (QT_SCALE_FACTOR=0.5 leaves the window empty), so the windows apply it
// themselves; a QT_SCALE_FACTOR the user set is left to Qt instead.
double InterfaceZoom() {
  return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? 1 : core::StationProcess::kScale;
}

}  // namespace

int MainWindowControl(core::StationProcess& process, const std::filesystem::path& workDir, int& argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationId);
  QApplication::setDesktopFileName(kApplicationId);
  const double zoom = InterfaceZoom();
  SetTheme(app, process.FontPath(), zoom);

  QtStationView view;
  core::Station& station = process.StartStation(view);
  core::OperatorActions actions(station);
  const QIVConfig& startup = station.StartupConfig();
  GateWindows windows(actions, {workDir, WindowScale(startup.CheckInDoor.BigPara), startup.Other.ISServer, zoom,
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
