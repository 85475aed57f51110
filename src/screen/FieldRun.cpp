/*
 * Small stateless helpers for the field rules: some read an item's text properties as text,
 * numbers or flags, others derive display text from the cache. Missing data doesn't raise an error
 * but gives empty text, a null pointer, a fallback or no value, so a rule can pass the result of
 * StaffOf straight into the name functions.
 */
#include "screen/FieldRun.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qiv::screen {

using model::T_StaffInfo;

// A member of another JSON type, such as a number, counts as missing; calling get on it unchecked
// would throw.
std::string ItemText(const OJson& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole text must be a number that fits 64 bits: "+7" gives 7, while "", " 7", "7a" and "+-7"
// give the fallback.
int64_t WholeNumber(std::string_view text, int64_t fallback) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return fallback;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? value : fallback;
}

// Each side falls back on its own: rowCount "3" with no colCount and a default of 4 gives 12.
int64_t RowsTimesCols(const OJson& item, int64_t defaultRows, int64_t defaultCols, int64_t floor) {
  const int64_t rows = WholeNumber(ItemText(item, "rowCount"), defaultRows);
  const int64_t cols = WholeNumber(ItemText(item, "colCount"), defaultCols);
  int64_t product = 0;
  // On overflow the product is pinned to the limit with the sign the true result would have, so a
  // negative one still ends up at the floor.
  if (__builtin_mul_overflow(rows, cols, &product))
    product = (rows < 0) == (cols < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return std::max(product, floor);
}

bool SelectFlag(const OJson& item, const char* key) { return ItemText(item, key) == "true"; }

// The pointer refers to the record inside the cache map, so it's valid only while that entry stays
// there.
const T_StaffInfo* StaffOf(const localcache::CacheState& cache, const std::string& staffId) {
  auto it = cache.MStIDStaffInfo.find(staffId);
  return it == cache.MStIDStaffInfo.end() ? nullptr : &it->second;
}

namespace {
// The member of the entry under key in a dictionary-like map, or empty text.
template <class Map, class R>
std::string Lookup(const Map& map, const std::string& key, model::Text R::*member) {
  // An id the map doesn't hold reads as empty text, the same as a missing staff record does in the
  // callers.
  auto it = map.find(key);
  return it == map.end() ? std::string() : (it->second.*member).str();
}
}  // namespace

std::string PartyName(const localcache::CacheState& cache, const T_StaffInfo* staff) {
  return staff ? Lookup(cache.MDDictionary, staff->St_PartyID, &model::TDictionary::Dic_name) : std::string();
}

std::string NationName(const localcache::CacheState& cache, const T_StaffInfo* staff) {
  return staff ? Lookup(cache.MNations, staff->St_NationID, &model::TDicNation::Nationname) : std::string();
}

std::string GroupName(const localcache::CacheState& cache, const T_StaffInfo* staff) {
  return staff ? Lookup(cache.MGroups, staff->St_GroupID, &model::TStaffgroup::Gr_name) : std::string();
}

std::string CategoryName(const localcache::CacheState& cache, const T_StaffInfo* staff) {
  return staff ? Lookup(cache.MIDStaffCategory, staff->St_CategoryID, &model::TStaffcategory::Ca_name)
               : std::string();
}

bool SettingOn(const localcache::CacheState& cache, const std::string& key) {
  auto it = cache.AllSysSet.find(key);
  return it != cache.AllSysSet.end() && it->second.Sys_value == "1";
}

std::optional<OJson> Percentage(int64_t a, int64_t b) {
  if (b == 0) return std::nullopt;
  // Multiplying in 128 bits keeps a * 100 from overflowing; 2 of 3 gives 200 / 3 = 66, hence
  // "66%".
  const auto quotient = static_cast<int64_t>(static_cast<__int128>(a) * 100 / b);
  return OJson(std::to_string(quotient) + "%");
}

// The remainder is dropped before the decimals are added: 5678 gives "56.00".
std::string Hundredths(int64_t v) { return std::to_string(v / 100) + ".00"; }

}  // namespace qiv::screen
