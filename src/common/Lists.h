// Membership tests and removal on lists.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qiv {

// True when some element of items equals item byte for byte.
inline bool IsContain(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// items without its last element equal to item (later elements move down and
// keep their order); unchanged when none is equal. The caller replaces its list
// by the result.
inline std::vector<std::string> Remove(std::vector<std::string> items, const std::string& item) {
  const auto last = std::find(items.rbegin(), items.rend(), item);
  if (last != items.rend()) items.erase(std::next(last).base());
  return items;
}

namespace detail {
template <class T>
struct ListElement {};
template <class E, class A>
struct ListElement<std::vector<E, A>> {
  using type = E;
};
template <class E, size_t N>
struct ListElement<std::array<E, N>> {
  using type = E;
};
template <class T>
struct MapKey {};
template <class K, class V, class C, class A>
struct MapKey<std::map<K, V, C, A>> {
  using type = K;
};
template <class K, class V, class H, class E, class A>
struct MapKey<std::unordered_map<K, V, H, E, A>> {
  using type = K;
};
}  // namespace detail

// A list or fixed array: true when some element has obj's type and an equal
// value. A map: true when obj is one of its keys. Anything else: false.
template <class Obj, class Target>
bool Contain(const Obj& obj, const Target& target) {
  if constexpr (requires { typename detail::ListElement<Target>::type; }) {
    if constexpr (std::is_same_v<typename detail::ListElement<Target>::type, Obj>)
      return std::find(target.begin(), target.end(), obj) != target.end();
    return false;
  } else if constexpr (requires { typename detail::MapKey<Target>::type; }) {
    if constexpr (std::is_same_v<typename detail::MapKey<Target>::type, Obj>) return target.count(obj) > 0;
    return false;
  } else {
    return false;
  }
}

}  // namespace qiv
