#include "MariaDb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qiv::test {
namespace {

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command with its standard output going to out and its errors
// to log. Throws with the log's content on failure.
void Run(const std::string& command, const std::filesystem::path& log, const std::filesystem::path& out) {
  if (std::system((command + " >" + Quoted(out) + " 2>>" + Quoted(log)).c_str()) != 0)
    throw std::runtime_error("command failed: " + command + "\n" + ReadFile(log));
}

void Run(const std::string& command, const std::filesystem::path& log) { Run(command, log, log.string() + ".out"); }

// A CA (key + self-signed certificate) named name.
void MakeCa(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& log) {
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + "' -keyout " +
          Quoted(dir / (name + "-key.pem")) + " -out " + Quoted(dir / (name + ".pem")),
      log);
}

// The server certificate, for address, 127.0.0.1 and localhost, signed by the CA "ca".
void MakeServerCert(const TempDir& temp, const std::string& address, const std::filesystem::path& log) {
  const auto& dir = temp.path();
  temp.Write("san.ext", "subjectAltName=IP:" + address + ",IP:127.0.0.1,DNS:localhost\n");
  Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + address + "' -keyout " + Quoted(dir / "server-key.pem") +
          " -out " + Quoted(dir / "server.csr"),
      log);
  Run("openssl x509 -req -days 2 -in " + Quoted(dir / "server.csr") + " -CA " + Quoted(dir / "ca.pem") + " -CAkey " +
          Quoted(dir / "ca-key.pem") + " -CAcreateserial -extfile " + Quoted(dir / "san.ext") + " -out " +
          Quoted(dir / "server.pem"),
      log);
}

std::string SqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

MariaDb::MariaDb(MariaDbOptions options) : options_(std::move(options)), dir_(temp_.path()), port_(options_.port) {
  const auto log = dir_ / "setup.log";
  MakeCa(dir_, "ca", log);
  MakeCa(dir_, "other-ca", log);
  MakeServerCert(temp_, options_.bindAddress, log);
  // Temporary tables of a server of its own: servers bootstrapped at the
  // same time in the shared /tmp can pick the same temporary file names.
  std::filesystem::create_directories(dir_ / "tmp");
  Run("mariadb-install-db --no-defaults --user=root --auth-root-authentication-method=socket --skip-test-db "
      "--datadir=" + Quoted(dir_ / "data") + " --tmpdir=" + Quoted(dir_ / "tmp"),
      log);
  Start();
  Execute("CREATE USER " + SqlText(kUser) + "@'%' IDENTIFIED BY " + SqlText(kPassword) + "; GRANT ALL ON dbcongress.* TO " +
          SqlText(kUser) + "@'%';");
}

MariaDb::~MariaDb() { Stop(); }

void MariaDb::Start() {
  constexpr int kAttempts = 8;
  const bool ours = options_.port == 0 && !started_;  // a restart keeps its port
  for (int attempt = 1;; ++attempt) {
    if (ours) port_ = options_.pickPort();
    std::filesystem::remove(dir_ / "error.log");
    try {
      Launch();
      started_ = true;
      return;
    } catch (const std::runtime_error&) {
      const bool clash = std::filesystem::exists(dir_ / "error.log") &&
                         ReadFile(dir_ / "error.log").find("Address already in use") != std::string::npos;
      if (!clash || attempt == kAttempts) throw;
      if (!ours) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
}

void MariaDb::Launch() {
  std::vector<std::string> args = options_.commandPrefix;
  args.insert(args.end(), {
      "/usr/sbin/mariadbd", "--no-defaults", "--user=root", "--datadir=" + (dir_ / "data").string(),
      "--socket=" + (dir_ / "sock").string(), "--tmpdir=" + (dir_ / "tmp").string(), "--pid-file=" + (dir_ / "mariadbd.pid").string(),
      "--port=" + std::to_string(port_), "--bind-address=" + options_.bindAddress, "--skip-networking=0",
      "--log-error=" + (dir_ / "error.log").string(), "--ssl-ca=" + CaFile().string(),
      "--ssl-cert=" + (dir_ / "server.pem").string(), "--ssl-key=" + (dir_ / "server-key.pem").string(),
      "--require-secure-transport=ON", "--innodb-buffer-pool-size=16M", "--skip-log-bin"});
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // no server outlives a test process killed at its time limit
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string ping = "mariadb-admin --no-defaults --socket=" + Quoted(dir_ / "sock") + " -uroot ping >/dev/null 2>&1";
  while (std::system(ping.c_str()) != 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mariadbd ended at start:\n" + ReadFile(dir_ / "error.log"));
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mariadbd did not start in 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void MariaDb::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // a paused server must be able to end
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

// Whether every thread of the process has stopped: kill() returns before a
// thread that is running or about to run has taken the stop, and such a
// thread could still answer a statement.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = ReadFile(task.path() / "stat");
    const size_t end = stat.rfind(')');  // the state follows the command name
    if (end == std::string::npos || end + 2 >= stat.size()) return false;
    const char state = stat[end + 2];
    if (state != 'T' && state != 't') return false;
  }
  return !ec;
}

}  // namespace

void MariaDb::Pause() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!AllThreadsStopped(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mariadbd did not stop in 5 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void MariaDb::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string MariaDb::Client() const {
  return "mariadb --no-defaults --batch --skip-column-names --socket=" + Quoted(dir_ / "sock") + " -uroot";
}

void MariaDb::ExecuteFile(const std::filesystem::path& file) const {
  Run(Client() + " < " + Quoted(file), dir_ / "sql.log");
}

void MariaDb::Execute(const std::string& sql) const { (void)Query(sql); }

std::string MariaDb::Query(const std::string& sql) const {
  const auto out = dir_ / "query.out";
  Run(Client() + " < " + Quoted(temp_.Write("query.sql", sql)), dir_ / "sql.log", out);
  return ReadFile(out);
}

}  // namespace qiv::test
