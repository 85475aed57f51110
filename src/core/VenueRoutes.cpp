/*
 * Matches a request path exactly and builds the whole answer from the health monitor or the hall
 * watch. Unmatched paths give nullopt.
 */
#include "core/VenueRoutes.h"

#include "core/HallWatch.h"
#include "core/StationHealth.h"
#include "core/StationMetrics.h"
#include "web/Pages.h"

namespace qiv::core {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

std::string JsonText(const nlohmann::ordered_json& j) {
  // Invalid UTF-8 in a text becomes the replacement character; the default handler would throw
  // instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<web::OwnAnswer> VenueRoute(std::string_view path, StationHealth& health, HallWatch* hall) {
  if (path == "/healthz") {
    const HealthReport r = health.Report();
    return web::OwnAnswer{StationHealth::HttpStatus(r), kJson, JsonText(StationHealth::Json(r))};
  }
  if (path == "/metrics") return web::OwnAnswer{200, StationMetrics::kContentType, health.MetricsText()};
  // Without a hall watch, both hall paths end here as unmatched.
  if (!hall) return std::nullopt;
  if (path == "/hall") return web::OwnAnswer{200, "text/html;charset=utf-8", std::string(web::HallPage())};
  if (path == "/hall/gates") return web::OwnAnswer{200, kJson, JsonText(hall->Overview())};
  return std::nullopt;
}

}  // namespace qiv::core
