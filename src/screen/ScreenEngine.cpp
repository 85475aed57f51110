#include "screen/ScreenEngine.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Http.h"
#include "common/Log.h"
#include "common/Out.h"
#include "screen/BindingFields.h"
#include "screen/ScreenLookups.h"

namespace qiv::screen {

using localcache::AnyMap;

ScreenEngine::ScreenEngine(localcache::LocalCache& cache, ScreenPusher& pusher, std::filesystem::path workDir,
                           const Clock& clock, ScreenEngineOptions options)
    : cache_(cache), pusher_(pusher), workDir_(std::move(workDir)), clock_(clock), options_(options) {}

void ScreenEngine::OnChangeProcess() {
  try {
    std::lock_guard lock(cache_.mu);
    RunEvents(GetAllOrder(cache_, AnyMap{{"sfe_typename", cache_.CurrentScreenSessionStatus}}), RunKind::Change);
  } catch (const std::exception& e) {
    QLOG_PRINTLN("错误信息OnChangeProcess: ", e.what());
    QLOG_ERROR("错误信息OnChangeProcess:", e.what());
  }
}

AnyMap ScreenEngine::TacitScreen(const AnyMap& parametermap) {
  Guard("TacitScreen", [&] {
    AnyMap query = AnyMap::object();
    if (auto id = parametermap.find("id"); id != parametermap.end() && !id->is_null()) {
      if (!id->is_string()) throw std::invalid_argument(std::string("\"id\" is not text but ") + id->type_name());
      // Passed on as the query has it; the selection is by status alone.
      query["sfe_screenid"] = *id;
    }
    std::lock_guard lock(cache_.mu);
    query["sfe_typename"] = cache_.CurrentScreenSessionStatus;
    RunEvents(GetAllOrder(cache_, query), RunKind::Tacit);
  });
  return AnyMap::object();
}

void ScreenEngine::RunEvents(const std::vector<model::TScreenformevent>& events, RunKind kind) {
  RosterIndex roster(cache_, rosterLayout_);
  for (const auto& event : events) ProcessEvent(event, kind, roster);
}

void ScreenEngine::ProcessEvent(const model::TScreenformevent& event, RunKind kind, RosterIndex& roster) {
  if (event.Sfe_sf_id.empty()) return;
  auto screen = cache_.MIDScren.find(event.Sfe_screenid);
  if (screen == cache_.MIDScren.end() || screen->second.Scr_sortid != kBigScreenSortId) return;

  model::TScreenform form;
  AnyMap items = nullptr;
  AnyMap values = AnyMap::object();
  if (auto content = Getscreenform(cache_, AnyMap{{"id", event.Sfe_sf_id}}); content && content->hasEntries) {
    form = std::move(content->list);
    items = std::move(content->dbresult);
    if (event.Sfe_screenid != form.Sf_screenid) OutLine("--------");
    FieldRun run{cache_, kind, clock_, [this] { return GetNowTimeCPCS(); }, form, values, roster};
    FillScreenValues(run, items);
  }
  form.Sf_content.clear();
  AnyMap all = AnyMap::object();
  all["ScreenContent"] = model::StructToMap(form);
  all["ScreenFromContent"] = std::move(items);
  all["ScreenData"] = std::move(values);

  if (GetOneScreen(cache_, AnyMap{{"id", event.Sfe_screenid}}).Scr_sortid != kBigScreenSortId) return;
  pusher_.ServerSendHTMLScreenDataChange(all, LoadConfig(workDir_).CheckInDoor.DoorName);
  cache_.MScreenData[form.Sf_screenid] = std::move(all);
}

namespace {

[[noreturn]] void DecodeFailure(const std::string& why) { QLOG_FATAL("JSON 解析失败: ", why); }

// The "list" member of the server's answer as text; empty when absent or null.
std::string ServerTimeMember(const std::string& body) {
  model::Json answer;
  try {
    answer = model::Json::parse(body);
  } catch (const model::Json::parse_error& e) {
    DecodeFailure(e.what());
  }
  if (!answer.is_object() && !answer.is_null())
    DecodeFailure(std::string("cannot read ") + answer.type_name() + " as an object");
  if (answer.is_null() || !answer.contains("list") || answer["list"].is_null()) return {};
  const model::Json& list = answer["list"];
  if (!list.is_string()) DecodeFailure(std::string("cannot read ") + list.type_name() + " as text");
  return list.get<std::string>();
}

}  // namespace

Time ScreenEngine::GetNowTimeCPCS() {
  return Guard("GetNowTimeCPCS", [&] {
    const QIVConfig config = LoadConfig(workDir_);
    const std::string url = "http://" + config.SeverData.ServerIP + ":" + std::to_string(options_.serverTimePort) +
                            "/vhwcapi/v1/web/api/service/congresscontrol/getnowtime";
    const PostResult answer = SendPostRequest(url, std::string("{}"), "application/json");
    if (!answer.error.empty()) QLOG_FATAL("请求错误: ", answer.error);
    Out("响应状态码: " + std::to_string(answer.status) + "\n响应体: " + answer.body + "\n");
    return ServerTimeFromText(ServerTimeMember(answer.body));
  });
}

Time ServerTimeFromText(std::string_view text) {
  auto digits = [&](size_t pos, size_t n, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  CivilTime c;
  const bool shaped = text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                      text[16] == ':' && digits(0, 4, c.year) && digits(5, 2, c.month) && digits(8, 2, c.day) &&
                      digits(11, 2, c.hour) && digits(14, 2, c.minute) && digits(17, 2, c.second);
  const std::chrono::year_month_day date{std::chrono::year(c.year), std::chrono::month(static_cast<unsigned>(c.month)),
                                         std::chrono::day(static_cast<unsigned>(c.day))};
  if (!shaped || !date.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return Time();
  return Time::FromCivil(c, 0);
}

}  // namespace qiv::screen
