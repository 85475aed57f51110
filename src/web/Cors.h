// The CORS headers of every answer of the HTTP service. Credentials are never
// allowed to an arbitrary origin: a browser request from a page of another
// origin gets "*" without credentials; one from the station's own origin gets
// its origin echoed with credentials. A request without an Origin (not made
// by a page in a browser) gets the service's full, fixed set.
#pragma once

#include <boost/beast/http/fields.hpp>

namespace qiv::web {

void SetCors(boost::beast::http::fields& answer, const boost::beast::http::fields& request);

}  // namespace qiv::web
