#include "http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <vector>

#include "testutil/http_server.h"

namespace vantrel::http {

using base::Canceled;
using base::Context;
using base::DeadlineClock;
using base::DeadlineExceeded;
using base::Error;
using base::Result;
namespace {

using namespace std::chrono_literals;

// Holds handlers until the test releases them, so a request can be kept
// open for as long as the test needs.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    srv_.Handle("POST", "/echo", [this](const console::Request& req, console::Response& res) {
      ++hits_;
      std::string out = "method=" + req.method + "\n";
      for (const auto& [k, v] : req.headers) {
        if (k == "Authorization" || k == "Content-Type" || k == "X-Test" || k == "Transfer-Encoding") {
          out += k + "=" + v + "\n";
        }
      }
      out += "body=" + req.body;
      res.status = 201;
      res.SetContent(out, "text/plain");
    });
    srv_.Handle("PUT", "/echo", [](const console::Request& req, console::Response& res) {
      res.SetContent("put " + std::to_string(req.body.size()) + " " + req.body.substr(0, 10), "text/plain");
    });
    srv_.Handle("GET", "/big", [](const console::Request&, console::Response& res) {
      res.SetContent(std::string(100000, 'x'), "text/plain");
    });
    srv_.Handle("GET", "/fields", [](const console::Request&, console::Response& res) {
      res.headers = {{"X-Two", "a"}, {"X-Blank", ""}, {"X-Two", "b"}};
      res.SetContent("ok", "text/plain");
    });
    srv_.Handle("POST", "/hold", [this](const console::Request&, console::Response& res) {
      gate_.Wait();
      res.status = 204;
    });
    srv_.Start();
  }
  void TearDown() override { gate_.Open(); }

  Gate gate_;
  std::atomic<int> hits_{0};  // requests that reached POST /echo
  testutil::HttpServer srv_;
  Client client_;
};

TEST_F(HttpClientTest, SendsHeadersOnceAndNoImplicitContentType) {
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/echo";
  req.headers = {{"Authorization", "Bearer t"}, {"X-Test", "1"}};
  req.body = "{}";
  auto resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "method=POST\nAuthorization=Bearer t\nX-Test=1\nbody={}");

  req.headers.emplace_back("Content-Type", "application/json");
  resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok());
  EXPECT_NE(resp->body.find("Content-Type=application/json\n"), std::string::npos);
}

TEST_F(HttpClientTest, EmptyHeaderValuesAreSentAsGiven) {
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/echo";
  req.headers = {{"X-Test", ""}, {"Authorization", "Bearer t"}};
  auto resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->body, "method=POST\nAuthorization=Bearer t\nX-Test=\nbody=");
}

// The reply's header fields are kept only when asked for: each one, in
// the order received, with the name as the server wrote it.
TEST_F(HttpClientTest, ReplyHeaderFieldsAreKeptWhenAsked) {
  Request req;
  req.url = srv_.url() + "/fields";
  auto plain = client_.Do(Context::Background(), req);
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ(plain->body, "ok");
  EXPECT_TRUE(plain->headers.empty());

  req.keep_headers = true;
  auto kept = client_.Do(Context::Background(), req);
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  std::vector<std::pair<std::string, std::string>> own;
  std::string length;
  for (const auto& [name, value] : kept->headers) {
    if (name.starts_with("X-")) own.emplace_back(name, value);
    if (name == "Content-Length") length = value;
  }
  EXPECT_EQ(own, (std::vector<std::pair<std::string, std::string>>{
                     {"X-Blank", ""}, {"X-Two", "a"}, {"X-Two", "b"}}));
  EXPECT_EQ(length, "2");
  EXPECT_EQ(kept->body, "ok");
}

