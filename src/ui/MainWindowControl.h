// MainWindowControl: the windowed station. Called once the process's services
// run (StationProcess::StartServices); builds the Qt application and the main
// window in the server or idle layout, starts the station with the windows as
// its view, launches the big-screen browser and runs the window loop. Every
// exit path runs the process's exit sequence, which ends the program.
// The interface scale is 0.5 unless the user set QT_SCALE_FACTOR.
#pragma once

#include <filesystem>

namespace qiv::core {
class StationProcess;
}

namespace qiv::ui {

int MainWindowControl(core::StationProcess& process, const std::filesystem::path& workDir, int& argc, char** argv);

}  // namespace qiv::ui
