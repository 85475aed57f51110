// ConferenceApi: the station's client of the conference server's HTTP API.
// Loads the current agenda into the state cache, fetches the staff list,
// stores card numbers and reports manual check-ins. Every request goes to
// "http://" + SeverData.ServerIP (read from Config.ini for each request) +
// ":" + the API port, with the connect and total limits of Other.ConnectTimeout
// and Other.RequestTimeout (3 s / 10 s by default).
//
// A request that cannot be made, or gets no complete answer within its limit
// (a transport failure), is logged at error level ("请求错误: ...") and handed
// back to the caller as an error; the station keeps running:
//  - agenda load: nothing in the cache changes, the result says it failed;
//  - staff list, card numbers, manual check-in / check-out: the error text is
//    returned (StaffList::error, PostResult::error) for the operator's dialog.
// An answer that cannot be decoded is still a fatal stop (the server is
// misconfigured): the agenda answer, the staff list.
//
// Runs on the caller's thread and never holds the state lock while it waits
// for the server: the caller must not hold it either. The agenda answer is
// decoded whole first and then written into the cache in one step under the state lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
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

// The "getpersonforcheckdoor" answer, decoded whole and not yet applied.
struct AgendaAnswer {
  model::Json currentAgenda, currentCongress;  // null: absent (the record stays)
  std::vector<localcache::PersonRef> roster;
  std::optional<localcache::SessionStatus> currentstatus;
  // none: absent (the map is emptied); present: entries added or replaced.
  std::optional<std::map<std::string, model::TDictionary>> MDDictionary;
  std::optional<std::map<std::string, model::T_StaffInfo>> MStIDStaffInfo;
  std::optional<std::map<std::string, model::TDicNation>> MNations;
  std::optional<std::map<std::string, model::TStaffgroup>> MGroups;
  std::optional<std::map<std::string, model::TStaffcategory>> MIDStaffCategory;
  std::optional<std::map<std::string, model::TSysset>> AllSysSet;
  std::vector<model::TSysset> SysSets;
  std::vector<model::TScreen> AllScren;
  std::vector<model::TScreenform> AllScrenForm;
  std::vector<model::TScreenformevent> AllScreenFormEvent;
  std::string body;  // the answer as received (FetchAgenda), kept for the offline copy
};

// The staff list, or the error that kept it from arriving.
struct StaffList {
  std::vector<model::T_Staff> list;
  std::string error;  // empty: the list arrived
};

class ConferenceApi {
 public:
  ConferenceApi(localcache::LocalCache& cache, StationView& view, std::filesystem::path workDir,
                int apiPort = kConferenceApiPort);

  // Loads the agenda the server reports as current (AgID is not sent: the
  // server decides) into the cache, then asks the view to refresh the
  // attendee list. False when nothing was loaded (transport failure or an
  // unreadable attendee element, both logged): the cache is as it was.
  bool GetAgenda(const std::string& AgID);
  // The two halves of GetAgenda: the request and the decoding (no lock held;
  // none on failure), and the replacement of the cache contents under the state lock.
  std::optional<AgendaAnswer> FetchAgenda();
  void ApplyAgenda(AgendaAnswer answer);

  // The staff list in the order received.
  StaffList GetAllStaffInfoAllCPCS();
  // Sends the three card numbers of para; the status and body are printed,
  // not examined. error is set when the server could not be reached.
  PostResult UpdateStaffInfo(const model::T_Staff& para);

  // Manual check-in / check-out of one attendee ("updatebatchobj" with one
  // "perid"); prints the status and body, and returns the answer unexamined
  // (error set on a transport failure).
  PostResult CheckinBatch(const std::string& perid);
  PostResult CheckoutBatch(const std::string& perid);
  // The server's "getnowtime" answer (status and body printed), undecoded.
  PostResult GetNowTime();

  // Ends the requests in flight at once (they fail with an error) and every
  // later one: the station is stopping.
  void Cancel() { cancelled_ = true; }

 private:
  // POSTs a JSON body to the path under the API root; a transport failure is
  // logged at error level and returned in error.
  PostResult Post(const std::string& path, const std::string& body);
  PostResult PostPrinted(const std::string& path, const std::string& body);

  localcache::LocalCache& cache_;
  StationView& view_;
  std::filesystem::path workDir_;
  int apiPort_;
  std::atomic<bool> cancelled_{false};
};

// Decodes the "getpersonforcheckdoor" answer body whole. An answer that is no
// JSON object, lacks "datarecord" or holds an unreadable record is fatal; an
// unreadable attendee element throws (see ReadAgendaPerson).
AgendaAnswer DecodeAgendaAnswer(const std::string& body);

// Body of a manual check-in or check-out: {"updatebatchobj":[{"perid":"<id>"}]}.
std::string UpdateBatchBody(const std::string& perid);
// Body of "clearCardNum": id and the three card numbers, in this key order, no spaces.
std::string ClearCardNumBody(const model::T_Staff& para);

}  // namespace qiv::dal
