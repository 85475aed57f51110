// The two HTML pages built into the program (from src/web/pages/).
#pragma once

#include <string_view>

namespace qiv::web {

std::string_view MeetingViewPage();  // "/screen/web/meetingview.html"
std::string_view ShellPage();        // "/hucb/hygl"

}  // namespace qiv::web
