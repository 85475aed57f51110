/*
 * Loads the conference data from a folder of JSON files into one DataSet. LoadDataSet reads the
 * files in turn through ReadFile, and the first failure ends the load with an exception, so a
 * partly filled set is not returned.
 */
#include "DataSet.h"

#include <fstream>
#include <stdexcept>

#include "model/RecordJson.h"

namespace qiv::confserver {
namespace {

enum class Presence { Required, Optional };

// Reads one file into a record or a list of records; an optional file that
// does not exist leaves the value empty.
template <class T>
void ReadFile(const std::filesystem::path& dir, const char* name, T& out, Presence presence = Presence::Required) {
  const auto path = dir / name;
  // Being optional excuses absence alone: a file that exists but cannot be opened or parsed still
  // fails the load.
  if (presence == Presence::Optional && !std::filesystem::exists(path)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  try {
    const model::Json j = model::Json::parse(in);
    model::detail::ReadValue(j, out, name, "");
  } catch (const std::exception& e) {
    // Parse and conversion errors are rethrown as one type with the path in front, so the message
    // tells which file to look at.
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

}  // namespace

DataSet LoadDataSet(const std::filesystem::path& dir) {
  DataSet d;
  ReadFile(dir, "congress.json", d.congress);
  ReadFile(dir, "agenda.json", d.agenda);
  ReadFile(dir, "attendees.json", d.attendees);
  ReadFile(dir, "staff.json", d.staff);
  ReadFile(dir, "dictionaries.json", d.dictionaries);
  ReadFile(dir, "nations.json", d.nations);
  ReadFile(dir, "groups.json", d.groups);
  ReadFile(dir, "categories.json", d.categories);
  ReadFile(dir, "syssets.json", d.syssets);
  ReadFile(dir, "screens.json", d.screens, Presence::Optional);
  ReadFile(dir, "screenforms.json", d.screenForms, Presence::Optional);
  ReadFile(dir, "screenformevents.json", d.screenFormEvents, Presence::Optional);
  return d;
}

}  // namespace qiv::confserver
