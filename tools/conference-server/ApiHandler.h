// The conference server's HTTP API as a pure function of one request, so the
// routes can be tested without sockets. Paths lie under
// "/vhwcapi/v1/web/api/service/"; every route takes a POST with a JSON body
// and answers JSON. A bad request gets {"error": "..."} with a 4xx status.
#pragma once

#include <string>
#include <string_view>

#include "ConferenceState.h"

namespace qiv::confserver {

struct ApiAnswer {
  unsigned status = 200;
  std::string body;  // JSON text
};

ApiAnswer HandleApiRequest(ConferenceState& state, std::string_view method, std::string_view target,
                           std::string_view body);

// The JSON error answer used for every refused request.
ApiAnswer ErrorAnswer(unsigned status, const std::string& message);

}  // namespace qiv::confserver
