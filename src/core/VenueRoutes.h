// The station's own GET routes for watching the venue: /healthz and
// /metrics on every station, and on a server gate the hall overview page
// /hall with its data /hall/gates. Answered on the web service's I/O
// threads from atomics and copies: none of them waits for the state lock.
#pragma once

#include <optional>
#include <string_view>

#include "web/WebService.h"

namespace qiv::core {

class StationHealth;
class HallWatch;

// hall: none on a client gate (its /hall has no route).
std::optional<web::OwnAnswer> VenueRoute(std::string_view path, StationHealth& health, HallWatch* hall);

}  // namespace qiv::core
