/*
 * Gives the UI tests a Qt application, a conference server in a child process and a gate station
 * with its windows, plus helpers that press buttons and look up what is shown. A Gate built with a
 * ConferenceServer takes over its ports, so the two talk over loopback. Everything in the windows
 * moves through Qt's event loop, so the helpers run that loop before a test looks at the result.
 * The events list of a Gate collects the window's closing and the exit callback in the order they
 * happen.
 */
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "common/Http.h"
#include "dal/AgendaPersonElement.h"

namespace qiv::test {
namespace {

std::string Program(const std::string& relative) { return (BinaryDir() / relative).string(); }

// The Qt application of the test process, on the offscreen platform unless
// the environment names another.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The platform is chosen while QApplication is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QFont font("Noto Sans CJK SC");
    QApplication::setFont(font);
    // Tests close the last window and carry on; by default Qt would then ask the application to
    // quit.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps using argc and argv after its constructor, so they are members declared
  // before app_ and outlive it. Qt wants writable text, hence the array: eight letters and the
  // terminating zero make nine.
  int argc_ = 1;
  char name_[9] = "ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, so it is in place before the tests run. Google Test
// owns the object and deletes it.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Records the main window's closing (it hides once the close is accepted).
class CloseRecorder : public QObject {
 public:
  CloseRecorder(QObject* parent, std::vector<std::string>& events) : QObject(parent), events_(events) {}
  // Returning false lets the event go on to the window; the filter just watches.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide) events_.push_back("closed");
    return false;
  }

 private:
  std::vector<std::string>& events_;
};

// A small solid picture, so a test can tell which file an image shows by its size.
void WriteImage(const std::filesystem::path& file, int size, Qt::GlobalColor color) {
  std::filesystem::create_directories(file.parent_path());
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(color);
  // A fatal check leaves only this function: the caller goes on with the failure recorded.
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

int DistinctPort(int other) {
  for (;;)
    if (const int p = FreeTcpPort(); p != other) return p;
}

}  // namespace

// Members are initialised in the order of their declaration, so httpPort_ has to be declared
// before gatePort_, which is chosen to differ from it.
ConferenceServer::ConferenceServer() : httpPort_(FreeTcpPort()), gatePort_(DistinctPort(httpPort_)) {
  // The demo meeting without its screen forms: screen runs are not what these tests look at.
  for (const auto& e : std::filesystem::directory_iterator(SourceDir() / "demo/conference"))
    if (!e.path().filename().string().starts_with("screen"))
      std::filesystem::create_symlink(e.path(), data_ / e.path().filename().string());
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      Program("tools/conference-server/qiv-conference-server"), "--data", data_.path().string(), "--bind",
      "127.0.0.1", "--http-port", std::to_string(httpPort_), "--gate-port", std::to_string(gatePort_)});
  if (!process_->WaitForOutput("qiv-conference-server: HTTP on", kStartLimit))
    throw std::runtime_error("the conference server did not start: " + process_->Errors());
}

model::Json ConferenceServer::Command(const std::string& command) const {
  const PostResult r = SendPostRequest("http://127.0.0.1:" + std::to_string(httpPort_) + "/admin/command", command,
                                       "application/json");
  EXPECT_EQ(r.error, "") << command;
  // With exceptions switched off, text that is not JSON gives a discarded value. That is no
  // object, so the caller gets an empty object to look into.
  model::Json answer = model::Json::parse(r.body, nullptr, false);
  return answer.is_object() ? answer : model::Json::object();
}

// Unlike Command, it records no test failure when the request fails; the caller sees an empty
// object.
model::Json ConferenceServer::Api(const std::string& path) const {
  const PostResult r = SendPostRequest(
      "http://127.0.0.1:" + std::to_string(httpPort_) + "/vhwcapi/v1/web/api/service/" + path, "{}",
      "application/json");
  model::Json answer = model::Json::parse(r.body, nullptr, false);
  return answer.is_object() ? answer : model::Json::object();
}

int64_t ConferenceServer::CheckState(const std::string& apId) const {
  const model::Json answer = Api("congresscontrol/getpersonforcheckdoor");
  for (const auto& element : answer["datarecord"]["agendaperson"]) {
    const model::T_AgendaPerson p = dal::ReadAgendaPerson(element);
    if (p.AP_ID == apId) return p.AP_CheckState;
  }
  // No attendee has this id; -1 stays apart from 0 for checked out and 1 for checked in.
  return -1;
}

std::string ConferenceServer::CardNumber(const std::string& staffId) const {
  const model::Json answer = Api("tstaffinfo/getStaffViewNoPage");
  for (const auto& staff : answer["list"])
    if (staff.value("ID", "") == staffId) return staff.value("St_ViceCardNum", "");
  // Keeps an unknown id apart from a person without a card number, who gives an empty string, and
  // names the id in a failed comparison.
  return "<unknown staff " + staffId + ">";
}

