/*
 * Builds the widgets for each layout switch, feeds them the reported counts, photos and tables,
 * and turns button presses into operator calls. Counts and tables for a widget that is not there
 * are dropped, while the photo strip is kept up even without a report layout. ActionsFor supplies
 * the button handlers; loading the tree or the staff and starting a meeting go through calls_,
 * whose results come back to a callback here. Widgets that can be deleted behind this class's back
 * are held in QPointers and tested before use.
 */
#include "ui/GateWindows.h"

#include <QIcon>
#include <QTimer>

#include "common/Guard.h"
#include "ui/Dialogs.h"
#include "ui/Widgets.h"

namespace qiv::ui {
namespace {

constexpr QSize kNoticeSize{200, 100};
constexpr const char* kPhotoFolder = "./PersonImage";

}  // namespace

// The options parameter is moved from first, so main_ and photoSync_ must read options_, which is
// declared, and therefore initialised, before them.
GateWindows::GateWindows(core::OperatorActions& actions, WindowsOptions options)
    : actions_(actions),
      options_(std::move(options)),
      main_(options_.bigPara * options_.zoom, options_.exitSequence),
      photoSync_(options_.workDir) {
  const QString iconFile = QString::fromStdString((options_.workDir / "icon.ico").string());
  if (const QPixmap icon(iconFile); !icon.isNull()) main_.setWindowIcon(QIcon(icon));
}

// The two list windows go before the members do, because they were handed references to actions_
// and calls_. Either pointer may already be null, which delete accepts.
GateWindows::~GateWindows() {
  delete attendeeList_;
  delete cards_;
}

LayoutActions GateWindows::ActionsFor(QString syncDoneText, QSize noticeSize) {
  LayoutActions a;
  a.syncPhotos = [this, syncDoneText, noticeSize] { SyncPhotos(syncDoneText, noticeSize); };
  a.exit = [this] { Exit(); };
  a.openCards = [this] { OpenCardWindow(); };
  a.openAttendees = [this] { OpenAttendeeList(); };
  a.leaveMeeting = [this] { LeaveMeeting(); };
  a.testCard = [this] { actions_.TestCard(); };
  a.startMeeting = [this] { StartMeeting(); };
  a.nodeSelected = [this](const std::string& uid) { actions_.TreeNodeSelected(uid); };
  a.nodeUnselected = [this](const std::string& uid) { actions_.TreeNodeUnselected(uid); };
  return a;
}

// Without a report argument report_ becomes null at once. The QPointer alone would not do, as the
// old layout is only deleted later and counts could still be written to it until then.
void GateWindows::SetContent(QWidget* layout, double layoutScale, ReportLayout* report) {
  report_ = report;
  main_.SetContent(layout, layoutScale);
}

void GateWindows::ShowStartLayout() {
  if (options_.isServer) {
    SetLayout(3, {}, {});
  } else {
    // Going through SetLayout(0) instead would replace the layout's own title with the shorter one
    // set there.
    SetContent(new IdleLayout(Env(), ActionsFor("同步照片完成!", ScaledSize(kNoticeSize, Env().Scaled()))),
               Env().Scaled());
  }
}

void GateWindows::SetLayout(int index, const std::string& congress, const std::string& agenda) {
  const LayoutEnv env = Env();
  // With bigPara 1.5 and zoom 0.5 the factor is 0.75 for the idle and report layouts, but only 0.5
  // for the server layout. An index outside 0 to 3 leaves the current layout in place.
  const QSize notice = ScaledSize(kNoticeSize, env.Scaled());
  switch (index) {
    case 0:
    case 1: {
      auto* idle = new IdleLayout(env, ActionsFor("同步照片完成!", notice));
      idle->title->SetText(index == 0 ? QStringLiteral("报到门系统") : ToQString(congress));
      if (index == 1) idle->agenda->SetText(ToQString(agenda));
      SetContent(idle, env.Scaled());
      break;
    }
    case 2: {
      auto* report = new ReportLayout(env, ActionsFor("同步照片完成", notice), ToQString(congress), ToQString(agenda));
      SetContent(report, env.Scaled(), report);
      break;
    }
    case 3: {
      // The server window's sizes are not scaled by BigPara.
      auto* server = new ServerLayout(env, ActionsFor("同步照片完成!!", ScaledSize(kNoticeSize, env.zoom)));
      SetContent(server, env.zoom);
      LoadCongressTree(server);
      break;
    }
    default:
      break;
  }
}

// Looks the widget up by object name in the current layout; null before the first layout or when
// this layout has no such child.
QWidget* GateWindows::ContentWidget(const char* name) const {
  return main_.Content() ? main_.Content()->findChild<QWidget*>(name) : nullptr;
}

// The answer may arrive after another layout has replaced this one, so the callback holds a
// QPointer and drops the data once the layout is gone.
void GateWindows::LoadCongressTree(ServerLayout* layout) {
  calls_.Run(
      layout, nullptr, [this] { return actions_.CongressTree(); },
      [layout = QPointer<ServerLayout>(layout)](TreeData::Map data) {
        if (layout) layout->ShowTree(NewTreeWithDatas(std::move(data)));
      });
}

void GateWindows::ShowCounts(int64_t should, int64_t arrive, int64_t absent, int64_t local) {
  if (report_) {
    const std::array<int64_t, 4> counts{should, arrive, absent, local};
    for (size_t i = 0; i < counts.size(); ++i) report_->values[i]->SetText(QString::number(counts[i]));
  }
  ScheduleAttendeeRefresh();  // a check-in changed the roster
}

void GateWindows::ShowArriveCounts(int64_t arrive, int64_t absent) {
  if (!report_) return;
  report_->values[ReportLayout::Arrive]->SetText(QString::number(arrive));
  report_->values[ReportLayout::Absent]->SetText(QString::number(absent));
}

// Shifts the strip from the oldest end down, so that each entry is moved on before its slot is
// overwritten; the seventh photo falls out.
void GateWindows::UpdateCurrentImg(const std::string& image) {
  for (size_t i = photoPaths_.size() - 1; i > 0; --i) {
    photoPaths_[i] = std::move(photoPaths_[i - 1]);
    photos_[i] = std::move(photos_[i - 1]);
  }
  // Only the file name is kept: "a/b/7.jpg" becomes "./PersonImage/7.jpg" under workDir. A text
  // without a slash gives an empty path and a blank picture, but still shifts the strip.
  const size_t slash = image.rfind('/');
  photoPaths_[0] = slash == std::string::npos ? std::string() : kPhotoFolder + image.substr(slash);
  photos_[0] = photoPaths_[0].empty() ? QPixmap()
                                      : QPixmap(QString::fromStdString((options_.workDir / photoPaths_[0]).string()));
  if (!report_) return;
  // All seven labels are set each time, so a report layout opened in the meantime catches up with
  // the whole strip.
  for (size_t i = photos_.size(); i-- > 0;) report_->photos[i]->setPixmap(photos_[i]);
}

void GateWindows::InitImagePath() {
  photoPaths_.fill({});
  photos_.fill({});
}

void GateWindows::RefreshAttendeeList() {
  if (attendeeList_) attendeeList_->Refresh();
}

// Merges bursts: further calls before the zero timer fires find the flag set and return, so
// several check-ins handled in one go cost a single refresh. The flag is cleared before refreshing
// so that later changes can schedule again.
void GateWindows::ScheduleAttendeeRefresh() {
  if (!attendeeList_ || attendeeRefreshPending_) return;
  attendeeRefreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    attendeeRefreshPending_ = false;
    RefreshAttendeeList();
  });
}

