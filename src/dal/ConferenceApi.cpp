#include "dal/ConferenceApi.h"

#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Out.h"
#include "dal/AgendaAnswerReader.h"
#include "model/RecordJson.h"

namespace qiv::dal {

using model::Json;
using model::OJson;

namespace {

// The answer as a JSON object (null reads as an empty one); anything else is fatal.
Json AnswerObject(Json doc) {
  if (doc.is_null()) return Json::object();
  if (!doc.is_object()) QLOG_FATAL("JSON 解析失败: json: cannot unmarshal ", doc.type_name(), " into map");
  return doc;
}

// The server's answer parsed as a JSON object; undecodable text is fatal.
Json ParseAnswerObject(const std::string& body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    // Parse again with exceptions on, only to get the parser's message.
    try {
      (void)Json::parse(body);
    } catch (const std::exception& e) {
      QLOG_FATAL("JSON 解析失败: ", e.what());
    }
  }
  return AnswerObject(std::move(doc));
}

[[noreturn]] void FatalUnreadable(const std::exception& e) { QLOG_FATAL("JSON反序列化失败:", e.what()); }

const Json* Member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// A present, non-null member checked to read into a record; null when absent.
template <class R>
Json CheckedRecord(const Json& datarecord, const char* key) {
  const Json* j = Member(datarecord, key);
  if (j == nullptr) return nullptr;
  try {
    R scratch{};
    model::ReadJson(*j, scratch);
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
  return *j;
}

// Reads the record's present members into rec (the others keep their values).
template <class R>
void MergeRecord(const Json& j, R& rec) {
  if (!j.is_null()) model::ReadJson(j, rec);
}

// A present object as a map; none when absent or null.
template <class R>
std::optional<std::map<std::string, R>> ReadMap(const Json& datarecord, const char* key) {
  const Json* j = Member(datarecord, key);
  if (j == nullptr) return std::nullopt;
  std::map<std::string, R> map;
  try {
    if (!j->is_object()) throw model::JsonReadError(std::string("json: cannot unmarshal ") + j->type_name() +
                                                    " into map of " + model::RecordInfo<R>::kName);
    for (const auto& [k, v] : j->items()) model::detail::ReadValue(v, map[k], model::RecordInfo<R>::kName, k);
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
  return map;
}

// A present map adds to / replaces entries of the cache's map; none empties it.
template <class R>
void MergeMap(std::optional<std::map<std::string, R>>&& read, std::map<std::string, R>& map) {
  if (!read) {
    map.clear();
    return;
  }
  read->merge(map);  // the entries the answer does not replace, moved without copies
  map.swap(*read);
}

// A present array as a list; absent or null gives an empty one.
template <class R>
std::vector<R> ReadList(const Json& datarecord, const char* key) {
  std::vector<R> list;
  const Json* j = Member(datarecord, key);
  if (j == nullptr) return list;
  try {
    model::detail::ReadValue(*j, list, key, "");
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
  return list;
}

std::optional<localcache::SessionStatus> ReadStatus(const Json& datarecord) {
  const Json* status = Member(datarecord, "currentstatus");
  if (status == nullptr) return std::nullopt;
  if (!status->is_number_integer())
    FatalUnreadable(
        model::JsonReadError(std::string("json: cannot unmarshal ") + status->type_name() + " into SessionStatus"));
  return status->get<localcache::SessionStatus>();
}

// The answer's body and roster dump (over 20 MB for 10,000 attendees) are
// freed at once, but the allocator may keep the pages: the small blocks the
// records took meanwhile sit above them. Hand them back, or a station keeps
// the peak of its largest load for good.
void ReleaseFreedHeap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

AgendaAnswer DecodeAgendaAnswer(const std::string& body) {
  ScannedAgendaAnswer scan = ScanAgendaAnswer(body);
  if (!scan.syntaxError.empty()) QLOG_FATAL("JSON 解析失败: ", scan.syntaxError);
  const Json doc = AnswerObject(std::move(scan.rest));
  const auto dr = doc.find("datarecord");
  if (dr == doc.end() || !dr->is_object()) QLOG_FATAL("datarecord 类型断言失败");
  const Json& datarecord = *dr;

  AgendaAnswer a;
  a.currentAgenda = CheckedRecord<model::T_Agenda>(datarecord, "currentAgenda");
  a.currentCongress = CheckedRecord<model::T_Congress>(datarecord, "currentCongress");
  Out({"rawSlice ", scan.rosterDump, "\n"});  // a line of megabytes, written without a copy
  if (!scan.rosterError.empty()) throw std::runtime_error(scan.rosterError);
  a.roster = std::move(scan.roster);
  a.currentstatus = ReadStatus(datarecord);
  a.MDDictionary = ReadMap<model::TDictionary>(datarecord, "MDDictionary");
  if (!scan.staffError.empty()) FatalUnreadable(model::JsonReadError(scan.staffError));
  a.MStIDStaffInfo = std::move(scan.staff);
  a.MNations = ReadMap<model::TDicNation>(datarecord, "MNations");
  a.MGroups = ReadMap<model::TStaffgroup>(datarecord, "MGroups");
  a.MIDStaffCategory = ReadMap<model::TStaffcategory>(datarecord, "MIDStaffCategory");
  a.AllSysSet = ReadMap<model::TSysset>(datarecord, "AllSysSet");
  a.SysSets = ReadList<model::TSysset>(datarecord, "SysSets");
  a.AllScren = ReadList<model::TScreen>(datarecord, "AllScren");
  a.AllScrenForm = ReadList<model::TScreenform>(datarecord, "AllScrenForm");
  a.AllScreenFormEvent = ReadList<model::TScreenformevent>(datarecord, "AllScreenFormEvent");
  return a;
}

std::string UpdateBatchBody(const std::string& perid) {
  OJson body = {{"updatebatchobj", OJson::array({OJson{{"perid", perid}}})}};
  return body.dump();
}

std::string ClearCardNumBody(const model::T_Staff& para) {
  OJson body = OJson::object();
  body["id"] = para.ID;
  body["st_vicecardnum"] = para.St_ViceCardNum;
  body["st_vicecardnuma"] = para.St_ViceCardNumA;
  body["st_vicecardnumb"] = para.St_ViceCardNumB;
  return body.dump();
}

ConferenceApi::ConferenceApi(localcache::LocalCache& cache, StationView& view, std::filesystem::path workDir,
                             int apiPort)
    : cache_(cache), view_(view), workDir_(std::move(workDir)), apiPort_(apiPort) {}

PostResult ConferenceApi::Post(const std::string& path, const std::string& body) {
  const QIVConfig cfg = LoadConfig(workDir_);
  const std::string url = "http://" + cfg.SeverData.ServerIP + ":" + std::to_string(apiPort_) + kApiRoot + path;
  PostResult r = SendPostRequest(url, body, "application/json", PostLimits{ConnectLimit(cfg), RequestLimit(cfg), &cancelled_});
  if (!r.error.empty()) QLOG_ERROR("请求错误: ", r.error);
  return r;
}

PostResult ConferenceApi::PostPrinted(const std::string& path, const std::string& body) {
  PostResult r = Post(path, body);
  if (r.error.empty()) Out("响应状态码: " + std::to_string(r.status) + "\n响应体: " + r.body + "\n");
  return r;
}

bool ConferenceApi::GetAgenda(const std::string& /*AgID*/) {
  std::optional<AgendaAnswer> answer = FetchAgenda();
  if (!answer) return false;
  ApplyAgenda(std::move(*answer));
  return true;
}

std::optional<AgendaAnswer> ConferenceApi::FetchAgenda() {
  return Guard("GetAgenda", [&]() -> std::optional<AgendaAnswer> {
    PostResult r = Post("congresscontrol/getpersonforcheckdoor", "{}");
    if (!r.error.empty()) return std::nullopt;
    OutLine("响应状态码: " + std::to_string(r.status));
    std::optional<AgendaAnswer> answer = DecodeAgendaAnswer(r.body);
    ReleaseFreedHeap();
    answer->body = std::move(r.body);
    return answer;
  });
}

void ConferenceApi::ApplyAgenda(AgendaAnswer a) {
  Guard("GetAgenda", [&] {
    // The roster copies are made, and the replaced records freed, outside the lock.
    localcache::Roster roster = localcache::Roster::Of(std::move(a.roster));
    {
      auto state = cache_.Lock();
      state.ContentReplacing();
      MergeRecord(a.currentAgenda, state->CurrentAgenda);
      MergeRecord(a.currentCongress, state->CurrentCongress);
      if (a.currentstatus) state->CurrentScreenSessionStatus = *a.currentstatus;
      Println(state->CurrentScreenSessionStatus);
      MergeMap(std::move(a.MDDictionary), state->MDDictionary);
      MergeMap(std::move(a.MStIDStaffInfo), state->MStIDStaffInfo);
      MergeMap(std::move(a.MNations), state->MNations);
      MergeMap(std::move(a.MGroups), state->MGroups);
      MergeMap(std::move(a.MIDStaffCategory), state->MIDStaffCategory);
      MergeMap(std::move(a.AllSysSet), state->AllSysSet);
      state->SysSets = std::move(a.SysSets);
      state->AllScren = std::move(a.AllScren);
      for (const auto& screen : state->AllScren) state->MIDScren[screen.Id] = screen;
      state->AllScrenForm = std::move(a.AllScrenForm);
      state->AllScreenFormEvent = std::move(a.AllScreenFormEvent);
      state.ReplaceRoster(std::move(roster));
    }
    view_.RefreshAttendeeList();
  });
}

StaffList ConferenceApi::GetAllStaffInfoAllCPCS() {
  return Guard("GetAllStaffInfoAllCPCS", [&] {
    StaffList staff;
    const PostResult r = Post("tstaffinfo/getStaffViewNoPage", "{}");
    if (!r.error.empty()) {
      staff.error = r.error;
      return staff;
    }
    OutLine("响应状态码: " + std::to_string(r.status));
    const Json doc = ParseAnswerObject(r.body);
    if (const Json* j = Member(doc, "list")) {
      try {
        model::detail::ReadValue(*j, staff.list, "list", "");
      } catch (const std::exception& e) {
        QLOG_FATAL("JSON 解析失败: ", e.what());
      }
    }
    return staff;
  });
}

PostResult ConferenceApi::UpdateStaffInfo(const model::T_Staff& para) {
  return Guard("UpdateStaffInfo", [&] { return PostPrinted("tstaffinfo/clearCardNum", ClearCardNumBody(para)); });
}

PostResult ConferenceApi::CheckinBatch(const std::string& perid) {
  return PostPrinted("congresscontrol/checkinBatch", UpdateBatchBody(perid));
}

PostResult ConferenceApi::CheckoutBatch(const std::string& perid) {
  return PostPrinted("congresscontrol/checkoutBatch", UpdateBatchBody(perid));
}

PostResult ConferenceApi::GetNowTime() { return PostPrinted("congresscontrol/getnowtime", "{}"); }

}  // namespace qiv::dal
