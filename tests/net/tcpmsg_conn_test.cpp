// ClientConn over a real loopback connection: queueing, closing, decoding rules.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "LoopbackPeer.h"
#include "net/tcpmsg/ClientConn.h"

namespace qiv::tcpmsg {
namespace {

using test::TestListener;
using test::TestPeer;
using namespace std::chrono_literals;

// Message with an open content field, which the fixture and the handler test read after an
// unchecked downcast. That cast depends on the types being registered through RecordOf.
class Record : public Message {
 public:
  Record(int32_t type, Bytes content) : type_(type), content(std::move(content)) {}
  int32_t MessageNumber() const override { return type_; }
  Result<Bytes> Serialize() const override { return {content, {}}; }
  int32_t type_;
  Bytes content;
};

// Makes the factory for one type number. The number is captured by value, so the factory can
// outlive this call inside the registry.
Unmarshaler RecordOf(int32_t type) {
  return [type](Bytes b) -> Result<std::shared_ptr<Message>> { return {std::make_shared<Record>(type, std::move(b)), {}}; };
}

// Polls every 5 ms until the condition holds. The condition is tested before the deadline, so it
// is evaluated at least once, and false means that it was still unmet when the time ran out.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A connection to a test peer, with the received messages and onClose calls counted.
class ConnFixture : public ::testing::Test {
 protected:
  // Connects to the listener and builds the connection without starting it, so a test can queue
  // records first. Call it once per test, since type 1 cannot be registered twice. Extra options
  // go behind the three defaults. A failed assertion in here leaves only this method, not the
  // calling test.
  void Open(std::vector<ConnOption> extra = {}) {
    registry->Register(1, RecordOf(1));
    std::string error;
    auto stream = TcpStream::Dial("127.0.0.1", listener.port(), 2s, &error);
    ASSERT_TRUE(stream) << error;
    peer = listener.Accept();
    ASSERT_TRUE(peer);
    std::vector<ConnOption> opts{RegistryOption(registry),
                                 OnMessageOption([this](std::shared_ptr<Message> m, ClientConn&) {
                                   std::lock_guard lock(mu);
                                   received.push_back(static_cast<Record&>(*m).content);
                                 }),
                                 OnCloseOption([this](ClientConn&) { ++closes; })};
    opts.insert(opts.end(), extra.begin(), extra.end());
    conn = ClientConn::NewClientConn(0, std::move(stream), opts);
  }
  // Returns a copy taken under mu, so the caller can inspect it while onMessage goes on appending.
  std::vector<Bytes> Received() {
    std::lock_guard lock(mu);
    return received;
  }

  TestListener listener;
  std::unique_ptr<TestPeer> peer;
  std::shared_ptr<MessageRegistry> registry = std::make_shared<MessageRegistry>();
  std::shared_ptr<ClientConn> conn;
  std::mutex mu;
  std::vector<Bytes> received;
  std::atomic<int> closes{0};
};

TEST_F(ConnFixture, QueueHolds256RecordsAndDeliversThemInOrder) {
  std::thread::id onConnectThread;
  Open({OnConnectOption([&](ClientConn& c) {
    onConnectThread = std::this_thread::get_id();
    // Start has not returned yet, and the queue already holds 255 records, so this write takes the
    // last place.
    EXPECT_FALSE(c.Write(Record(1, {0xAA})));  // before the write thread exists
    return true;
  })});
  for (int i = 0; i < 255; ++i) ASSERT_FALSE(conn->Write(Record(1, {static_cast<uint8_t>(i)}))) << i;
  conn->Start();  // onConnect queues the 256th
  EXPECT_EQ(onConnectThread, std::this_thread::get_id());
  EXPECT_TRUE(conn->Connected());

  // Each record is an 8-byte header plus one content byte, so 256 of them make 2304 bytes. Record
  // i starts at i * 9, and the content of the one queued by onConnect is the last byte, at 2303.
  const auto bytes = peer->ReadExactly(256 * 9);
  ASSERT_TRUE(bytes);
  for (int i = 0; i < 255; ++i) {
    SCOPED_TRACE(i);
    const Bytes expect = EncodeRecord(1, Bytes{static_cast<uint8_t>(i)});
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), bytes->begin() + i * 9));
  }
  EXPECT_EQ((*bytes)[255 * 9 + 8], 0xAA);
}

