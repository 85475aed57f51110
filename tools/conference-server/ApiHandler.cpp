/*
 * Turns one request into a status and a JSON text. HandleApiRequest cuts the path down to a route
 * name, looks it up in a fixed table, parses the body and calls the route's handler, which reads
 * or changes the ConferenceState passed in. The helpers that pick fields out of the body report
 * bad input by throwing BadRequest, which is caught in one place and turned into a 400; other
 * exceptions pass on to the caller.
 */
#include "ApiHandler.h"

#include <functional>
#include <map>
#include <stdexcept>

namespace qiv::confserver {

using model::Json;
using model::OJson;

namespace {

constexpr std::string_view kRoot = "/vhwcapi/v1/web/api/service/";

// A request the client got wrong; becomes a 400 answer.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class J>
ApiAnswer Ok(const J& j) {
  return {200, j.dump()};
}
ApiAnswer Done() { return Ok(OJson{{"code", 200}, {"msg", "ok"}}); }

// The body as a JSON object; an empty body counts as {}.
Json ParseObject(std::string_view body) {
  if (body.empty()) return Json::object();
  // The false turns parse exceptions off: malformed text comes back as a discarded value and fails
  // the same check as valid JSON of another kind, such as [1].
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw BadRequest("the body is not a JSON object");
  return j;
}

// An absent key and a null both read as an empty string, so callers that need a value test for
// empty. A number is refused, not converted.
std::string OptionalText(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw BadRequest(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

// The "perid" values of {"updatebatchobj":[{"perid":"..."}, ...]}.
std::vector<std::string> BatchIds(const Json& body) {
  const auto it = body.find("updatebatchobj");
  if (it == body.end() || !it->is_array()) throw BadRequest("\"updatebatchobj\" must be an array");
  std::vector<std::string> ids;
  for (const auto& e : *it) {
    if (!e.is_object()) throw BadRequest("\"updatebatchobj\" elements must be objects");
    const std::string id = OptionalText(e, "perid");
    // One bad element refuses the whole batch. The ids are collected before CheckIn runs, so no
    // attendee has been changed at this point.
    if (id.empty()) throw BadRequest("\"perid\" missing");
    ids.push_back(id);
  }
  return ids;
}

ApiAnswer CheckBatch(ConferenceState& state, const Json& body, bool checkedIn) {
  const auto found = state.CheckIn(BatchIds(body), checkedIn);
  // The count covers the ids that were found, including duplicates and attendees already in the
  // requested state: for A, A and an unknown X it is 2.
  return Ok(OJson{{"code", 200}, {"msg", "ok"}, {"count", found.size()}});
}

ApiAnswer ClearCardNum(ConferenceState& state, const Json& body) {
  const std::string id = OptionalText(body, "id");
  if (id.empty()) throw BadRequest("\"id\" missing");
  // All three numbers are overwritten, so a field left out of the body clears that number.
  if (!state.SetCardNumbers(id, OptionalText(body, "st_vicecardnum"), OptionalText(body, "st_vicecardnuma"),
                            OptionalText(body, "st_vicecardnumb")))
    return ErrorAnswer(404, "unknown staff id " + id);
  return Done();
}

using Route = std::function<ApiAnswer(ConferenceState&, const Json&)>;

// The transparent std::less<> lets find take a string_view without building a string. The table is
// built once, on the first call, even when several threads arrive together.
const std::map<std::string, Route, std::less<>>& Routes() {
  static const std::map<std::string, Route, std::less<>> routes = {
      {"congresscontrol/getpersonforcheckdoor", [](ConferenceState& s, const Json&) { return ApiAnswer{200, s.AgendaAnswer()}; }},
      {"tstaffinfo/getStaffViewNoPage", [](ConferenceState& s, const Json&) { return Ok(s.StaffAnswer()); }},
      {"tstaffinfo/clearCardNum", ClearCardNum},
      {"congresscontrol/checkinBatch", [](ConferenceState& s, const Json& b) { return CheckBatch(s, b, true); }},
      {"congresscontrol/checkoutBatch", [](ConferenceState& s, const Json& b) { return CheckBatch(s, b, false); }},
      {"congresscontrol/getnowtime", [](ConferenceState& s, const Json&) { return Ok(OJson{{"list", s.NowText()}}); }},
  };
  return routes;
}

}  // namespace

ApiAnswer ErrorAnswer(unsigned status, const std::string& message) {
  return {status, OJson{{"error", message}}.dump()};
}

ApiAnswer HandleApiRequest(ConferenceState& state, std::string_view method, std::string_view target,
                           std::string_view body) {
  // Without a '?' find gives npos, and substr then keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kRoot)) return ErrorAnswer(404, "no such path");
  const auto route = Routes().find(path.substr(kRoot.size()));
  if (route == Routes().end()) return ErrorAnswer(404, "no such path");
  if (method != "POST") return ErrorAnswer(405, "use POST");
  try {
    // The body is parsed even for routes that ignore it, so malformed JSON sent to getnowtime also
    // gets a 400.
    return route->second(state, ParseObject(body));
  } catch (const BadRequest& e) {
    return ErrorAnswer(400, e.what());
  }
}

}  // namespace qiv::confserver