TEST_F(HttpClientTest, StreamsUploadsAndLimitsOrStreamsReplies) {
  Request put;
  put.method = "PUT";
  put.url = srv_.url() + "/echo";
  int chunks = 0;
  put.body_reader = [&]() -> Result<std::string> {
    if (chunks == 3) return std::string();
    return std::string(4096, static_cast<char>('a' + chunks++));
  };
  auto resp = client_.Do(Context::Background(), put);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->body, "put 12288 aaaaaaaaaa");

  Request get;
  get.url = srv_.url() + "/big";
  get.body_limit = 4096;
  resp = client_.Do(Context::Background(), get);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body.size(), 4096u);
  EXPECT_TRUE(resp->truncated);

  size_t streamed = 0;
  get.on_body = [&](std::string_view piece) {
    streamed += piece.size();
    return Error();
  };
  resp = client_.Do(Context::Background(), get);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(streamed, 100000u);
  EXPECT_TRUE(resp->body.empty());

  get.on_body = [](std::string_view) { return Error("disk full"); };
  resp = client_.Do(Context::Background(), get);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Get \"" + srv_.url() + "/big\": disk full");
}

TEST_F(HttpClientTest, UploadReaderErrorAbortsTheRequest) {
  Request put;
  put.method = "PUT";
  put.url = srv_.url() + "/echo";
  put.body_reader = []() -> Result<std::string> { return Error("archive: broken"); };
  auto resp = client_.Do(Context::Background(), put);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Put \"" + srv_.url() + "/echo\": archive: broken");
}

TEST_F(HttpClientTest, CancellationAbortsAHeldRequestAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  auto started = DeadlineClock::now();
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/hold";
  auto resp = client_.Do(ctx, req);
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Post \"" + srv_.url() + "/hold\": context canceled");
  EXPECT_TRUE(resp.error().Is(Canceled()));
  // Generous bound: the point is "at once", not after curl's poll ceiling.
  EXPECT_LT(DeadlineClock::now() - started, 5s);
}

TEST_F(HttpClientTest, DeadlineIsReportedAsSuch) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
  Request req;
  req.method = "POST";
  req.url = srv_.url() + "/hold";
  auto resp = client_.Do(ctx, req);
  cancel();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(DeadlineExceeded()));
  EXPECT_EQ(resp.error().Message(), "Post \"" + srv_.url() + "/hold\": context deadline exceeded");
}