void GateWindows::ShowCardTable(std::vector<CardTableRow> rows, int64_t selectedRow, int64_t selectedColumn) {
  if (cards_) cards_->ShowTable(std::move(rows), selectedRow, selectedColumn);
}

void GateWindows::ShowError(const std::string& text) {
  // lastList_ turns null when that window is deleted, and the dialog then falls back to the main
  // window.
  ShowErrorDialog(lastList_ ? lastList_.data() : &main_, ToQString(text));
}

void GateWindows::ShowOffline(bool offline) {
  main_.setWindowTitle(offline ? MainWindow::kOfflineTitle : MainWindow::kTitle);
}

void GateWindows::OpenAttendeeList() {
  Guard("AgendaPersonWindowControl", [&] {
    // A closed window is on its way out (deleted on close): a new one takes its place.
    if (!attendeeList_ || !attendeeList_->isVisible()) {
      attendeeList_ =
          new AttendeeListWindow(Env().Scaled(), actions_, calls_, [this](const std::string& e) { ShowError(e); });
    } else {
      attendeeList_->Refresh();
    }
    lastList_ = attendeeList_.data();
    attendeeList_->show();
    attendeeList_->raise();
  });
}

void GateWindows::OpenCardWindow() {
  Guard("SetCardWindowControl", [&] {
    if (!cards_ || !cards_->isVisible()) cards_ = new CardWindow(Env().Scaled(), actions_);
    lastList_ = cards_.data();
    cards_->show();
    cards_->raise();
    // Runs at every press, also when the window was already open. LoadStaff reports failure
    // through the returned text; empty means success.
    calls_.Run(
        cards_, nullptr, [this] { return actions_.LoadStaff(); },
        [this](const std::string& error) {
          if (!error.empty()) ShowError(error);
        });
  });
}

// A press during a run has no effect, since Start then refuses and discards this callback.
// Outcomes other than Done and Failed end without a message.
void GateWindows::SyncPhotos(const QString& doneText, QSize noticeSize) {
  photoSync_.Start(&main_, [this, doneText, noticeSize](const core::PhotoSyncResult& result) {
    using Outcome = core::PhotoSyncResult::Outcome;
    if (result.outcome == Outcome::Done) ShowNotice(QStringLiteral("提示"), doneText, noticeSize);
    if (result.outcome == Outcome::Failed) ShowErrorDialog(&main_, ToQString(result.error));
  });
}

void GateWindows::StartMeeting() {
  using Start = core::OperatorActions::MeetingStart;
  switch (actions_.MeetingToStart()) {
    case Start::NoAgendaSelected:
      ShowNotice(QStringLiteral("警告"), QStringLiteral("请选择一个日程!"), ScaledSize(kNoticeSize, options_.zoom));
      break;
    case Start::Start:
      // The agenda is read here, when the closure is built, so a later change of selection cannot
      // alter which meeting the call starts.
      calls_.Run(
          &main_, ContentWidget("startMeeting"),
          [this, agenda = actions_.CurrentSelectAgendaID()] { actions_.StartMeeting(agenda); }, [] {});
      break;
    case Start::Ignored:
      break;
  }
}

// On the server this is a call that leaves the window open; on a gate it closes the window and
// ends the station.
void GateWindows::LeaveMeeting() {
  if (options_.isServer) {
    calls_.Run(&main_, ContentWidget("leaveMeeting"), [this] { actions_.LeaveMeeting(); }, [] {});
    return;
  }
  main_.CloseByStation();
  if (options_.exitSequence) options_.exitSequence();
}

// CloseByStation rather than a plain close, which would make closeEvent run the exit sequence a
// second time. It is reached only if the sequence returns.
void GateWindows::Exit() {
  if (options_.exitSequence) options_.exitSequence();
  main_.CloseByStation();
}

}  // namespace qiv::ui
