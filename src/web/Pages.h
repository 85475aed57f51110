// The HTML pages built into the program (from src/web/pages/).
#pragma once

#include <string_view>

namespace qiv::web {

std::string_view MeetingViewPage();  // "/screen/web/meetingview.html"
std::string_view ShellPage();        // "/hucb/hygl"
std::string_view HallPage();         // "/hall" (server gate)

}  // namespace qiv::web