TEST(URLTest, OnlyHttpAndHttpsWithAHostMayBeSent) {
  const struct {
    std::string url;
    const char* error;  // empty: accepted
  } cases[] = {
      {"https://forge.example/sub", ""},
      {"HTTP://forge.example", ""},
      {"HtTpS://[::1]:8443/p", ""},
      {"http://user:pw@host:80/p?q#f", ""},
      {"forge.example.com", "unsupported protocol scheme \"\""},
      {"forge.example.com/api/v1/runner/heartbeat", "unsupported protocol scheme \"\""},
      {"127.0.0.1:8080/api", "unsupported protocol scheme \"\""},
      {"localhost:8080", "unsupported protocol scheme \"\""},
      {"alice:secret@forge.example/api", "unsupported protocol scheme \"\""},
      {"", "unsupported protocol scheme \"\""},
      {"//forge.example/api", "unsupported protocol scheme \"\""},
      {"ftp://forge.example/x", "unsupported protocol scheme \"ftp\""},
      {"FILE:///etc/passwd", "unsupported protocol scheme \"file\""},
      {"httpx://forge.example", "unsupported protocol scheme \"httpx\""},
      {"http:forge.example", "no Host in request URL"},
      {"http:///api", "no Host in request URL"},
      {"https://user@/api", "no Host in request URL"},
      {"http://:80/api", "no Host in request URL"},
      {"http://[]:80/", "no Host in request URL"},
      // What libcurl would refuse to send is refused here, before anything is tried.
      {"http://forge.example:80x/", "the port is not a number"},
      {"http://forge.example:65536/", "the port is not a number"},
      {"http://forge.example:/x", ""},
      {"http://u:p@x@forge.example/", "invalid URL: bad hostname"},
      // curl would see the text before a NUL; a line break would reach the request.
      {std::string("http://forge.example/x\0/../../evil", 34), "invalid control character in URL"},
      {"http://forge.example/x\r\nX-Injected: 1", "invalid control character in URL"},
      {"http://forge.example/\x7f", "invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CheckURL(c.url).Message(), c.error);
  }
}

// A URL and the origin a function gives it.
struct OriginCase {
  const char* url;
  const char* origin;
};

TEST(URLTest, OriginNamesSchemeHostAndPort) {
  const OriginCase cases[] = {
      {"https://forge.example/sub/api", "https://forge.example:443"},
      {"HTTPS://Forge.Example:443/x", "https://forge.example:443"},
      {"http://alice:pw@forge.example/x", "http://forge.example:80"},
      {"http://forge.example:8080/x", "http://forge.example:8080"},
      {"http://forge.example:08080", "http://forge.example:8080"},
      {"http://127.0.0.1:9/git/r.git", "http://127.0.0.1:9"},
      {"http://[::1]:8443/p", "http://[::1]:8443"},
      {"http://[::1]/p", "http://[::1]:80"},
      {"https://forge.example.evil.example/x", "https://forge.example.evil.example:443"},
      {"http://forge.example@evil.example/x", "http://evil.example:80"},
      {"http://forge.example:80x/", ""},
      // The host and port libcurl connects to: other spellings of one
      // server have one origin, and no port past 65535 has any.
      {"http://2130706433:9/git/r.git", "http://127.0.0.1:9"},
      {"http://0x7f.0.0.1:9/git/r.git", "http://127.0.0.1:9"},
      {"http://[0:0::1]:8443/p", "http://[::1]:8443"},
      {"http://forge%2Eexample/x", "http://forge.example:80"},
      {"http://forge.example:65536/", ""},
      // The same address on another interface is another server.
      {"http://[fe80::1%25eth0]:8080/x", "http://[fe80::1%25eth0]:8080"},
      {"file:///etc/passwd", ""},
      {"/srv/git/private.git", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Origin(c.url), c.origin) << c.url;
}

// A git configuration key names the server as the URL does: git compares
// the key with the URL's own spelling, so libcurl's reading of the host
// would name another server to it.
TEST(URLTest, WrittenOriginKeepsTheHostAsSpelt) {
  const OriginCase cases[] = {
      {"https://forge.example/sub/api", "https://forge.example:443"},
      {"HTTPS://Forge.Example:443/x", "https://forge.example:443"},
      {"http://alice:pw@forge.example:8080/x", "http://forge.example:8080"},
      {"http://2130706433:9/git/r.git", "http://2130706433:9"},
      {"http://[0:0::1]:8443/p", "http://[0:0::1]:8443"},
      {"http://[::1]/p", "http://[::1]:80"},
      {"http://forge.example:65536/", ""},
      {"file:///etc/passwd", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WrittenOrigin(c.url), c.origin) << c.url;
}

TEST_F(HttpClientTest, HeadersWithLineBreaksOrNulBytesAreNeverSent) {
  for (const auto& [name, value, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Authorization", "Bearer t\r\nX-Injected: 1", "invalid header field value for \"Authorization\""},
           {"Authorization", std::string("Bearer t\0rest", 13),
            "invalid header field value for \"Authorization\""},
           {"X-Bad\nName", "v", "invalid header field name \"X-Bad\\nName\""},
           {"X-Bad: Name", "v", "invalid header field name \"X-Bad: Name\""},
       }) {
    Request req;
    req.method = "POST";
    req.url = srv_.url() + "/echo";
    req.headers = {{name, value}};
    auto resp = client_.Do(Context::Background(), req);
    ASSERT_FALSE(resp.ok()) << name;
    EXPECT_EQ(resp.error().Message(), "Post \"" + req.url + "\": " + error);
    // The value (a token, say) is never shown.
    EXPECT_EQ(resp.error().Message().find("Bearer"), std::string::npos);
  }
  EXPECT_EQ(hits_.load(), 0);
}

TEST(URLTest, RedactionHidesUserInformation) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://alice:s3cret@forge.example/api", "https://***@forge.example/api"},
      {"https://tok3n@forge.example", "https://***@forge.example"},
      {"HTTP://a:b@[::1]:80/x?y", "HTTP://***@[::1]:80/x?y"},
      {"alice:s3cret@forge.example/api", "***@forge.example/api"},
      {"https://alice:pa/ss?w#rd@forge.example/x", "https://***@forge.example/x"},
      {"https://forge.example/sub/api", "https://forge.example/sub/api"},
      {"forge.example:8080/api", "forge.example:8080/api"},
      {"", ""},
      // A path holding "@" is hidden as well: safe rather than exact.
      {"https://forge.example/@team/api", "https://***@team/api"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.url), c.shown) << c.url;
}

