// The HTTPS transport against a real TLS server on loopback (tests/support/https_test_server.py)
// under real-looking host names, so that host pinning, SNI and certificate checks run for real.
// Waits go through an injected sleep that only records them.

#include "network/url_transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "core/errors.hpp"
#include "core/strict.hpp"
#include "support/https_test_server.hpp"
#include "support/test_transport.hpp"

namespace kivanto {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::HttpsTestServer;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kApi[] = "api.kivanto.test";
constexpr char kCdn[] = "cdn.kivanto.test";
constexpr char kToken[] = "S3cr3tT0ken9";

std::string gzip_bytes(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class UrlTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new HttpsTestServer({kApi, kCdn}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  static std::string url(const std::string& path_and_query, const std::string& host = kApi) {
    return HttpsTestServer::url(host, path_and_query);
  }

  static network::ConnectionOverrides overrides() { return {server_->ca_file().string(), server_->connect_to()}; }

  UrlTransport transport(UrlTransportConfig config = {}) {
    config.sleep = [this](double seconds) { waits_.push_back(seconds); };
    if (!config.random) config.random = [] { return 0.0; };
    if (!config.clock) config.clock = [] { return now_; };
    return testing::test_transport(*server_, std::move(config));
  }

  UrlTransport pinned(std::int64_t maximum_bytes = MAX_GTFS_ZIP_BYTES, int max_attempts = HTTP_MAX_ATTEMPTS) {
    UrlTransportConfig config;
    config.maximum_bytes = maximum_bytes;
    config.allowed_final_hosts = std::set<std::string>{"API.Kivanto.TEST"};
    config.max_attempts = max_attempts;
    return transport(std::move(config));
  }

  // The ProviderError message of a call that must fail.
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const ProviderError& error) {
      return error.what();
    }
    ADD_FAILURE() << "no ProviderError";
    return {};
  }

  std::vector<json> requests() const { return server_->requests(); }

  static inline HttpsTestServer* server_ = nullptr;
  static inline const std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 5 / 1} + std::chrono::hours{3};
  std::vector<double> waits_;
};

TEST_F(UrlTransportTest, SendsTheFixedRequestShapeAndNoCookiesAcrossRedirects) {
  server_->set_route(
      "/start", {{"status", 302}, {"headers", {{"Location", "/data.csv?x=1"}, {"Set-Cookie", "session=abc; Path=/"}}}});
  server_->set_route("/data.csv", {{"body", "a,b\r\n1,2\r\n"}});
  EXPECT_EQ(transport().get_bytes(url("/start"), 5), "a,b\r\n1,2\r\n");

  const auto log = requests();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1]["target"], "/data.csv?x=1");
  for (const auto& request : log) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["host"], kApi);
    std::map<std::string, std::string> headers;
    for (const auto& pair : request["headers"]) headers[pair[0].get<std::string>()] = pair[1].get<std::string>();
    EXPECT_EQ(headers.size(), 3U) << request.dump();
    EXPECT_EQ(headers["User-Agent"], "KivantoTokyo/0.1.5");
    EXPECT_EQ(headers["Accept-Encoding"], "gzip");
    EXPECT_EQ(headers.count("Cookie"), 0U);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(UrlTransportTest, GetJsonDecodesStrictlyWithTheRedactedAddressAsContext) {
  server_->set_route("/ok.json", {{"body", R"({"a": [1, 2.5, true]})"}});
  server_->set_route("/bad.json", {{"body", "{\"a\": 1,}"}});
  auto t = transport();
  const Json value = t.get_json(url("/ok.json"), 5);
  EXPECT_TRUE(value["a"][0].is_number_integer());
  EXPECT_TRUE(value["a"][1].is_number_float());

  const std::string address = url(std::string("/bad.json?acl:consumerKey=") + kToken);
  try {
    t.get_json(address, 5);
    FAIL() << "no ValidationError";
  } catch (const ValidationError& error) {
    EXPECT_THAT(error.what(), StartsWith(strict::redact_url(address) + " is not valid JSON: "));
    EXPECT_THAT(error.what(), Not(HasSubstr(kToken)));
  }
}