Gate::Gate(const GateConfig& c, const ConferenceServer* conference) {
  const std::string ini =
      "[Kingbase]\nIP = 127.0.0.1\nName = dbcongress\n" + c.extra +
      "\n[CheckInDoor]\nPortName = " + c.portName +
      "\nDoorName = door-ui\nBaudRate = 9600\nFtpServerIP = 127.0.0.1\nFtpServerPort = " + c.ftpPort +
      "\nFtpUsername = " + c.ftpUser + "\nFTPtpPassword = guest\nFtpPath = " + c.ftpPath +
      "\nFtplocalDir = ./PersonImage\nIconType = " + c.iconType + "\nBigPara = " + std::to_string(c.bigPara) +
      "\n\n[SeverData]\nServerIP = 127.0.0.1\nBackUpServerIP = \n\n[Other]\nISServer = " +
      (c.isServer ? "true" : "false") + "\n";
  // The folder gets its content before core::Station receives it as workDir, so what the station
  // looks for there is already in place.
  dir_.Write("Config.ini", ini);
  WriteImage(dir_ / "images/guohui.png", 40, Qt::red);
  WriteImage(dir_ / "images/huibiao.png", 60, Qt::blue);
  if (!c.caFile.empty()) std::filesystem::copy_file(c.caFile, dir_ / "mysql-ca.pem");

  core::StationOptions options;
  options.workDir = dir_.path();
  if (conference) {
    options.apiPort = conference->HttpPort();
    options.gatePorts.MessagePort = static_cast<uint16_t>(conference->GatePort());
  } else {
    options.apiPort = FreeTcpPort();  // nothing answers there
  }
  // A port given in the configuration wins over both choices above, with or without a conference
  // server; 0 means none was given.
  if (c.apiPort != 0) options.apiPort = c.apiPort;
  options.gatePorts.ServerPort = options.gatePorts.ListenPort = static_cast<uint16_t>(FreeTcpPort());
  options.gatePorts.ClientPort = options.gatePorts.AnnouncePort = static_cast<uint16_t>(FreeUdpPort());
  options.gatePorts.AnnounceSourcePort = static_cast<uint16_t>(FreeUdpPort());
  options.gatePorts.AnnounceAddress = "127.0.0.1";
  // Without a given port the station gets a reserved free one, so it cannot reach a database that
  // happens to run on this machine.
  options.databasePort = c.databasePort != 0 ? c.databasePort : FreeTcpPort();
  options.localIp = "127.0.0.1";
  station_ = std::make_unique<core::Station>(options, view_, screens_);
  actions_ = std::make_unique<core::OperatorActions>(*station_);
  windows_ = std::make_unique<ui::GateWindows>(
      *actions_, ui::WindowsOptions{dir_.path(), c.bigPara, c.isServer, c.zoom, [this] { events.push_back("exit"); }});
  // The station needs view_ before any window exists, and the windows need the actions built on
  // the station, so this link can only be made last.
  view_.SetWindows(windows_.get());
  // The main window is the recorder's QObject parent and deletes it.
  Main().installEventFilter(new CloseRecorder(&Main(), events));
  windows_->ShowStartLayout();
  Main().show();
  Settle();
}

// Takes things down against the order of construction. view_ lets go of the windows first, so it
// no longer points at them once they are destroyed; the actions go before the station they refer
// to.
Gate::~Gate() {
  CloseDialogs();
  view_.SetWindows(nullptr);
  windows_.reset();
  actions_.reset();
  station_.reset();
}

// Events are processed during the wait, so timers and queued results can still make the condition
// true.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(cond, static_cast<int>(limit.count()));
}

void Settle() {
  // Handling one event can post another or schedule a deletion, so one round may not be enough.
  // processEvents leaves deferred deletions alone here, hence the explicit call that delivers
  // them.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void Click(const QWidget* root, const char* name) {
  auto* button = Find<QAbstractButton>(root, name);
  ASSERT_NE(button, nullptr) << "no button " << name;
  // The click may destroy the button, for instance by closing its dialog. The QPointer then turns
  // null, and the wait below takes that as finished.
  QPointer<QAbstractButton> pressed(button);
  QTest::mouseClick(button, Qt::LeftButton);
  Settle();
  // A button whose call goes to the network is disabled until its result is shown.
  ASSERT_TRUE(WaitFor([&] { return !pressed || pressed->isEnabled(); })) << name << " stays busy";
}

// Skips hidden windows and takes an empty title as a match for any. With several matches the last
// one in Qt's list is returned, with none a null pointer.
QWidget* TopLevel(const char* objectName, const QString& title) {
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == objectName && (title.isEmpty() || w->windowTitle() == title)) found = w;
  return found;
}

QString ErrorDialogText() {
  const auto* box = qobject_cast<QMessageBox*>(TopLevel("errorDialog"));
  return box ? box->text() : QString();
}

void CloseDialogs() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == "errorDialog" || w->objectName() == "notice") w->close();
  // A dialog set to delete itself on closing is gone only after its deferred deletion has been
  // delivered, which Settle does.
  Settle();
}

std::filesystem::path Screenshot(QWidget* widget, const std::string& name) {
  const std::filesystem::path dir = BinaryDir() / "test-output" / "ui";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / (name + ".png");
  // grab renders the widget itself and not the screen, so this also works on the offscreen
  // platform. A picture of the same name is overwritten.
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(file.string()))) << file;
  return file;
}

}  // namespace qiv::test