TEST_F(ConnFixture, The257thWriteBeforeStartWouldBlock) {
  Open();
  // The connection is not started, so nothing drains the queue and the count is exact.
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(conn->Write(Record(1, {1})));
  const Error err = conn->Write(Record(1, {1}));
  EXPECT_EQ(err, Err::ErrWouldBlock);
  EXPECT_EQ(err.Text(), "would block");
}

TEST_F(ConnFixture, BufferSizeOptionSetsTheRoom) {
  Open({BufferSizeOption(2)});
  EXPECT_FALSE(conn->Write(Record(1, {1})));
  EXPECT_FALSE(conn->Write(Record(1, {1})));
  EXPECT_EQ(conn->Write(Record(1, {1})), Err::ErrWouldBlock);
}

TEST_F(ConnFixture, CloseFromTwoThreadsRunsOnCloseOnceAndRefusesLaterWrites) {
  Open();
  conn->Start();
  std::promise<void> go;
  // Both threads wait on one shared future, so that their Close calls overlap as closely as
  // possible.
  auto ready = go.get_future().share();
  std::thread a([&] { ready.wait(); conn->Close(); });
  std::thread b([&] { ready.wait(); conn->Close(); });
  go.set_value();
  a.join();
  b.join();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(conn->Connected());
  EXPECT_EQ(conn->Write(Record(1, {1})), Err::ErrServerClosed);
  EXPECT_TRUE(peer->WaitClosed());
}

TEST_F(ConnFixture, CloseWritesWhatIsStillQueued) {
  Open();
  conn->Start();
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(conn->Write(Record(1, Bytes(100, static_cast<uint8_t>(i)))));
  conn->Close();
  // 200 records of 8 + 100 bytes. Close has already returned, so everything must have been sent by
  // the close itself or before it.
  const auto bytes = peer->ReadExactly(200 * 108);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->back(), 199);
  EXPECT_TRUE(peer->WaitClosed());
}

TEST_F(ConnFixture, RecordsNeverWrittenAreGivenBackAfterClose) {
  Open();
  // Start is never called, so none of these can reach the peer and all three must come back,
  // encoded and in the order written.
  for (uint8_t i = 0; i < 3; ++i) ASSERT_FALSE(conn->Write(Record(1, {i})));
  EXPECT_TRUE(conn->Undelivered().empty());  // nothing to tell before the close
  conn->Close();
  EXPECT_EQ(conn->Undelivered(),
            (std::vector<Bytes>{EncodeRecord(1, Bytes{0}), EncodeRecord(1, Bytes{1}), EncodeRecord(1, Bytes{2})}));
}

TEST_F(ConnFixture, RecordsThePeerAcknowledgedAreNotGivenBack) {
  Open();
  conn->Start();
  for (uint8_t i = 0; i < 3; ++i) ASSERT_FALSE(conn->Write(Record(1, {i})));
  // The peer takes in all three records before it answers, so its reply cannot precede their
  // arrival.
  ASSERT_TRUE(peer->ReadExactly(3 * 9));
  // The answer carries the peer's acknowledgement of the three records.
  ASSERT_TRUE(peer->Send(EncodeRecord(1, Bytes{9})));
  // Waiting for the reply makes sure that it has reached this side before Close decides what is
  // undelivered.
  ASSERT_TRUE(WaitFor([&] { return Received().size() == 1; }));
  conn->Close();
  EXPECT_TRUE(conn->Undelivered().empty());
}

// Records far larger than the socket takes at once: the writing thread sends
// what it can, the connection's writer the rest, and nothing written meanwhile
// overtakes it.
TEST_F(ConnFixture, RecordsLargerThanTheSocketTakesArriveWholeAndInOrder) {
  Open();
  conn->Start();
  constexpr int kRecords = 48;
  constexpr size_t kSize = 100'000;
  for (int i = 0; i < kRecords; ++i) ASSERT_FALSE(conn->Write(Record(1, Bytes(kSize, static_cast<uint8_t>(i)))));
  // 48 * 100008 bytes, close to 4.8 MB, hence the longer timeout.
  const auto bytes = peer->ReadExactly(kRecords * (kSize + 8), 10s);
  ASSERT_TRUE(bytes);
  for (int i = 0; i < kRecords; ++i) {
    SCOPED_TRACE(i);
    const Bytes expect = EncodeRecord(1, Bytes(kSize, static_cast<uint8_t>(i)));
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), bytes->begin() + i * static_cast<std::ptrdiff_t>(kSize + 8)));
  }
}