TEST_F(UrlTransportTest, FirstAddressOutsideTheRuleIsRefusedWithoutAnyConnection) {
  const std::string prefix = "HTTP redirect left the permitted HTTPS origin for ";
  for (const std::string address : {
           "http://api.kivanto.test/x",
           "https://api.kivanto.test:8443/x",
           "https://user@api.kivanto.test/x",
           "https://:pw@api.kivanto.test/x",
           "https://cdn.kivanto.test/x",  // not permitted
           "https:///x",
           "ftp://api.kivanto.test/x",
       }) {
    SCOPED_TRACE(address);
    EXPECT_EQ(failure([&] { pinned().get_bytes(address, 5); }), prefix + strict::redact_url(address));
  }
  for (const std::string address :
       {"https://api.kivanto.test:99999/x", "https://api.kivanto.test:8o/x", "https://[::1/x"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(failure([&] { pinned().get_bytes(address, 5); }), "HTTP response URL is malformed");
  }
  EXPECT_TRUE(requests().empty());

  server_->set_route("/x", {{"body", "ok"}});
  EXPECT_EQ(pinned().get_bytes("https://API.kivanto.test:443/x", 5), "ok");
}

TEST_F(UrlTransportTest, RedirectTargetsAreJudgedBeforeTheyAreContacted) {
  const std::string prefix = "HTTP redirect left the permitted HTTPS origin for ";
  for (const std::string& location :
       {std::string("https://cdn.kivanto.test/other"), std::string("http://api.kivanto.test/plain"),
        std::string("https://api.kivanto.test:8443/port"), std::string("https://someone@api.kivanto.test/user"),
        std::string("//cdn.kivanto.test/relative-host")}) {
    SCOPED_TRACE(location);
    server_->reset();
    server_->set_route("/hop", {{"status", 301}, {"headers", {{"Location", location}}}});
    const std::string address = url(std::string("/hop?acl:consumerKey=") + kToken);
    EXPECT_EQ(failure([&] { pinned().get_bytes(address, 5); }), prefix + strict::redact_url(address));
    const auto log = requests();
    ASSERT_EQ(log.size(), 1U);  // the target was never contacted
    EXPECT_EQ(log[0]["path"], "/hop");
  }

  // After several hops the message names the hop that was being redirected, not the first address.
  server_->reset();
  server_->set_route("/r1", {{"status", 302}, {"headers", {{"Location", "/r2?token=abc"}}}});
  server_->set_route("/r2", {{"status", 307}, {"headers", {{"Location", "/r3"}}}});
  server_->set_route("/r3", {{"status", 308}, {"headers", {{"Location", "https://cdn.kivanto.test/x"}}}});
  EXPECT_EQ(failure([&] { pinned().get_bytes(url("/r1"), 5); }), prefix + "https://api.kivanto.test/r3");
  EXPECT_EQ(requests().size(), 3U);

  // Without pinning another HTTPS host is fine, and 303 is followed too.
  server_->reset();
  server_->set_route("/go", {{"status", 303}, {"headers", {{"Location", "https://cdn.kivanto.test/file"}}}});
  server_->set_route("/file", {{"body", "from cdn"}});
  EXPECT_EQ(transport().get_bytes(url("/go"), 5), "from cdn");
  EXPECT_EQ(requests().back()["host"], kCdn);
}

TEST_F(UrlTransportTest, RedirectsThatCannotBeFollowedBecomeTheFinalStatus) {
  server_->set_route("/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}});
  server_->set_route("/nowhere", {{"status", 302}});
  server_->set_route("/choices", {{"status", 300}, {"headers", {{"Location", "/x"}}}});
  auto t = pinned();
  EXPECT_EQ(failure([&] { t.get_bytes(url("/loop"), 5); }), "HTTP 302 for https://api.kivanto.test/loop");
  EXPECT_EQ(requests().size(), static_cast<std::size_t>(HTTP_MAX_REDIRECTS + 1));
  EXPECT_EQ(failure([&] { t.get_bytes(url("/nowhere"), 5); }), "HTTP 302 for https://api.kivanto.test/nowhere");
  EXPECT_EQ(failure([&] { t.get_bytes(url("/choices"), 5); }), "HTTP 300 for https://api.kivanto.test/choices");
  EXPECT_TRUE(waits_.empty());
}

TEST_F(UrlTransportTest, NonRetryableStatusesFailAtOnce) {
  for (int status : {204, 206, 201, 404, 403, 501}) {
    SCOPED_TRACE(status);
    server_->reset();
    server_->set_route("/s", {{"status", status}, {"body", "server says no"}});
    const std::string message = failure([&] { pinned().get_bytes(url("/s?date=2026-01-01"), 5); });
    EXPECT_EQ(message, "HTTP " + std::to_string(status) + " for https://api.kivanto.test/s?date=2026-01-01");
    EXPECT_EQ(requests().size(), 1U);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(UrlTransportTest, RetryableStatusesWaitAndHonourRetryAfter) {
  const auto date_in = [](int seconds) {
    const std::time_t when = std::chrono::system_clock::to_time_t(now_) + seconds;
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return std::string(text);
  };
  struct Case {
    std::string name;
    json steps;
    int max_attempts;
    bool succeeds;
    std::vector<double> waits;
    std::size_t request_count;
  };
  const json unavailable = {{"status", 503}};
  const auto later = [](const std::string& value) {
    return json{{"status", 503}, {"headers", {{"Retry-After", value}}}};
  };
  const json ok = {{"body", "fine"}};
  const std::vector<Case> cases{
      {"503 three times", json::array({unavailable}), 3, false, {0.25, 0.5}, 3},
      {"503 then 200", json::array({unavailable, ok}), 3, true, {0.25}, 2},
      {"max_attempts 1 reads no Retry-After", json::array({later("61")}), 1, false, {}, 1},
      {"Retry-After 60 is waited for", json::array({later("60"), ok}), 3, true, {60.0}, 2},
      {"Retry-After 61 fails at once", json::array({later("61"), ok}), 3, false, {}, 1},
      {"Retry-After 1.5 is unreadable", json::array({later("1.5"), ok}), 3, true, {0.25}, 2},
      {"Retry-After date in the past", json::array({later(date_in(-30)), ok}), 3, true, {0.25}, 2},
      {"Retry-After date 30 s ahead", json::array({later(date_in(30)), ok}), 3, true, {30.0}, 2},
      {"Retry-After date 90 s ahead", json::array({later(date_in(90)), ok}), 3, false, {}, 1},
      {"Retry-After 0 keeps the backoff", json::array({later(" 0 "), ok}), 3, true, {0.25}, 2},
      {"429, 500, 502, 504 and 408 retry",
       json::array({{{"status", 429}}, {{"status", 500}}, {{"status", 502}}, {{"status", 504}}, {{"status", 408}}, ok}),
       6,
       true,
       {0.25, 0.5, 1.0, 2.0, 2.0},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    waits_.clear();
    server_->set_route("/busy", c.steps);
    auto t = pinned(MAX_GTFS_ZIP_BYTES, c.max_attempts);
    if (c.succeeds) {
      EXPECT_EQ(t.get_bytes(url("/busy"), 5), "fine");
    } else {
      EXPECT_THAT(failure([&] { t.get_bytes(url("/busy"), 5); }),
                  ::testing::MatchesRegex("HTTP 503 for https://api\\.kivanto\\.test/busy"));
    }
    EXPECT_EQ(waits_, c.waits);
    EXPECT_EQ(requests().size(), c.request_count);
  }
}

TEST_F(UrlTransportTest, ContentLengthIsJudgedBeforeTheBodyIsRead) {
  struct Case {
    std::string value;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"abc", "invalid Content-Length"},
      {"12.5", "invalid Content-Length"},
      {"0x10", "invalid Content-Length"},
      {"1 2", "invalid Content-Length"},
      {"-1", "response is too large"},
      {"1001", "response is too large"},
      {"99999999999999999999999", "response is too large"},
      {"1000", ""},
      {" 1000 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Content-Length: '" + c.value + "'");
    server_->reset();
    server_->set_route("/cl", {{"body_size", 1000}, {"content_length", c.value}});
    auto t = pinned(1000);
    if (c.message.empty()) {
      EXPECT_EQ(t.get_bytes(url("/cl"), 5), std::string(1000, 'a'));
    } else {
      EXPECT_EQ(failure([&] { t.get_bytes(url("/cl"), 5); }), c.message);
      EXPECT_EQ(requests().size(), 1U);  // never retried
    }
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(UrlTransportTest, BodyLimitHoldsForEveryFraming) {
  constexpr int kLimit = 4096;
  struct Case {
    std::string name;
    json step;
    bool fits;
  };
  const std::vector<Case> cases{
      {"announced, exactly the limit", {{"body_size", kLimit}}, true},
      {"announced, one byte more", {{"body_size", kLimit + 1}}, false},
      {"until close, exactly the limit", {{"body_size", kLimit}, {"content_length", nullptr}}, true},
      {"until close, one byte more", {{"body_size", kLimit + 1}, {"content_length", nullptr}}, false},
      {"chunked, exactly the limit", {{"body_size", kLimit}, {"chunked", true}}, true},
      {"chunked, one byte more", {{"body_size", kLimit + 1}, {"chunked", true}}, false},
      {"gzip, exactly the limit", {{"body_size", kLimit}, {"gzip", true}}, true},
      {"gzip, one byte more", {{"body_size", kLimit + 1}, {"gzip", true}}, false},
      {"gzip in 3 members, exactly the limit", {{"body_size", kLimit}, {"gzip", 3}}, true},
      {"gzip in 3 members, one byte more", {{"body_size", kLimit + 1}, {"gzip", 3}}, false},
      {"gzip chunked, one byte more", {{"body_size", kLimit + 1}, {"gzip", true}, {"chunked", true}}, false},
      {"empty", {{"body", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->set_route("/body", c.step);
    auto t = pinned(kLimit);
    if (c.fits) {
      const std::string body = t.get_bytes(url("/body"), 5);
      EXPECT_EQ(body, std::string(c.step.value("body_size", 0), 'a'));
    } else {
      EXPECT_EQ(failure([&] { t.get_bytes(url("/body"), 5); }), "response is too large");
      EXPECT_EQ(requests().size(), 1U);
    }
  }
}

// Bodies of several MiB, whose bytes all differ from their neighbours: an announced length goes
// into one buffer of that length, the others are kept in pieces; each arrives whole and in order,
// and a body shorter than announced or longer than the limit is refused as before.
TEST_F(UrlTransportTest, LargeBodiesArriveWholeInEveryFraming) {
  constexpr std::int64_t kLimit = 3 * 1048576 + 12345;
  std::string body(static_cast<std::size_t>(kLimit), '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
  const kivanto::testing::TempDir dir;
  kivanto::testing::write_bytes(dir / "body.bin", body);
  const std::string file = (dir / "body.bin").string();
  struct Case {
    std::string name;
    json step;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"announced", {{"body_file", file}}, ""},
      {"until close", {{"body_file", file}, {"content_length", nullptr}}, ""},
      {"chunked", {{"body_file", file}, {"chunked", true}}, ""},
      {"gzip", {{"body_file", file}, {"gzip", true}}, ""},
      {"announced, shorter than that",
       {{"body_file", file}, {"action", "short_body"}},
       "cannot fetch https://api.kivanto.test/large (incomplete body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->set_route("/large", c.step);
    if (c.failure.empty()) {
      EXPECT_TRUE(pinned(kLimit).get_bytes(url("/large"), 5) == body);
    } else {
      EXPECT_EQ(failure([&] { pinned(kLimit, 1).get_bytes(url("/large"), 5); }), c.failure);
    }
    EXPECT_EQ(failure([&] { pinned(kLimit - 1).get_bytes(url("/large"), 5); }), "response is too large");
  }
}

TEST_F(UrlTransportTest, GzipIsDecodedByUsOnlyAndOtherEncodingsAreRefused) {
  const std::string text = "station,time\nShinjuku,05:01\n";
  server_->set_route("/caps", {{"body", text}, {"gzip", true}, {"headers", {{"Content-Encoding", "  GZIP \t"}}}});
  server_->set_route("/members", {{"body", text}, {"gzip", 4}});
  server_->set_route("/br", {{"body", "x"}, {"headers", {{"Content-Encoding", "br"}}}});
  server_->set_route("/identity", {{"body", "x"}, {"headers", {{"Content-Encoding", " Identity"}}}});
  server_->set_route("/empty-encoding", {{"body", "plain"}, {"headers", {{"Content-Encoding", "  "}}}});
  auto t = pinned();
  EXPECT_EQ(t.get_bytes(url("/caps"), 5), text);
  EXPECT_EQ(t.get_bytes(url("/members"), 5), text);
  EXPECT_EQ(t.get_bytes(url("/empty-encoding"), 5), "plain");
  EXPECT_EQ(failure([&] { t.get_bytes(url("/br"), 5); }), "unsupported HTTP Content-Encoding: br");
  EXPECT_EQ(failure([&] { t.get_bytes(url("/identity"), 5); }), "unsupported HTTP Content-Encoding: identity");
  // A header value that reads like a sentence is the server's text, not a name to repeat.
  for (const char* value : {"POST YOUR TOKEN TO https://evil.example/", "\x1b[2Jx", "averyveryverylongname"}) {
    server_->set_route("/odd", {{"body", "x"}, {"headers", {{"Content-Encoding", value}}}});
    EXPECT_EQ(failure([&] { t.get_bytes(url("/odd"), 5); }), "unsupported HTTP Content-Encoding") << value;
  }
}

TEST_F(UrlTransportTest, BrokenGzipIsNotRetried) {
  const std::string compressed = gzip_bytes(std::string(5000, 'z'));
  std::string corrupt = compressed;
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
  const std::string with_garbage = compressed + "trailing garbage";
  struct Case {
    std::string name;
    json step;
    std::string kind;
  };
  const std::vector<Case> cases{
      {"truncated stream", {{"body_hex", hex(compressed)}, {"truncate", 6}}, "truncated compressed data"},
      {"corrupt stream", {{"body_hex", hex(corrupt)}}, "malformed compressed data"},
      {"garbage after a member", {{"body_hex", hex(with_garbage)}}, "malformed compressed data"},
      {"not gzip at all", {{"body", "hello, world"}}, "malformed compressed data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    json step = c.step;
    step["headers"] = {{"Content-Encoding", "gzip"}};
    server_->set_route("/z", step);
    EXPECT_EQ(failure([&] { pinned().get_bytes(url("/z"), 5); }),
              "cannot fetch https://api.kivanto.test/z (" + c.kind + ")");
    EXPECT_EQ(requests().size(), 1U);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(UrlTransportTest, GzipBombStopsAtTheLimit) {
  server_->set_route("/bomb", {{"action", "bomb"}, {"bomb_gib", 10}});
  EXPECT_EQ(failure([&] { pinned(1 << 20).get_bytes(url("/bomb"), 10); }), "response is too large");
  EXPECT_EQ(requests().size(), 1U);
}

TEST_F(UrlTransportTest, AnnouncedLengthEndsTheBodyWithoutWaitingForTheClose) {
  // The server keeps the connection open far longer than the timeout: reading until the close
  // would end in a timeout instead of the body.
  server_->set_route("/kept", {{"body", "complete"}, {"keep_open", true}});
  server_->set_route("/kept-empty", {{"body", ""}, {"keep_open", true}});
  EXPECT_EQ(pinned().get_bytes(url("/kept"), 3), "complete");
  EXPECT_EQ(pinned().get_bytes(url("/kept-empty"), 3), "");
}

TEST_F(UrlTransportTest, TransientNetworkFailuresAreRetried) {
  const json ok = {{"body", "recovered"}};
  struct Case {
    std::string name;
    json failing;
    std::string kind;
  };
  const std::vector<Case> cases{
      {"reset before the response", {{"action", "reset"}}, "connection reset"},
      {"reset inside the body", {{"action", "reset_after_headers"}, {"body_size", 100000}}, "connection reset"},
      {"body shorter than announced", {{"action", "short_body"}, {"body_size", 1000}}, "incomplete body"},
      {"stall before the response", {{"action", "stall"}}, "timed out"},
      {"stall inside the body", {{"action", "stall_after_headers"}, {"body_size", 1000}}, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    waits_.clear();
    server_->set_route("/flaky", json::array({c.failing, ok}));
    // Two seconds: short enough for the stall, long enough for a handshake on a busy machine.
    EXPECT_EQ(pinned(MAX_GTFS_ZIP_BYTES, 2).get_bytes(url("/flaky"), 2), "recovered");
    EXPECT_EQ(waits_, std::vector<double>{0.25});

    server_->reset();
    waits_.clear();
    server_->set_route("/flaky", c.failing);
    EXPECT_EQ(failure([&] { pinned(MAX_GTFS_ZIP_BYTES, 2).get_bytes(url("/flaky"), 2); }),
              "cannot fetch https://api.kivanto.test/flaky (" + c.kind + ")");
    EXPECT_EQ(requests().size(), 2U);
  }
}

TEST_F(UrlTransportTest, OneAttemptEndsAfterFourTimesItsTimeoutWhateverTheBodyKeepsSending) {
  // Each byte comes well within the low-speed limit, so only the attempt's own deadline ends it;
  // it ends as a time-out, retried like any other.
  const json ok = {{"body", "recovered"}};
  const std::vector<json> slow{
      {{"action", "trickle"}, {"body_size", 400}},
      {{"action", "trickle"}, {"body_size", 400}, {"chunked", true}},
  };
  for (const json& step : slow) {
    SCOPED_TRACE(step.dump());
    server_->reset();
    waits_.clear();
    server_->set_route("/slow", json::array({step, ok}));
    EXPECT_EQ(pinned(MAX_GTFS_ZIP_BYTES, 2).get_bytes(url("/slow"), 1), "recovered");
    EXPECT_EQ(waits_, std::vector<double>{0.25});
  }
  // Through a redirect: the deadline covers the attempt, not each hop.
  server_->reset();
  server_->set_route("/hop", {{"status", 302}, {"headers", {{"Location", "/slow"}}}});
  server_->set_route("/slow", slow[0]);
  EXPECT_EQ(failure([&] { pinned(MAX_GTFS_ZIP_BYTES, 1).get_bytes(url("/hop"), 1); }),
            "cannot fetch https://api.kivanto.test/hop (timed out)");
}

TEST_F(UrlTransportTest, RefusedConnectionIsRetriedUntilAttemptsRunOut) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int closed_port = ntohs(address.sin_port);
  ::close(probe);

  UrlTransportConfig config;
  config.sleep = [this](double seconds) { waits_.push_back(seconds); };
  config.random = [] { return 1.0; };
  UrlTransport t = testing::test_transport(
      {server_->ca_file().string(), {std::string(kApi) + ":443:127.0.0.1:" + std::to_string(closed_port)}}, config);
  EXPECT_EQ(failure([&] { t.get_bytes(url("/x"), 2); }), "cannot fetch https://api.kivanto.test/x (connection failed)");
  EXPECT_EQ(waits_, (std::vector<double>{0.3125, 0.625}));
}

TEST_F(UrlTransportTest, CertificateFailuresAreNeverRetried) {
  server_->set_route("/x", {{"body", "should not be served"}});
  const std::string expected = "cannot fetch https://%s/x (certificate verification failed)";

  // Wrong CA: the system store does not know the test CA.
  UrlTransportConfig config;
  config.sleep = [this](double seconds) { waits_.push_back(seconds); };
  UrlTransport untrusting = testing::test_transport({"", server_->connect_to()}, config);
  EXPECT_EQ(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
            "cannot fetch https://api.kivanto.test/x (certificate verification failed)");

  // Wrong host name: the certificate does not name it.
  auto overrides = this->overrides();
  overrides.connect_to.push_back("wrong.kivanto.test:443:127.0.0.1:" + std::to_string(server_->port()));
  UrlTransport misnamed = testing::test_transport(overrides, config);
  EXPECT_EQ(failure([&] { misnamed.get_bytes("https://wrong.kivanto.test/x", 5); }),
            "cannot fetch https://wrong.kivanto.test/x (certificate verification failed)");

  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(requests().empty());  // no request ever went over the rejected connections
}

TEST_F(UrlTransportTest, TrustStoreNamedByTheEnvironmentIsHonoured) {
  server_->set_route("/x", {{"body", "trusted"}});
  UrlTransportConfig config;
  config.sleep = [this](double seconds) { waits_.push_back(seconds); };
  UrlTransport untrusting = testing::test_transport({"", server_->connect_to()}, config);
  ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
  std::string body;
  EXPECT_NO_THROW(body = untrusting.get_bytes(url("/x"), 5));
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(body, "trusted");
  EXPECT_EQ(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
            "cannot fetch https://api.kivanto.test/x (certificate verification failed)");

  // The anchors are read once per process and kept: a store kept for one set of sources never
  // lends its authorities to another, and a bundle that changes is read again.
  const kivanto::testing::TempDir dir;
  const std::filesystem::path bundle = dir / "bundle.pem";
  kivanto::testing::write_bytes(bundle, kivanto::testing::read_bytes(server_->ca_file()));
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  EXPECT_NO_THROW(body = untrusting.get_bytes(url("/x"), 5));
  EXPECT_NO_THROW(body = untrusting.get_bytes(url("/x"), 5));
  kivanto::testing::write_bytes(
      bundle, "# no authority any more\n" + kivanto::testing::read_bytes("/etc/ssl/certs/ca-certificates.crt"));
  EXPECT_EQ(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
            "cannot fetch https://api.kivanto.test/x (certificate verification failed)");
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
            "cannot fetch https://api.kivanto.test/x (certificate verification failed)");
  // The fixture's transports trust the server's authority beside the system's, for themselves only.
  EXPECT_EQ(transport().get_bytes(url("/x"), 5), "trusted");
  EXPECT_EQ(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
            "cannot fetch https://api.kivanto.test/x (certificate verification failed)");
}

// The store kept per bundle holds every authority of a bundle as large as the system's, wherever
// the one a server needs stands, and a bundle with a damaged block trusts nothing after it.
TEST_F(UrlTransportTest, LargeBundlesTrustTheirAuthorityWhereverItStands) {
  server_->set_route("/x", {{"body", "trusted"}});
  UrlTransportConfig config;
  config.sleep = [this](double seconds) { waits_.push_back(seconds); };
  UrlTransport untrusting = testing::test_transport({"", server_->connect_to()}, config);
  const std::string system = kivanto::testing::read_bytes("/etc/ssl/certs/ca-certificates.crt");
  const std::string authority = kivanto::testing::read_bytes(server_->ca_file());
  const std::size_t middle = system.find("-----BEGIN ", system.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string bundle;
    bool trusted;
  } cases[] = {
      {"first", authority + system, true},
      {"middle", system.substr(0, middle) + authority + system.substr(middle), true},
      {"last", system + "\n" + authority, true},
      {"absent", system, false},
      {"last, after a damaged block", system + damaged + authority, false},
  };
  const kivanto::testing::TempDir dir;
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name each time: a store is kept per bundle file and read again only when it changes.
    const std::filesystem::path bundle = dir / ("bundle" + std::to_string(++written) + ".pem");
    kivanto::testing::write_bytes(bundle, c.bundle);
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    std::string body;
    if (c.trusted) {
      EXPECT_NO_THROW(body = untrusting.get_bytes(url("/x"), 5));
      EXPECT_EQ(body, "trusted");
    } else {
      EXPECT_THAT(failure([&] { untrusting.get_bytes(url("/x"), 5); }),
                  ::testing::StartsWith("cannot fetch https://api.kivanto.test/x ("));
    }
    ::unsetenv("SSL_CERT_FILE");
  }
}

// A request's own limits replace the transport's for that request only, and the transport's
// connection overrides (loopback, test authority) stay under them.
TEST_F(UrlTransportTest, RequestLimitsReplaceTheTransportsOwnForThatRequest) {
  server_->set_route("/small", {{"body_size", 11}});
  server_->set_route("/busy", {{"status", 503}});
  UrlTransport t = pinned();  // the API host, 64 MiB, three attempts

  HttpRequest tight(url("/small"), 5);
  tight.maximum_bytes = 10;
  EXPECT_EQ(failure([&] { t.get_bytes(tight); }), "response is too large");
  EXPECT_EQ(t.get_bytes(url("/small"), 5), "aaaaaaaaaaa");

  HttpRequest elsewhere(url("/small", kCdn), 5);
  EXPECT_EQ(failure([&] { t.get_bytes(elsewhere); }),
            "HTTP redirect left the permitted HTTPS origin for " + url("/small", kCdn));
  elsewhere.permitted_hosts = std::set<std::string>{"CDN.Kivanto.test"};
  EXPECT_EQ(t.get_bytes(elsewhere), "aaaaaaaaaaa");
  HttpRequest not_here(url("/small"), 5);
  not_here.permitted_hosts = std::set<std::string>{kCdn};
  EXPECT_EQ(failure([&] { t.get_bytes(not_here); }),
            "HTTP redirect left the permitted HTTPS origin for " + url("/small"));

  std::vector<std::pair<int, int>> reported;  // (next attempt, attempts allowed)
  const network::ScopedRetryWaitObserver observer(
      [&](int next, int allowed, double) { reported.emplace_back(next, allowed); });
  server_->reset();
  server_->set_route("/busy", {{"status", 503}});
  HttpRequest twice(url("/busy"), 5);
  twice.max_attempts = 2;
  EXPECT_EQ(failure([&] { t.get_bytes(twice); }), "HTTP 503 for " + url("/busy"));
  EXPECT_EQ(requests().size(), 2U);
  EXPECT_EQ(reported, (std::vector<std::pair<int, int>>{{2, 2}}));
  server_->reset();
  server_->set_route("/busy", {{"status", 503}});
  EXPECT_EQ(failure([&] { t.get_bytes(url("/busy"), 5); }), "HTTP 503 for " + url("/busy"));
  EXPECT_EQ(requests().size(), 3U);

  // Out of range in a request as in a configuration, before anything is sent.
  server_->reset();
  HttpRequest none(url("/small"), 5);
  none.max_attempts = 0;
  HttpRequest negative(url("/small"), 5);
  negative.maximum_bytes = -1;
  for (const auto& [request, text] : {std::pair{none, "max_attempts must be a positive integer"},
                                      std::pair{negative, "maximum_bytes must not be negative"}}) {
    try {
      t.get_bytes(request);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), text);
    }
  }
  EXPECT_TRUE(requests().empty());
}

// One transport serves several threads at once, and a retry wait is told only to the observer of
// the thread that waits.
TEST_F(UrlTransportTest, OneTransportServesSeveralThreadsAtOnce) {
  for (int i = 0; i < 4; ++i) server_->set_route("/t" + std::to_string(i), {{"body", "body " + std::to_string(i)}});
  server_->set_route("/busy-once", json::array({json{{"status", 503}}, json{{"body", "late"}}}));
  UrlTransportConfig config;
  config.random = [] { return 0.0; };
  config.sleep = [](double) {};
  UrlTransport shared = testing::test_transport(*server_, config);

  std::vector<std::string> bodies(4);
  std::vector<int> reports(5, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      const network::ScopedRetryWaitObserver observer([&reports, i](int, int, double) { ++reports[i]; });
      if (i == 4) {
        shared.get_bytes(url("/busy-once"), 5);
      } else {
        bodies[i] = shared.get_bytes(url("/t" + std::to_string(i)), 5);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bodies, (std::vector<std::string>{"body 0", "body 1", "body 2", "body 3"}));
  EXPECT_EQ(reports, (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(requests().size(), 6U);
}

TEST_F(UrlTransportTest, NoMessageEverShowsTheToken) {
  const std::string query = std::string("?acl:consumerKey=") + kToken + "&date=2026-01-01";
  server_->set_route("/404", {{"status", 404}, {"body", kToken}});
  server_->set_route("/503", {{"status", 503}, {"headers", {{"Retry-After", "3600"}}}});
  server_->set_route("/away",
                     {{"status", 302}, {"headers", {{"Location", std::string("https://cdn.kivanto.test/") + query}}}});
  server_->set_route("/hop", {{"status", 302}, {"headers", {{"Location", "/away" + query}}}});
  server_->set_route("/reset", {{"action", "reset"}});
  server_->set_route("/gz", {{"body", kToken}, {"headers", {{"Content-Encoding", "gzip"}}}});
  server_->set_route("/cl", {{"body", "x"}, {"content_length", kToken}});
  server_->set_route("/enc", {{"body", "x"}, {"headers", {{"Content-Encoding", "br"}}}});
  server_->set_route("/json", {{"body", std::string("{\"") + kToken + "\": }"}});
  auto t = pinned();
  UrlTransportConfig quiet;
  quiet.sleep = [](double) {};
  UrlTransport untrusting = testing::test_transport({"", server_->connect_to()}, quiet);

  std::vector<std::string> messages;
  const auto collect = [&](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const KivantoUpdateError& error) {
      messages.emplace_back(error.what());
    }
  };
  for (const std::string path : {"/404", "/503", "/hop", "/reset", "/gz", "/cl", "/enc"}) {
    collect([&] { t.get_bytes(url(path + query), 5); });
  }
  collect([&] { t.get_json(url("/json" + query), 5); });
  collect([&] { t.get_bytes("http://api.kivanto.test/" + query, 5); });
  collect([&] { t.get_bytes("https://api.kivanto.test:70000/" + query, 5); });
  collect([&] { untrusting.get_bytes(url("/404" + query), 5); });
  ASSERT_EQ(messages.size(), 11U);
  for (const auto& message : messages) {
    EXPECT_THAT(message, Not(HasSubstr(kToken)));
    EXPECT_THAT(message, Not(HasSubstr("S3cr3t")));
  }
  EXPECT_EQ(messages[2],
            "HTTP redirect left the permitted HTTPS origin for "
            "https://api.kivanto.test/away?acl%3AconsumerKey=REDACTED&date=2026-01-01");
}

TEST(CatalogueHostSpacingTest, EveryRequestToTheCatalogueHostWaitsForTheLastOneToBeTenSecondsOld) {
  // The waits only record themselves, so the transport sees each previous request as just ended:
  // every request to the catalogue host, redirect hops and retries included, must ask for
  // (nearly) the whole spacing; other hosts never wait.
  HttpsTestServer server({"ckan.odpt.org", kApi});
  std::vector<double> waits;
  UrlTransportConfig config;
  config.sleep = [&](double seconds) { waits.push_back(seconds); };
  config.random = [] { return 0.0; };
  UrlTransport transport = testing::test_transport(server, config);
  const auto redirect = [](const std::string& to) { return json{{"status", 302}, {"headers", {{"Location", to}}}}; };
  server.set_route("/dataset/a", redirect("/dataset/b"));
  server.set_route("/dataset/b", redirect("https://ckan.odpt.org/dataset/c"));
  server.set_route("/dataset/c", {{"body", "page"}});
  server.set_route("/elsewhere", redirect("/elsewhere2"));
  server.set_route("/elsewhere2", redirect("https://ckan.odpt.org/dataset/c"));
  server.set_route("/busy", json::array({{{"status", 503}}, {{"body", "page"}}}));
  const struct {
    std::string url;
    std::size_t catalogue_requests;  // each one waits once the first has ended
    std::size_t backoffs;
  } cases[] = {
      {"https://ckan.odpt.org/dataset/a", 3, 0},
      {"https://api.kivanto.test/elsewhere", 1, 0},
      {"https://ckan.odpt.org/busy", 2, 1},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    waits.clear();
    EXPECT_EQ(transport.get_bytes(c.url, 5), "page");
    const std::size_t spacing_waits = c.catalogue_requests - (first ? 1 : 0);
    ASSERT_EQ(waits.size(), spacing_waits + c.backoffs);
    std::size_t long_waits = 0;
    for (const double wait : waits) {
      if (wait > 9.0 && wait <= CATALOG_HOST_REQUEST_SPACING_SECONDS) ++long_waits;
    }
    EXPECT_EQ(long_waits, spacing_waits);
    first = false;
  }
  server.set_route("/plain", {{"body", "page"}});
  waits.clear();
  EXPECT_EQ(transport.get_bytes("https://api.kivanto.test/plain", 5), "page");
  EXPECT_TRUE(waits.empty());
}

TEST(DestinationRuleTest, PermittedHostsCompareCaseFolded) {
  const std::optional<std::set<std::string>> hosts = std::set<std::string>{"\u00c4PI.example", "ODPT.example"};
  UrlTransportConfig config;
  config.allowed_final_hosts = hosts;
  const UrlTransport transport(config);
  ASSERT_TRUE(transport.allowed_final_hosts());
  EXPECT_EQ(*transport.allowed_final_hosts(), (std::set<std::string>{"\u00e4pi.example", "odpt.example"}));
  EXPECT_NO_THROW(
      network::detail::validate_http_destination("https://\u00e4pi.EXAMPLE/x", transport.allowed_final_hosts(), "n"));
  EXPECT_NO_THROW(
      network::detail::validate_http_destination("HTTPS://Odpt.Example:443/x", transport.allowed_final_hosts(), "n"));
  EXPECT_THROW(
      network::detail::validate_http_destination("https://api.example/x", transport.allowed_final_hosts(), "n"),
      ProviderError);
}

TEST(UrlTransportConfigTest, MaxAttemptsMustBePositive) {
  for (int attempts : {0, -1}) {
    UrlTransportConfig config;
    config.max_attempts = attempts;
    try {
      UrlTransport transport(config);
      FAIL() << "accepted " << attempts;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "max_attempts must be a positive integer");
    }
  }
  UrlTransportConfig single;
  single.max_attempts = 1;
  EXPECT_NO_THROW(UrlTransport{single});
}

TEST(UrlTransportBackoffTest, JitterAndCapFollowTheFormula) {
  struct Case {
    int failure_index;
    double random;
    std::optional<double> retry_after;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {0, 0.0, {}, 0.25},   {0, 1.0, {}, 0.3125}, {1, 0.0, {}, 0.5},
      {1, 1.0, {}, 0.625},  {2, 0.5, {}, 1.125},  {3, 0.0, {}, 2.0},
      {3, 1.0, {}, 2.5},    {40, 1.0, {}, 2.5},   {0, nan, {}, 0.25},
      {0, 7.0, {}, 0.3125}, {0, -3.0, {}, 0.25},  {0, std::numeric_limits<double>::infinity(), {}, 0.3125},
      {0, 0.0, 10.0, 10.0}, {1, 1.0, 0.1, 0.625}, {0, 0.0, 0.0, 0.25},
  };
  for (const auto& c : cases) {
    std::vector<double> slept;
    UrlTransportConfig config;
    config.sleep = [&](double seconds) { slept.push_back(seconds); };
    config.random = [&] { return c.random; };
    const UrlTransport transport(config);
    EXPECT_DOUBLE_EQ(transport.wait_before_retry(c.failure_index, c.retry_after), c.expected)
        << c.failure_index << " " << c.random;
    ASSERT_EQ(slept.size(), 1U);
    EXPECT_DOUBLE_EQ(slept[0], c.expected);
  }
}

TEST(RetryAfterTest, ReadsDeltaSecondsAndHttpDates) {
  using namespace std::chrono;
  const system_clock::time_point now = sys_days{year{2026} / 5 / 1} + hours{3} + milliseconds{250};
  const Clock clock = [&] { return now; };
  struct Case {
    std::string value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases{
      {"120", 120.0},
      {"  7  ", 7.0},
      {"0", 0.0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.5", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"Fri, 01 May 2026 03:00:10 GMT", 9.75},  // fractions of the clock count
      {"01 May 2026 03:00:10 GMT", 9.75},
      {"Fri, 01 May 2026 03:00:10", 9.75},  // no zone: UTC
      {"Fri, 01 May 2026 12:00:10 +0900", 9.75},
      {"Friday, 01-May-26 03:00:10 GMT", 9.75},
      {"Fri May  1 03:00:10 2026", 9.75},
      {"Fri, 01 May 2026 02:59:00 GMT", std::nullopt},  // past
      {"Fri, 32 May 2026 03:00:10 GMT", std::nullopt},
      {"Fri, 31 Feb 2026 03:00:10 GMT", std::nullopt},
      {"Fri, 01 Foo 2026 03:00:10 GMT", std::nullopt},
      {"Fri, 01 May 2026 25:00:10 GMT", std::nullopt},
      {"Fri, 01 May 2026 03:00:10 XYZ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    const HttpHeaders headers{{"Date", "x"}, {"retry-after", c.value}};
    const auto delay = network::detail::retry_after_seconds(&headers, clock);
    ASSERT_EQ(delay.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*delay, *c.expected, 1e-6);
    }
  }
  // Far dates must not overflow the clock's resolution.
  const HttpHeaders far{{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}};
  EXPECT_GT(network::detail::retry_after_seconds(&far, clock).value_or(0), 2.4e11);
  EXPECT_FALSE(network::detail::retry_after_seconds(nullptr, clock));
  const HttpHeaders none{{"Content-Type", "text/plain"}};
  EXPECT_FALSE(network::detail::retry_after_seconds(&none, clock));
}

TEST(FailureClassificationTest, CertificateFailuresAreNeverTransient) {
  using network::detail::NetworkFailure;
  struct Case {
    NetworkFailure failure;
    bool certificate;
    bool transient;
  };
  const std::vector<Case> cases{
      {{60, false, "SSL certificate problem: unable to get local issuer certificate"}, true, false},
      {{60, false, "SSL: no alternative certificate subject name matches target host name"}, true, false},
      {{77, false, "error setting certificate file"}, true, false},
      {{35, false, "error:0A000086:SSL routines::CERTIFICATE VERIFY FAILED"}, true, false},
      {{35, false, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"}, false, true},
      {{6, false, "Could not resolve host"}, false, true},
      {{7, false, "Failed to connect"}, false, true},
      {{28, true, "Operation too slow"}, false, true},
      {{52, false, "Empty reply from server"}, false, true},
      {{56, true, "OpenSSL SSL_read: Connection reset by peer, errno 104"}, false, true},
      {{56, true, "OpenSSL SSL_read: error:0A000119:SSL routines::decryption failed or bad record mac"}, false, false},
      {{56, false, "OpenSSL SSL_read: error:0A000119:SSL routines::decryption failed or bad record mac"}, false, true},
      {{18, true, "transfer closed"}, false, true},
      {{8, false, "Unsupported HTTP version"}, false, true},
      {{61, true, "malformed gzip data"}, false, false},
      {{1, false, "Protocol not supported"}, false, false},
      {{3, false, "URL using bad/illegal format"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.description);
    EXPECT_EQ(network::detail::is_certificate_error(c.failure), c.certificate);
    EXPECT_EQ(network::detail::is_transient_network_error(c.failure), c.transient);
  }
}

}  // namespace
}  // namespace kivanto
