// FormatTimes: a time as text by a screen designer's format.
#pragma once

#include <string>

#include "common/Time.h"

namespace qiv {

// Replaces, in this order, YYYY, YY, MM, DD, HH, mm, ss by the time's fields in
// the zone it carries. MM and DD lose their leading zero when the format holds
// 月 or 日 respectively. Other text is copied unchanged.
std::string FormatTimes(const Time& t, std::string format);

}  // namespace qiv
