// The conference server's state on disk (--state DIR): DIR/state.json, the
// ConferenceState's SavedState. It is written whole to a new file that
// replaces the old one only once it is on disk, so a crash while saving
// leaves the previous state.
#pragma once

#include <filesystem>

#include "ConferenceState.h"

namespace qiv::confserver {

inline constexpr const char* kStateFileName = "state.json";

// Throws std::runtime_error naming the file when it cannot be written.
void SaveStateFile(const ConferenceState& state, const std::filesystem::path& dir);
// False when DIR holds no state yet; throws std::runtime_error for a state
// that cannot be read (better to stop than to start from nothing unnoticed).
bool LoadStateFile(ConferenceState& state, const std::filesystem::path& dir);

}  // namespace qiv::confserver
