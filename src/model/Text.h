// A record's text. Records carry dozens of texts, most of them empty or
// short, and the roster is held twice (and again in every screen run's
// frozen state), so a text takes 16 bytes: up to 14 bytes are held in place,
// a longer text in a counted body that the copies share. A body is never
// changed once made; assigning makes a new one.
//
// It reads like a const std::string: it converts to std::string_view (no
// copy) and to std::string (a copy), compares with any text, and
// concatenates into a std::string.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qiv::model {

class Text;

// Any text a Text compares or concatenates with, other than a Text.
template <class S>
concept OtherText = std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<std::decay_t<S>, Text>;

class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view s) { Assign(s); }
  Text(const std::string& s) { Assign(s); }
  Text(const char* s) { Assign(s); }
  Text(const Text& other) noexcept : bytes_(other.bytes_) {
    if (IsLong()) LongBody()->count.fetch_add(1, std::memory_order_relaxed);
  }
  Text(Text&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  Text& operator=(Text other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~Text() { Release(); }

  std::string_view view() const noexcept {
    if (IsLong()) return {LongBody()->Chars(), LongBody()->size};
    return {bytes_.chars, static_cast<size_t>(bytes_.chars[kTag])};
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }

  const char* c_str() const noexcept { return IsLong() ? LongBody()->Chars() : bytes_.chars; }
  const char* data() const noexcept { return c_str(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return bytes_.chars[kTag] == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  void clear() noexcept { *this = Text(); }

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return (a.IsLong() && b.IsLong() && a.LongBody() == b.LongBody()) || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }
  template <OtherText S>
  friend bool operator==(const Text& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <OtherText S>
  friend std::strong_ordering operator<=>(const Text& a, const S& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const Text& a, const Text& b) { return Concat(a.view(), b.view()); }
  template <OtherText S>
  friend std::string operator+(const Text& a, const S& b) {
    return Concat(a.view(), b);
  }
  template <OtherText S>
  friend std::string operator+(const S& a, const Text& b) {
    return Concat(a, b.view());
  }

  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

  // nlohmann's JSON types find these by argument lookup.
  template <class Json>
  friend void to_json(Json& j, const Text& t) {
    j = t.view();
  }
  template <class Json>
  friend void from_json(const Json& j, Text& t) {
    t = j.template get_ref<const typename Json::string_t&>();
  }

 private:
  struct Body {
    std::atomic<uint32_t> count;
    size_t size;
    char* Chars() { return reinterpret_cast<char*>(this + 1); }
  };

  static constexpr size_t kTag = 15;       // the last byte: the size held in place, or kLong
  static constexpr size_t kInPlace = 14;   // the byte after the text stays 0, for c_str
  static constexpr char kLong = char(0x7f);

  // All zero is the empty text. A long text's body pointer is in the first
  // 8 bytes.
  struct Bytes {
    alignas(Body*) char chars[16];
  };

  bool IsLong() const noexcept { return bytes_.chars[kTag] == kLong; }
  Body* LongBody() const noexcept {
    Body* body;
    std::memcpy(&body, bytes_.chars, sizeof body);
    return body;
  }

  void Assign(std::string_view s) {
    if (s.size() <= kInPlace) {
      std::memcpy(bytes_.chars, s.data(), s.size());
      bytes_.chars[kTag] = static_cast<char>(s.size());
      return;
    }
    void* raw = ::operator new(sizeof(Body) + s.size() + 1);
    Body* body = new (raw) Body{{1}, s.size()};
    std::memcpy(body->Chars(), s.data(), s.size());
    body->Chars()[s.size()] = '\0';
    std::memcpy(bytes_.chars, &body, sizeof body);
    bytes_.chars[kTag] = kLong;
  }

  void Release() noexcept {
    if (!IsLong()) return;
    Body* body = LongBody();
    // acq_rel: the last holder sees every other holder's reads done before it frees.
    if (body->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      body->~Body();
      ::operator delete(body);
    }
  }

  static std::string Concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a).append(b);
  }

  Bytes bytes_{};
};

static_assert(sizeof(Text) == 16);

}  // namespace qiv::model
