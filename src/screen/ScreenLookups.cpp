/*
 * Answers three questions about the cached screen records by scanning their lists. A screen run
 * takes the events of its status, then uses each event's form id and screen id for the other two
 * lookups. All three run inside Guard, so a bad parameter is thrown and logged there instead of
 * ending the run.
 */
#include "screen/ScreenLookups.h"

#include <stdexcept>
#include <string>

#include "common/Guard.h"
#include "common/Out.h"
#include "screen/DesignerItems.h"

namespace qiv::screen {
namespace {

// The reference points into parametermap and must not outlive it. A missing key throws from at(),
// a null or other non-text value from the check.
const std::string& TextParameter(const AnyMap& parametermap, const char* key) {
  const OJson& v = parametermap.at(key);
  if (!v.is_string()) throw std::invalid_argument(std::string("parameter \"") + key + "\" is not text");
  return v.get_ref<const std::string&>();
}

}  // namespace

std::vector<model::TScreenformevent> GetAllOrder(const CacheState& cache, const AnyMap& parametermap) {
  return Guard("GetAllOrder", [&] {
    const OJson& status = parametermap.at("sfe_typename");
    if (!status.is_number_integer()) throw std::invalid_argument("parameter \"sfe_typename\" is not a session status");
    // Compared as text: status 3 selects "3" but not "03".
    const std::string typeName = std::to_string(status.get<localcache::SessionStatus>());
    std::vector<model::TScreenformevent> selected;
    for (const auto& ev : cache.AllScreenFormEvent)
      if (ev.Sfe_typename == typeName) selected.push_back(ev);
    return selected;
  });
}

model::TScreen GetOneScreen(const CacheState& cache, const AnyMap& parametermap) {
  return Guard("GetOneScreen", [&] {
    const std::string& id = TextParameter(parametermap, "id");
    model::TScreen found;
    for (const auto& screen : cache.AllScren)
      if (screen.Id == id) found = screen;
    return found;
  });
}

std::optional<ScreenFormContent> Getscreenform(const CacheState& cache, const AnyMap& parametermap) {
  return Guard("Getscreenform", [&]() -> std::optional<ScreenFormContent> {
    const std::string& id = TextParameter(parametermap, "id");
    ScreenFormContent content;
    // hasEntries stays false here, so ProcessEvent sends null items and no values.
    if (cache.AllScrenForm.empty()) return content;
    const model::TScreenform* chosen = nullptr;
    for (const auto& form : cache.AllScrenForm)
      if (form.Id == id) chosen = &form;
    // With no match, list stays a default record and its content text still goes to the parser.
    if (chosen != nullptr) content.list = *chosen;
    std::string error;
    const auto device = ReadDesignerItems(String2Bytes(content.list.Sf_content), error);
    if (!device) {
      Println("error:", error);
      return std::nullopt;
    }
    const bool withId = !content.list.Id.empty();
    for (const DeviceNode& node : device->DesignerItem) content.dbresult.push_back(ItemPropertyMap(node, withId));
    content.hasEntries = true;
    return content;
  });
}

}  // namespace qiv::screen