// What a clone address's user information becomes: the address git is
// given (without it) and the decoded credentials, which go elsewhere.
TEST(URLTest, UserInformationIsSplitOffAndDecoded) {
  const struct {
    std::string url;
    std::string stripped;
    bool present;
    std::string user, password, raw, raw_password;
  } cases[] = {
      {"http://ci:SECRET@host/g/r.git", "http://host/g/r.git", true, "ci", "SECRET", "ci:SECRET", "SECRET"},
      {"HTTPS://u@Host:8443/r", "HTTPS://Host:8443/r", true, "u", "", "u", ""},
      {"http://u:@host/r", "http://host/r", true, "u", "", "u:", ""},
      {"http://@host/r", "http://host/r", true, "", "", "", ""},
      // Percent-encoded: "@", ":", "/", "%" and a byte of UTF-8 in the
      // password, "@" in the user name; the password splits at the first
      // ":" only.
      {"http://ci%40corp:p%40ss%3Aw%2Fd%25%C3%A9@h/r", "http://h/r", true, "ci@corp", "p@ss:w/d%\xc3\xa9",
       "ci%40corp:p%40ss%3Aw%2Fd%25%C3%A9", "p%40ss%3Aw%2Fd%25%C3%A9"},
      {"http://a:b:c@h/r", "http://h/r", true, "a", "b:c", "a:b:c", "b:c"},
      {"http://a:%00x@h/r", "http://h/r", true, "a", std::string("\0x", 2), "a:%00x", "%00x"},
      {"http://a:b@[::1]:80/x?q=1#f", "http://[::1]:80/x?q=1#f", true, "a", "b", "a:b", "b"},
      {"http://host/r.git", "http://host/r.git", false, "", "", "", ""},
      {"http://host:8080", "http://host:8080", false, "", "", "", ""},
      // The last "@" ends the user information, as RedactURL reads it,
      // though libcurl would end it at the first and refuse the rest.
      {"http://u:p@x@host/r", "http://host/r", true, "u", "p@x", "u:p@x", "p@x"},
  };
  for (const auto& c : cases) {
    auto info = SplitUserInfo(c.url);
    ASSERT_TRUE(info.ok()) << c.url << ": " << info.error().Message();
    EXPECT_EQ(info->url, c.stripped) << c.url;
    EXPECT_EQ(info->present, c.present) << c.url;
    EXPECT_EQ(info->user, c.user) << c.url;
    EXPECT_EQ(info->password, c.password) << c.url;
    EXPECT_EQ(info->raw, c.raw) << c.url;
    EXPECT_EQ(info->raw_password, c.raw_password) << c.url;
  }
}