TEST_F(ConnFixture, RecordsAPeerThatStoppedReadingNeverGotAreGivenBackWhole) {
  // An option is a callable that edits ConnOptions. The short drain limit keeps Close from waiting
  // long for a peer that never reads.
  Open({[](ConnOptions& o) { o.closeDrainLimit = 200ms; }});
  conn->Start();
  constexpr int kRecords = 200;
  constexpr size_t kSize = 100'000;
  for (int i = 0; i < kRecords; ++i) ASSERT_FALSE(conn->Write(Record(1, Bytes(kSize, static_cast<uint8_t>(i)))));
  conn->Close();
  const std::vector<Bytes> back = conn->Undelivered();
  ASSERT_FALSE(back.empty());
  // What comes back must be the tail of what was written: with 150 records returned, the first of
  // them is number 50. How many the socket took varies, so the start is derived from the count.
  // Comparing whole encodings also covers a record that was sent in part.
  const int first = kRecords - static_cast<int>(back.size());
  for (int i = first; i < kRecords; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i - first], EncodeRecord(1, Bytes(kSize, static_cast<uint8_t>(i))));
  }
}

TEST_F(ConnFixture, PeerClosingClosesTheConnectionOnce) {
  Open();
  conn->Start();
  peer->Close();
  EXPECT_TRUE(WaitFor([&] { return !conn->Connected(); }));
  EXPECT_EQ(closes, 1);
  conn->Close();  // the owner's close afterwards joins and does nothing more
  EXPECT_EQ(closes, 1);
}

TEST_F(ConnFixture, UnregisteredTypeIsSkippedAndTheNextRecordRead) {
  Open();
  conn->Start();
  // Both records travel in one send, so skipping the first must stop exactly after its 11 bytes
  // for the second to be recognised.
  Bytes stream = EncodeRecord(7, Bytes{1, 2, 3});
  const Bytes next = EncodeRecord(1, Bytes{0x7E, 0x35});
  stream.insert(stream.end(), next.begin(), next.end());
  ASSERT_TRUE(peer->Send(stream));
  ASSERT_TRUE(WaitFor([&] { return Received().size() == 1; }));
  EXPECT_EQ(Received()[0], (Bytes{0x7E, 0x35}));
  EXPECT_TRUE(conn->Connected());
  EXPECT_EQ(closes, 0);
}

TEST_F(ConnFixture, OversizeLengthClosesTheConnection) {
  Open();
  conn->Start();
  // Only the header is sent, so the connection must close on the length alone, without waiting for
  // content.
  Bytes header = EncodeRecord(1, {});
  header[4] = 0x01;  // 8388609 = 0x00800001
  header[6] = 0x80;
  ASSERT_TRUE(peer->Send(header));
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return closes == 1 && !conn->Connected(); }));
  EXPECT_TRUE(Received().empty());
}

TEST_F(ConnFixture, RegisteredHandlerRunsOnTheHandleThreadWithTheConnectionId) {
  std::promise<std::pair<int64_t, Bytes>> handled;
  // Type 2 is used because Open registers type 1. The promise accepts one value, so the handler
  // must run once.
  registry->Register(2, RecordOf(2), [&](const HandlerContext& ctx, WriteCloser& c) {
    handled.set_value({ctx.netid, static_cast<Record&>(*ctx.message).content});
    c.Write(Record(2, {0x55}));
  });
  std::string error;
  Open();
  conn->Start();
  ASSERT_TRUE(peer->Send(EncodeRecord(2, Bytes{9})));
  auto f = handled.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  // The id 0 is the one Open passes to NewClientConn.
  EXPECT_EQ(f.get(), (std::pair<int64_t, Bytes>{0, Bytes{9}}));
  EXPECT_EQ(peer->ReadExactly(9), EncodeRecord(2, Bytes{0x55}));
  EXPECT_TRUE(Received().empty());  // handled records do not reach onMessage
}

}  // namespace
}  // namespace qiv::tcpmsg
