// The message link to the conference server while the process is out of
// descriptors: the server drops the link, reconnecting fails for want of
// descriptors (not even the connection's event queue can be made), and the
// link keeps trying instead of ending the process; once descriptors are free
// again it is back and delivers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "GateLinkTestPeers.h"
#include "gatelink/GateFrame.h"
#include "gatelink/MessageLink.h"

namespace qiv::gatelink::test {
namespace {

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Lowers the process's descriptor limit below what is open now, so that no
// new descriptor can be had, until it goes.
class NoNewDescriptors {
 public:
  NoNewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = OpenDescriptors() - 8;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoNewDescriptors(const NoNewDescriptors&) = delete;
  NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

 private:
  rlimit saved_{};
};

TEST(MessageLinkDescriptorTest, DroppedTwiceWhileOutOfDescriptorsTheLinkComesBackAndDelivers) {
  TestListener server;
  MessageLink link(MessageLinkOptions{.serverHost = [] { return std::string("127.0.0.1"); },
                                      .port = server.port(),
                                      .timings = FastTimings()});
  link.Start();
  std::unique_ptr<TestPeer> peer = server.Accept();
  ASSERT_TRUE(peer);
  for (int drop = 0; drop < 2; ++drop) {
    SCOPED_TRACE("drop " + std::to_string(drop + 1));
    ASSERT_TRUE(Eventually([&] { return link.IsConnect(); }));
    {
      NoNewDescriptors exhausted;
      peer.reset();  // the conference server drops the link
      ASSERT_TRUE(Eventually([&] { return !link.IsConnect(); }));
      std::this_thread::sleep_for(FastTimings().reconnectInterval * 5);  // several attempts fail meanwhile
      EXPECT_FALSE(link.IsConnect());
    }
    peer = server.Accept();
    ASSERT_TRUE(peer) << "the link did not come back";
  }
  ASSERT_TRUE(Eventually([&] { return link.IsConnect(); }));
  link.Send(CheckedFrame(kCmdPersonCheck, kConstCheckIn, "ap0001"));
  const std::vector<Bytes> records = ReadRecords(*peer, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], CheckedFrame(kCmdPersonCheck, kConstCheckIn, "ap0001"));
  link.Stop();
}

}  // namespace
}  // namespace qiv::gatelink::test
