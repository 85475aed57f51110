// The attendee element ("agendaperson") of the conference server's agenda
// answer: fixed, exact keys with fixed JSON types, read and written by one
// key table — the station reads elements, the reference conference server
// writes them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "model/JsonScalar.h"
#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::dal {

// Reads one element by its exact keys; throws std::runtime_error for a key
// that is absent, null or of another JSON type, or an element that is not an
// object. Numbers lose their fraction; a time text not in RFC 3339 form (an
// empty one included) gives the zero time. Members without a key stay empty.
model::T_AgendaPerson ReadAgendaPerson(const model::Json& element);

// The error of an element that is no object (typeName: its JSON kind).
[[noreturn]] void RejectAgendaPersonElement(const char* typeName);

// Reads elements from a JSON parser's events with the rules of
// ReadAgendaPerson; of a repeated key the last one counts, as in a tree.
class AgendaPersonReader {
 public:
  static constexpr size_t kKeyCount = 22;

  void Begin();  // an element's object has started
  void Key(std::string_view key);
  // The value of the last key: a scalar, or the kind of an object or array.
  void Value(const model::JsonScalar& value);
  // The element read since Begin; throws as ReadAgendaPerson does.
  model::T_AgendaPerson Finish();

 private:
  model::T_AgendaPerson person_;
  std::array<const char*, kKeyCount> problems_{};  // per key: why it cannot be read, null when read
  int key_ = -1;                                   // the key the next value is for, -1: none
  size_t hint_ = 0;                                // the key most likely next
};

// The element for an attendee (a zero time is written as empty text).
model::Json AgendaPersonElement(const model::T_AgendaPerson& person);

}  // namespace qiv::dal
