#include "common/Http.h"

#include <gtest/gtest.h>

#include "ScriptedHttpServer.h"
#include "TestSupport.h"

namespace qiv {
namespace {

using test::RecordedRequest;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

TEST(SendPostRequest, JsonBodyIsSentUnchangedWithItsContentType) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, R"({"ok":1})"}; });
  const std::string body = R"({"updatebatchobj":[{"perid":"甲1"}]})";
  for (const PostData& data : {PostData(body), PostData(std::vector<unsigned char>(body.begin(), body.end()))}) {
    const PostResult r = SendPostRequest(server.Url("/p"), data, "application/json");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":1})");
  }
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/p");
    EXPECT_EQ(req.contentType, "application/json");
    EXPECT_EQ(req.body, body);
  }
}

TEST(SendPostRequest, ErrorStatusIsNotAnError) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{500, "boom", "text/plain"}; });
  const PostResult r = SendPostRequest(server.Url("/x"), std::string("{}"), "application/json");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom");
}

TEST(SendPostRequest, RefusedDataIsNotSent) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
  struct Case {
    PostData data;
    std::string contentType, error;
  };
  const std::vector<Case> cases = {
      {std::string("{}"), "text/plain", "不支持的 Content-Type: text/plain"},
      {std::map<std::string, std::string>{{"a", "b"}}, "application/json", "传入的 data 既不是字符串也不是字节切片"},
      {PostData{}, "application/json", "传入的 data 既不是字符串也不是字节切片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const PostResult r = SendPostRequest(server.Url("/x"), c.data, c.contentType);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(SendPostRequest, FormIsEncodedWithSortedEscapedPairs) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
  const std::map<std::string, std::string> form = {{"b", "x y"}, {"a", "中&=+"}, {"c~", "-_."}};
  const PostResult r = SendPostRequest(server.Url("/f"), form, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.error, "");
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "a=%E4%B8%AD%26%3D%2B&b=x+y&c~=-_.");
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
}

TEST(SendPostRequest, FormWithTextDataIsAGuardedFailure) {
  Log::Capture log;
  const PostResult r = SendPostRequest("http://127.0.0.1:1/", std::string("a=b"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(log.Text().find("SendPostRequest:"), std::string::npos);
}

TEST(SendPostRequest, UnreachableServerGivesRequestFailure) {
  const int port = test::FreeTcpPort();
  const PostResult r =
      SendPostRequest("http://127.0.0.1:" + std::to_string(port) + "/", std::string("{}"), "application/json");
  EXPECT_EQ(r.error.rfind("请求失败: ", 0), 0u) << r.error;
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace qiv
