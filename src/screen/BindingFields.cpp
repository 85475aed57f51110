#include "screen/BindingFields.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace qiv::screen {
namespace {

const std::unordered_map<std::string_view, FieldRule>& Catalogue() {
  static const std::unordered_map<std::string_view, FieldRule> catalogue = [] {
    std::vector<FieldEntry> table;
    AddSessionFields(table);
    AddSpeechVoteFields(table);
    std::unordered_map<std::string_view, FieldRule> byId;
    for (auto& [id, rule] : table)
      if (!byId.emplace(id, std::move(rule)).second)
        throw std::logic_error("binding field listed twice: " + std::string(id));
    return byId;
  }();
  return catalogue;
}

}  // namespace

bool IsBindingField(std::string_view id) { return Catalogue().contains(id); }

std::vector<std::string_view> BindingFieldIds() {
  std::vector<std::string_view> ids;
  for (const auto& [id, rule] : Catalogue()) ids.push_back(id);
  return ids;
}

void FillScreenValues(FieldRun& run, const OJson& items) {
  const auto& catalogue = Catalogue();
  // The object's member list is a vector of (const key, value) pairs: growing
  // it copies every value stored so far (the walls included), so make room
  // for one member per item up front.
  if (run.values.is_object()) run.values.get_ref<OJson::object_t&>().reserve(run.values.size() + items.size());
  for (const OJson& item : items) {
    auto bound = item.find("bindingFieldID");
    if (bound == item.end() || !bound->is_string()) continue;
    const std::string& id = bound->get_ref<const std::string&>();
    auto rule = catalogue.find(id);
    if (rule == catalogue.end()) continue;
    if (auto value = rule->second(run, item)) run.values[id] = std::move(*value);
  }
}

}  // namespace qiv::screen
