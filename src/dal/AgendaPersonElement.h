// The attendee element ("agendaperson") of the conference server's agenda
// answer: fixed, exact keys with fixed JSON types, read and written by one
// key table — the station reads elements, the reference conference server
// writes them.
#pragma once

#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::dal {

// Reads one element by its exact keys; throws std::runtime_error for a key
// that is absent, null or of another JSON type, or an element that is not an
// object. Numbers lose their fraction; a time text not in RFC 3339 form (an
// empty one included) gives the zero time. Members without a key stay empty.
model::T_AgendaPerson ReadAgendaPerson(const model::Json& element);

// The element for an attendee (a zero time is written as empty text).
model::Json AgendaPersonElement(const model::T_AgendaPerson& person);

}  // namespace qiv::dal
