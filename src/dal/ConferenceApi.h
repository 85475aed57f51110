// ConferenceApi: the station's client of the conference server's HTTP API.
// Loads the current agenda into the state cache, fetches the staff list,
// stores card numbers and reports manual check-ins. Every request goes to
// "http://" + SeverData.ServerIP (read from Config.ini for each request) +
// ":" + the API port. A request that cannot be made, or an answer that cannot
// be decoded, is a fatal stop.
//
// Runs on the caller's thread; writes to the cache are made under its `mu`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Http.h"
#include "common/StationView.h"
#include "localcache/LocalCache.h"
#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::dal {

inline constexpr int kConferenceApiPort = 9800;
inline constexpr const char* kApiRoot = "/vhwcapi/v1/web/api/service/";

class ConferenceApi {
 public:
  ConferenceApi(localcache::LocalCache& cache, StationView& view, std::filesystem::path workDir,
                int apiPort = kConferenceApiPort);

  // Loads the agenda the server reports as current (AgID is not sent: the
  // server decides) into the cache, then asks the view to refresh the
  // attendee list.
  void GetAgenda(const std::string& AgID);
  // The staff list in the order received.
  std::vector<model::T_Staff> GetAllStaffInfoAllCPCS();
  // Sends the three card numbers of para; true once the server answered.
  bool UpdateStaffInfo(const model::T_Staff& para);

  // Manual check-in / check-out of one attendee ("updatebatchobj" with one
  // "perid"); prints the status and body, and returns the answer unexamined.
  PostResult CheckinBatch(const std::string& perid);
  PostResult CheckoutBatch(const std::string& perid);
  // The server's "getnowtime" answer (status and body printed), undecoded.
  PostResult GetNowTime();

 private:
  // POSTs a JSON body to the path under the API root; a failed request is fatal.
  PostResult Post(const std::string& path, const std::string& body);
  PostResult PostPrinted(const std::string& path, const std::string& body);

  localcache::LocalCache& cache_;
  StationView& view_;
  std::filesystem::path workDir_;
  int apiPort_;
};

// Body of a manual check-in or check-out: {"updatebatchobj":[{"perid":"<id>"}]}.
std::string UpdateBatchBody(const std::string& perid);
// Body of "clearCardNum": id and the three card numbers, in this key order, no spaces.
std::string ClearCardNumBody(const model::T_Staff& para);

}  // namespace qiv::dal
