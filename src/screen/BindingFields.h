// The binding field catalogue (every id the engine knows, with its rule) and
// the walk that fills a form's MScreenValue from its items.
#pragma once

#include <string_view>
#include <vector>

#include "screen/FieldRun.h"

namespace qiv::screen {

// True for an id that has a rule ("-1" and unknown ids have none).
bool IsBindingField(std::string_view id);
// Every id of the catalogue.
std::vector<std::string_view> BindingFieldIds();

// For each item of the form (in order) bound to a known id, stores the id's
// value in run.values, replacing an earlier item's value; a field that is
// left out stores nothing.
void FillScreenValues(FieldRun& run, const OJson& items);

}  // namespace qiv::screen
