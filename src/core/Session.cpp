#include "core/Session.h"

#include "common/Guard.h"
#include "common/Out.h"
#include "common/Strings.h"

namespace qiv::core {
namespace {

template <class F, class... Args>
void Call(const F& hook, Args&&... args) {
  // An unset hook is skipped, so the station may leave some of them empty.
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

Session::Session(localcache::LocalCache& cache, StationView& view, QIVConfig startup, SessionHooks hooks)
    : cache_(cache), view_(view), startup_(std::move(startup)), hooks_(std::move(hooks)) {}

int64_t Session::CrrentCongressStatus() const {
  const auto held = cache_.Lock();
  return status_;
}

int64_t Session::Layout() const { return layout_.load(); }

void Session::SetCrrentCongressStatus(int64_t status) {
  const auto held = cache_.Lock();
  status_ = status;
}

void Session::CongressStart(bool IsStart, const std::string& AgID, const std::string& ServerIP) {
  Guard("CongressStart", [&] {
    if (!IsStart) return CongressStop();
    {
      const auto held = cache_.Lock();
      if (status_ != 0) return;  // a start while started
      status_ = 1;
    }
    // The agenda load and the gate link's connections run without the state lock.
    const std::vector<std::string> parts = Split(AgID, '|');
    const bool withServers = parts.size() >= 2;
    if (withServers) Call(hooks_.GetAgenda, parts[0]);
    SetCongressStatus(1);
    if (withServers) {
      Call(hooks_.StartTCP, 2);
    } else if (ServerIP != startup_.SeverData.ServerIP && ServerIP == startup_.SeverData.BackUpServerIP) {
      Call(hooks_.StartTCP, 1);
    }
    Call(hooks_.SendToServerGetCongressStatus);
  });
}

// A stop while idle does nothing.
void Session::CongressStop() {
  {
    const auto held = cache_.Lock();
    if (status_ == 0) return;
    status_ = 0;
  }
  Call(hooks_.SetSCongressStatus, 0);
  auto state = cache_.Lock();
  ShowCongressStatus(state, 0);
  DisposeContent(state);
}

void Session::CheckInStart() {
  Guard("CheckInStart", [&] {
    bool started = false;
    {
      const auto held = cache_.Lock();
      started = status_ == 1;
      if (started) status_ = 2;
    }
    if (started) SetCongressStatus(2);
    view_.RefreshMainView();
  });
}

void Session::CheckInPause() {
  Guard("CheckInPause", [&] {
    view_.RefreshMainView();
    // The status stays as it is; only the list of arrived ids is emptied, under a lock held for
    // this statement.
    cache_.Lock()->CArrivePersonsID.clear();
  });
}

void Session::DisposeContent() {
  auto state = cache_.Lock();
  DisposeContent(state);
}

void Session::DisposeContent(localcache::LocalCache::Locked& state) {
  Guard("DisposeContent", [&] {
    state.DisposeContent();
    Call(hooks_.ClearPendingToServer);
  });
}

void Session::SetCongressStatus(int64_t Index) {
  Guard("SetCongressStatus", [&] {
    Call(hooks_.SetSCongressStatus, Index);
    auto state = cache_.Lock();
    ShowCongressStatus(state, Index);
  });
}

void Session::ShowCongressStatus(localcache::LocalCache::Locked& state, int64_t Index) {
  Guard("SetCongressStatus", [&] {
    if (Index >= 0 && Index <= 3) layout_ = Index;
    const std::string congress = state->CurrentCongress.Co_Name;
    const std::string agenda = state->CurrentAgenda.Ag_Name;
    switch (Index) {
      case 0:
      case 1:
      case 3:
        view_.SetLayout(static_cast<int>(Index), congress, agenda);
        break;
      case 2:
        view_.SetLayout(2, congress, agenda);
        view_.RefreshMainView();
        state->UpdateStatisticsNumShow(view_);
        break;
      default:
        break;
    }
  });
}

void Session::RefreshLayoutNames() {
  Guard("RefreshLayoutNames", [&] {
    int64_t layout = -1;
    std::string congress, agenda;
    {
      const auto state = cache_.Lock();
      layout = layout_;
      congress = state->CurrentCongress.Co_Name;
      agenda = state->CurrentAgenda.Ag_Name;
    }
    // Before a first layout the value is -1 and nothing is shown.
    if (layout >= 0) view_.SetLayout(static_cast<int>(layout), congress, agenda);
  });
}

void Session::OpenDevice() {
  Guard("OpenDevice", [&] {
    OutLine("entering 启动报到门设备");
    Call(hooks_.OpenDoor);
  });
}

void Session::CloseDevice() {
  Guard("CloseDevice", [&] { Call(hooks_.CloseDoor); });
}

}  // namespace qiv::core
