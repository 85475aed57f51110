#include "dal/ConferenceApi.h"

#include <stdexcept>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Out.h"
#include "dal/AgendaPersonElement.h"
#include "model/RecordJson.h"

namespace qiv::dal {

using model::Json;
using model::OJson;

namespace {

// The server's answer as a JSON object (null reads as an empty one); anything else is fatal.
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
  if (doc.is_null()) return Json::object();
  if (!doc.is_object()) QLOG_FATAL("JSON 解析失败: json: cannot unmarshal ", doc.type_name(), " into map");
  return doc;
}

[[noreturn]] void FatalUnreadable(const std::exception& e) { QLOG_FATAL("JSON反序列化失败:", e.what()); }

const Json* Member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Reads a present, non-null member into an existing record (absent: unchanged).
template <class R>
void MergeRecord(const Json& datarecord, const char* key, R& rec) {
  const Json* j = Member(datarecord, key);
  if (j == nullptr) return;
  try {
    R copy = rec;
    model::ReadJson(*j, copy);
    rec = std::move(copy);
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
}

// A present object adds to / replaces entries of map; absent or null empties it.
template <class R>
void MergeMap(const Json& datarecord, const char* key, std::map<std::string, R>& map) {
  const Json* j = Member(datarecord, key);
  if (j == nullptr) {
    map.clear();
    return;
  }
  try {
    if (!j->is_object()) throw model::JsonReadError(std::string("json: cannot unmarshal ") + j->type_name() +
                                                    " into map of " + model::RecordInfo<R>::kName);
    for (const auto& [k, v] : j->items()) {
      R rec{};
      model::detail::ReadValue(v, rec, model::RecordInfo<R>::kName, k);
      map[k] = std::move(rec);
    }
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
}

// A present array replaces the list; absent or null empties it.
template <class R>
void ReadList(const Json& datarecord, const char* key, std::vector<R>& list) {
  const Json* j = Member(datarecord, key);
  if (j == nullptr) {
    list.clear();
    return;
  }
  try {
    std::vector<R> read;
    model::detail::ReadValue(*j, read, key, "");
    list = std::move(read);
  } catch (const std::exception& e) {
    FatalUnreadable(e);
  }
}

bool IsPasswordKey(const std::string& key) { return model::LowerKey(key) == "st_pwd"; }

// The roster dump for standard output, with staff passwords masked.
Json RedactPasswords(Json j) {
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) v = IsPasswordKey(k) ? Json("******") : RedactPasswords(std::move(v));
  } else if (j.is_array()) {
    for (auto& e : j) e = RedactPasswords(std::move(e));
  }
  return j;
}

}  // namespace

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
  PostResult r = SendPostRequest(url, body, "application/json");
  if (!r.error.empty()) QLOG_FATAL("请求错误: ", r.error);
  return r;
}

PostResult ConferenceApi::PostPrinted(const std::string& path, const std::string& body) {
  PostResult r = Post(path, body);
  Out("响应状态码: " + std::to_string(r.status) + "\n响应体: " + r.body + "\n");
  return r;
}

void ConferenceApi::GetAgenda(const std::string& /*AgID*/) {
  Guard("GetAgenda", [&] {
    const PostResult r = Post("congresscontrol/getpersonforcheckdoor", "{}");
    OutLine("响应状态码: " + std::to_string(r.status));
    const Json doc = ParseAnswerObject(r.body);
    const auto dr = doc.find("datarecord");
    if (dr == doc.end() || !dr->is_object()) QLOG_FATAL("datarecord 类型断言失败");
    const Json& datarecord = *dr;

    {
      std::lock_guard lock(cache_.mu);
      MergeRecord(datarecord, "currentAgenda", cache_.CurrentAgenda);
      MergeRecord(datarecord, "currentCongress", cache_.CurrentCongress);
    }

    const Json* raw = Member(datarecord, "agendaperson");
    const Json people = raw != nullptr && raw->is_array() ? *raw : Json::array();
    Println("rawSlice", RedactPasswords(people).dump());
    std::vector<model::T_AgendaPerson> roster;
    roster.reserve(people.size());
    for (const Json& element : people) roster.push_back(ReadAgendaPerson(element));

    {
      std::lock_guard lock(cache_.mu);
      if (const Json* status = Member(datarecord, "currentstatus")) {
        if (!status->is_number_integer())
          FatalUnreadable(model::JsonReadError(std::string("json: cannot unmarshal ") + status->type_name() +
                                               " into SessionStatus"));
        cache_.CurrentScreenSessionStatus = status->get<localcache::SessionStatus>();
      }
      Println(cache_.CurrentScreenSessionStatus);

      MergeMap(datarecord, "MDDictionary", cache_.MDDictionary);
      MergeMap(datarecord, "MStIDStaffInfo", cache_.MStIDStaffInfo);
      MergeMap(datarecord, "MNations", cache_.MNations);
      MergeMap(datarecord, "MGroups", cache_.MGroups);
      MergeMap(datarecord, "MIDStaffCategory", cache_.MIDStaffCategory);
      MergeMap(datarecord, "AllSysSet", cache_.AllSysSet);

      ReadList(datarecord, "SysSets", cache_.SysSets);
      ReadList(datarecord, "AllScren", cache_.AllScren);
      for (const auto& screen : cache_.AllScren) cache_.MIDScren[screen.Id] = screen;
      ReadList(datarecord, "AllScrenForm", cache_.AllScrenForm);
      ReadList(datarecord, "AllScreenFormEvent", cache_.AllScreenFormEvent);

      cache_.ReplaceRoster(std::move(roster));
    }
    view_.RefreshAttendeeList();
  });
}

std::vector<model::T_Staff> ConferenceApi::GetAllStaffInfoAllCPCS() {
  return Guard("GetAllStaffInfoAllCPCS", [&] {
    const PostResult r = Post("tstaffinfo/getStaffViewNoPage", "{}");
    OutLine("响应状态码: " + std::to_string(r.status));
    const Json doc = ParseAnswerObject(r.body);
    std::vector<model::T_Staff> list;
    if (const Json* j = Member(doc, "list")) {
      try {
        model::detail::ReadValue(*j, list, "list", "");
      } catch (const std::exception& e) {
        QLOG_FATAL("JSON 解析失败: ", e.what());
      }
    }
    return list;
  });
}

bool ConferenceApi::UpdateStaffInfo(const model::T_Staff& para) {
  return Guard("UpdateStaffInfo", [&] {
    PostPrinted("tstaffinfo/clearCardNum", ClearCardNumBody(para));
    return true;
  });
}

PostResult ConferenceApi::CheckinBatch(const std::string& perid) {
  return PostPrinted("congresscontrol/checkinBatch", UpdateBatchBody(perid));
}

PostResult ConferenceApi::CheckoutBatch(const std::string& perid) {
  return PostPrinted("congresscontrol/checkoutBatch", UpdateBatchBody(perid));
}

PostResult ConferenceApi::GetNowTime() { return PostPrinted("congresscontrol/getnowtime", "{}"); }

}  // namespace qiv::dal
