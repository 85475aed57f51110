// The windows are a module of their own that the program loads only when it
// shows them, so that a headless station maps no Qt library. This is the
// module's one entry, looked up by name.
#pragma once

namespace qiv::core {
class StationProcess;
}

namespace qiv::ui {

inline constexpr const char* kWindowsModule = "qiv-station-windows.so";
inline constexpr const char* kWindowsEntry = "qiv_show_windows";
// Runs the windows until the station exits; returns the program's exit status.
using WindowsEntry = int (*)(core::StationProcess& process, const char* workDir, int& argc, char** argv);

}  // namespace qiv::ui
