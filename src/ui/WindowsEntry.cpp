#include "ui/WindowsEntry.h"

#include <type_traits>

#include "ui/MainWindowControl.h"

extern "C" int qiv_show_windows(qiv::core::StationProcess& process, const char* workDir, int& argc, char** argv) {
  return qiv::ui::MainWindowControl(process, workDir, argc, argv);
}

// The program calls the entry through this type: a change on either side fails to build.
static_assert(std::is_same_v<decltype(&qiv_show_windows), qiv::ui::WindowsEntry>);
