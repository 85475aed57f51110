// Lookups over the cached screen records: the screen-form events of a
// session status, a screen by id, and a form's content (its designer items
// read into property maps). Each reads the state it is given: the caller
// holds the cache's lock or works on a frozen copy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "localcache/LocalCache.h"
#include "model/RecordJson.h"

namespace qiv::screen {

using localcache::AnyMap;
using localcache::CacheState;
using model::OJson;

// A form's content: "dbresult" (the item property maps in document order)
// and "list" (the form record). hasEntries is false for the empty content
// given while no form is cached.
struct ScreenFormContent {
  bool hasEntries = false;
  OJson dbresult = OJson::array();
  model::TScreenform list;
};

// Events whose Sfe_typename is the decimal text of parametermap["sfe_typename"]
// (an integer), in list order. A missing or non-integer status: logged, empty.
std::vector<model::TScreenformevent> GetAllOrder(const CacheState& cache, const AnyMap& parametermap);

// The last screen of AllScren whose Id is parametermap["id"]; the all-empty
// screen when none matches (or, logged, when "id" is missing or not text).
model::TScreen GetOneScreen(const CacheState& cache, const AnyMap& parametermap);

// The content of the last form whose Id is parametermap["id"]. None when the
// document cannot be read ("error: <reason>" on standard output) or, logged,
// when "id" is missing or not text.
std::optional<ScreenFormContent> Getscreenform(const CacheState& cache, const AnyMap& parametermap);

// The bytes of s, viewed in place.
inline std::span<const std::byte> String2Bytes(std::string_view s) { return std::as_bytes(std::span(s)); }

}  // namespace qiv::screen
