/*
 * Polls the health page of each gate seen in the current meeting and keeps the latest answers for
 * a combined report. On each round of the timer, GatesToPoll updates the list of hosts and Poll
 * queries them all at once, then stores the results; Overview joins them with this station's own
 * report. The gate list is shared between the polling and the reporting side under gatesMu_, which
 * is not held during network traffic.
 */
#include "core/HallWatch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/Guard.h"
#include "core/StationHealth.h"

namespace qiv::core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Json = nlohmann::ordered_json;

// One /healthz request to one gate; the whole exchange lives within the deadline.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(asio::io_context& io, std::string host, int port) : stream_(io), host_(std::move(host)), port_(port) {}

  void Run(std::chrono::milliseconds limit) {
    beast::error_code ec;
    // Only a literal IP address is accepted, with no name lookup. Other text starts no request, so
    // the gate counts as not answering.
    const auto address = asio::ip::make_address(host_, ec);
    if (ec) return;
    req_ = {http::verb::get, "/healthz", 11};
    req_.set(http::field::host, host_);
    req_.set(http::field::connection, "close");
    parser_.body_limit(HallWatch::kMaxAnswerBytes);
    stream_.expires_after(limit);  // connect, request and answer together
    stream_.async_connect({address, static_cast<unsigned short>(port_)},
                          [self = shared_from_this()](beast::error_code e) {
                            if (!e) self->Write();
                          });
  }

  const std::string& Host() const { return host_; }
  const std::optional<Json>& Answer() const { return answer_; }

 private:
  void Write() {
    // Each handler holds a shared pointer to the probe, which keeps its stream and buffers alive
    // until the last step has ended.
    http::async_write(stream_, req_, [self = shared_from_this()](beast::error_code e, size_t) {
      if (!e) self->Read();
    });
  }
  void Read() {
    http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](beast::error_code e, size_t) {
      if (e) return;
      // With exceptions turned off, malformed text gives a discarded value, which is not an object
      // and so leaves the answer empty. The HTTP status is not looked at: an error reply with a
      // JSON object counts as an answer.
      Json body = Json::parse(self->parser_.get().body(), nullptr, false);
      if (body.is_object()) self->answer_ = std::move(body);
      beast::error_code ignored;
      self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }

  beast::tcp_stream stream_;
  const std::string host_;
  const int port_;
  http::request<http::empty_body> req_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  std::optional<Json> answer_;
};

}  // namespace

HallWatch::HallWatch(StationHealth& self, std::function<std::vector<std::string>()> connectedHosts, int port)
    : self_(self),
      connectedHosts_(std::move(connectedHosts)),
      port_(port),
      poller_(kPollEvery, [this](uint64_t) { Guard("HallWatch", [&] { Poll(GatesToPoll()); }); }) {}

HallWatch::~HallWatch() { Stop(); }

void HallWatch::Start() { poller_.Arm(); }
void HallWatch::Stop() { poller_.Stop(); }

// The gates of this meeting: every host connected now joins the list (a new
// meeting starts it afresh) and stays on it when it goes away.
std::vector<std::string> HallWatch::GatesToPoll() {
  // The report and the connected hosts are fetched before gatesMu_ is taken, so neither call runs
  // under it.
  const std::string meeting = self_.Report().agendaId;
  const std::vector<std::string> connected = connectedHosts_();
  std::lock_guard lock(gatesMu_);
  // An empty id keeps the list: going from A to empty and back to A loses no gate, while going
  // from A to B starts afresh.
  if (meeting != meeting_ && !meeting.empty()) {
    gates_.clear();
    meeting_ = meeting;
  }
  for (const std::string& host : connected) {
    const bool known = std::any_of(gates_.begin(), gates_.end(), [&](const Gate& g) { return g.host == host; });
    if (!known && gates_.size() < kMaxGates) gates_.push_back({.host = host, .health = nullptr});
  }
  std::vector<std::string> hosts;
  for (const Gate& g : gates_) hosts.push_back(g.host);
  return hosts;
}

// The probes share one io_context on this thread, so a round with many silent gates takes about
// one kAnswerLimit, not one for each gate.
void HallWatch::Poll(const std::vector<std::string>& hosts) {
  asio::io_context io;
  std::vector<std::shared_ptr<Probe>> probes;
  for (const std::string& host : hosts) {
    probes.push_back(std::make_shared<Probe>(io, host, port_));
    probes.back()->Run(kAnswerLimit);
  }
  io.run();  // every probe ends by its deadline at the latest
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(gatesMu_);
  for (const auto& probe : probes) {
    auto gate = std::find_if(gates_.begin(), gates_.end(), [&](const Gate& g) { return g.host == probe->Host(); });
    if (gate == gates_.end()) continue;  // a new meeting began meanwhile
    gate->answering = probe->Answer().has_value();
    // A silent gate keeps its last health and answer time, so the report can still show how old
    // they are.
    if (!gate->answering) continue;
    gate->health = *probe->Answer();
    gate->lastAnswer = now;
  }
}

Json HallWatch::Overview() {
  Json out;
  out["server_gate"] = StationHealth::Json(self_.Report());
  Json list = Json::array();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(gatesMu_);
  for (const Gate& g : gates_) {
    // A default time point means that the gate has never answered, and its age is then null. A
    // gate that last answered 12.5 seconds ago shows 12.5.
    const bool answered = g.lastAnswer != std::chrono::steady_clock::time_point{};
    list.push_back({{"address", g.host},
                    {"answering", g.answering},
                    {"since_answer_s", answered ? Json(std::chrono::duration<double>(now - g.lastAnswer).count())
                                                : Json(nullptr)},
                    {"health", g.health}});
  }
  out["gates"] = std::move(list);
  return out;
}

}  // namespace qiv::core
