// A meeting for the benchmarks: the demo data set of the reference conference
// server scaled to any number of attendees, each with a card of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "DataSet.h"

namespace qiv::bench {

// Four card bytes per attendee, none of them a frame flag (0x7E) or escape (0x7D).
inline uint32_t CardOf(size_t i) {
  return 0x10000000u | static_cast<uint32_t>((i / 10000 % 100) << 16 | (i / 100 % 100) << 8 | i % 100);
}

// Attendee i: id "ap<i>", staff "st<i>", card CardOf(i), vote power 1 (every read changes the counts).
inline confserver::DataSet ScaledMeeting(const std::filesystem::path& demoData, size_t attendees) {
  confserver::DataSet d = confserver::LoadDataSet(demoData);
  const auto base = d.attendees;
  d.attendees.clear();
  for (size_t i = 0; i < attendees; ++i) {
    auto p = base[i % base.size()];
    p.AP_ID = "ap" + std::to_string(i);
    p.AP_StaffInfo.Edit().St_ID = p.AP_StaffID = "st" + std::to_string(i);
    char card[16];
    std::snprintf(card, sizeof card, "%08x7e", CardOf(i));
    p.AP_StaffInfo.Edit().St_ViceCardNum = card;
    p.AP_VotePower = 1;
    d.attendees.push_back(std::move(p));
  }
  return d;
}

}  // namespace qiv::bench
