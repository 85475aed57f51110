// Reading a record from a JSON parser's events, without a tree: for answers
// too large to hold as one. The record rules are those of RecordJson.h (the
// same checks and messages), with one difference a tree cannot show: keys
// are applied in the order they arrive, so of two keys for one member (a
// repeated key, or keys differing only in case) the later one wins.
// Records read this way hold texts, numbers, booleans, times and nested
// records; lists and references are read from a tree. A nested record held
// copy-on-write shares its body with an equal one read before by the same
// reader (a staff record's category and group repeat across thousands).
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/JsonScalar.h"
#include "model/RecordJson.h"

namespace qiv::model {

namespace detail {

struct RecordRules;

// Copy-on-write members read before, to share bodies with (type-erased copies).
using SeenBodies = std::vector<std::shared_ptr<void>>;

struct FieldRule {
  std::string key, folded;  // the JSON key, and the same in lower case
  // Applies a scalar, or the kind of an object or array that is no record member.
  void (*scalar)(void* rec, const JsonScalar& value);
  const RecordRules* nested;  // a record member: its rules (else null) ...
  void* (*address)(void* rec);  // ... and where it lies in the record
  // A copy-on-write record member, once read: shares an equal body seen before.
  void (*share)(void* rec, SeenBodies& seen);
};

struct RecordRules {
  std::vector<FieldRule> fields;

  // The field read from key, or -1; hint is the field most likely next
  // (keys usually arrive in declaration order).
  int Find(std::string_view key, size_t hint) const {
    if (hint < fields.size() && fields[hint].key == key) return static_cast<int>(hint);
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return static_cast<int>(i);
    for (size_t i = 0; i < fields.size(); ++i)
      if (EqualsFolded(fields[i].folded, key)) return static_cast<int>(i);
    return -1;
  }

 private:
  static bool EqualsFolded(const std::string& lower, std::string_view key) {
    if (lower.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(key[i])) != lower[i]) return false;
    return true;
  }
};

template <Record R>
const RecordRules& RulesOf();

template <Record R, size_t I>
auto& MemberOf(void* rec) {
  return static_cast<R*>(rec)->*(std::get<I>(RecordInfo<R>::fields).ptr);
}

// A member's record, the shared one made the reader's own.
template <class M>
auto& RecordIn(M& member) {
  if constexpr (IsCopyOnWrite<M>::value) return member.Edit();
  else return member;
}

template <class M>
using RecordOf = std::decay_t<decltype(RecordIn(std::declval<M&>()))>;

template <Record R, size_t I>
void ApplyScalar(void* rec, const JsonScalar& value) {
  auto& member = MemberOf<R, I>(rec);
  using M = std::decay_t<decltype(member)>;
  constexpr const char* name = std::get<I>(RecordInfo<R>::fields).name;
  if constexpr (Record<RecordOf<M>>) {
    if (!value.is_null()) TypeError(RecordInfo<R>::kName, name, value.type_name(), RecordInfo<RecordOf<M>>::kName);
  } else {
    static_assert(!IsVector<M>::value && !IsSharedPtr<M>::value, "lists and references are read from a tree");
    ReadValue(value, member, RecordInfo<R>::kName, name);
  }
}

// Bodies kept per member for sharing: records that repeat come from a few.
inline constexpr size_t kSeenBodies = 16;

template <class M>
void ShareSeen(M& member, SeenBodies& seen) {
  for (const auto& body : seen)
    if (member.ShareIfEqual(*static_cast<const M*>(body.get()))) return;
  if (seen.size() < kSeenBodies) seen.push_back(std::make_shared<M>(member));
}

template <Record R, size_t I>
FieldRule MakeFieldRule() {
  constexpr const char* name = std::get<I>(RecordInfo<R>::fields).name;
  FieldRule rule{JsonKeyOf<R>(name), LowerKey(name), &ApplyScalar<R, I>, nullptr, nullptr, nullptr};
  using M = std::decay_t<decltype(MemberOf<R, I>(nullptr))>;
  if constexpr (Record<RecordOf<M>>) {
    rule.nested = &RulesOf<RecordOf<M>>();
    rule.address = [](void* rec) -> void* { return &RecordIn(MemberOf<R, I>(rec)); };
  }
  if constexpr (IsCopyOnWrite<M>::value) {
    rule.share = [](void* rec, SeenBodies& seen) { ShareSeen(MemberOf<R, I>(rec), seen); };
  }
  return rule;
}

template <Record R, size_t... I>
RecordRules MakeRecordRules(std::index_sequence<I...>) {
  return RecordRules{{MakeFieldRule<R, I>()...}};
}

template <Record R>
const RecordRules& RulesOf() {
  static const RecordRules rules = MakeRecordRules<R>(std::make_index_sequence<FieldCount<R>()>{});
  return rules;
}

}  // namespace detail

// Takes the events that follow the start of one JSON object and reads them
// into a record; a value of the wrong type throws JsonReadError.
class RecordEventReader {
 public:
  // rec receives the object whose start was just seen.
  template <Record R>
  void Begin(R& rec) {
    frames_.assign(1, Frame{&rec, &detail::RulesOf<R>()});
    skipping_ = 0;
  }

  void Key(std::string_view key) {
    if (skipping_ > 0) return;
    Frame& f = frames_.back();
    f.field = f.rules->Find(key, f.hint);
    if (f.field >= 0) f.hint = static_cast<size_t>(f.field) + 1;
  }

  void Scalar(const JsonScalar& value) {
    if (skipping_ > 0) return;
    if (const detail::FieldRule* rule = TakeField()) rule->scalar(frames_.back().rec, value);
  }

  void StartObject() {
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    const detail::FieldRule* rule = TakeField();
    if (rule == nullptr) {
      skipping_ = 1;  // a key that fills no member
    } else if (rule->nested != nullptr) {
      frames_.push_back(Frame{rule->address(frames_.back().rec), rule->nested, rule});
    } else {
      rule->scalar(frames_.back().rec, JsonScalar::Object());
    }
  }

  void StartArray() {
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    const detail::FieldRule* rule = TakeField();
    if (rule != nullptr) rule->scalar(frames_.back().rec, JsonScalar::Array());
    skipping_ = 1;
  }

  // The end of an object or array; true when it ended the record's object.
  bool End() {
    if (skipping_ > 0) {
      --skipping_;
      return false;
    }
    const detail::FieldRule* read = frames_.back().member;
    frames_.pop_back();
    if (read != nullptr && read->share != nullptr) read->share(frames_.back().rec, seen_[read]);
    return frames_.empty();
  }

 private:
  struct Frame {
    void* rec;
    const detail::RecordRules* rules;
    const detail::FieldRule* member = nullptr;  // the record member it fills; null: the record itself
    int field = -1;                              // the member the next value fills
    size_t hint = 0;
  };

  const detail::FieldRule* TakeField() {
    Frame& f = frames_.back();
    const int field = std::exchange(f.field, -1);
    return field < 0 ? nullptr : &f.rules->fields[static_cast<size_t>(field)];
  }

  std::vector<Frame> frames_;
  int skipping_ = 0;  // depth inside a value that fills nothing
  std::map<const detail::FieldRule*, detail::SeenBodies> seen_;  // kept over the records read
};

}  // namespace qiv::model