TEST(URLTest, UserInformationThatCannotBeReadSafelyIsRefused) {
  const std::string after_host =
      "\"@\" after the host: a user name or password holding \"/\", \"?\" or \"#\" must be percent-encoded, "
      "and so must an \"@\" in the path";
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      // git would take "ci" for the host and "pa" for its port, and the
      // rest for a path: the password would reach a command line.
      {"http://ci:pa/ss@host/r", after_host},
      {"http://ci:pa?ss@host/r", after_host},
      {"http://ci:pa#ss@host/r", after_host},
      {"http://host/@team/r", after_host},
      {"http://u:p@host/a@b", after_host},
      {"http://u:p%zz@host/r", "invalid percent escape in the user information"},
      {"http://u:p%4@host/r", "invalid percent escape in the user information"},
      {"http://u%:p@host/r", "invalid percent escape in the user information"},
      {"http://u%3Ax:p@host/r", "the user name holds \":\""},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
      {"http://u:p\n@host/r", "invalid control character in URL"},
      // The address git is given must pass CheckURL.
      {"http://u:p@host:99999/r", "the port is not a number"},
      {"http://u:p@/r", "no Host in request URL"},
  };
  for (const auto& c : cases) {
    auto info = SplitUserInfo(c.url);
    ASSERT_FALSE(info.ok()) << c.url;
    EXPECT_EQ(info.error().Message(), c.error) << c.url;
  }
}

TEST(URLTest, BasicAuthorizationIsBase64OfUserColonPassword) {
  const struct {
    std::string user, password, header;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617's example
      {"", "", "Basic Og=="},
      {"a", "", "Basic YTo="},
      {"ab", "c", "Basic YWI6Yw=="},
      {"ab", "cd", "Basic YWI6Y2Q="},
      {"ab", "cde", "Basic YWI6Y2Rl"},
      {"u", std::string("\xff\0\xfe", 3), "Basic dTr/AP4="},
      {"test", "123\xc2\xa3", "Basic dGVzdDoxMjPCow=="},  // RFC 7617's UTF-8 example
  };
  for (const auto& c : cases) EXPECT_EQ(BasicAuthorization(c.user, c.password), c.header) << c.user;
}

// A base URL without a scheme used to go out as plain HTTP, token and all.
TEST_F(HttpClientTest, UrlWithoutSchemeFailsBeforeAnythingIsSent) {
  const std::string host_port = "127.0.0.1:" + std::to_string(srv_.port());
  Request req;
  req.method = "POST";
  req.headers = {{"Authorization", "Bearer runner-token"}};
  req.url = host_port + "/echo";
  auto resp = client_.Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Post \"" + host_port + "/echo\": unsupported protocol scheme \"\"");
  EXPECT_EQ(hits_.load(), 0);

  // The scheme's letter case does not matter.
  req.url = "HTTP://" + host_port + "/echo";
  resp = client_.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(hits_.load(), 1);
}

TEST(HttpClientErrorsTest, CredentialsInTheUrlStayOutOfErrors) {
  Client client;
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://alice:s3cretpassw0rd@127.0.0.1:1/x",
       "Get \"http://***@127.0.0.1:1/x\": connect: connection refused"},
      {"alice:s3cretpassw0rd@127.0.0.1:1/x", "Get \"***@127.0.0.1:1/x\": unsupported protocol scheme \"\""},
      {"ftp://alice:s3cretpassw0rd@127.0.0.1/x",
       "Get \"ftp://***@127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"http://alice:s3cretpassw0rd@127.0.0.1:99999/x", nullptr},  // curl's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request req;
    req.url = c.url;
    auto resp = client.Do(Context::Background(), req);
    ASSERT_FALSE(resp.ok());
    if (c.error) {
      EXPECT_EQ(resp.error().Message(), c.error);
    }
    EXPECT_EQ(resp.error().Message().find("s3cret"), std::string::npos) << resp.error().Message();
    EXPECT_EQ(resp.error().Message().find("alice"), std::string::npos) << resp.error().Message();
  }
}

TEST(HttpClientErrorsTest, TransportFailuresNameMethodAndUrl) {
  Client client;
  Request req;
  req.url = "http://127.0.0.1:1/x";
  auto resp = client.Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Get \"http://127.0.0.1:1/x\": connect: connection refused");

  req.url = "ftp://127.0.0.1/x";
  resp = client.Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());

  auto [done, cancel] = Context::WithCancel(Context::Background());
  cancel();
  resp = client.Do(done, req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(Canceled()));
}

}  // namespace
}  // namespace vantrel::http
