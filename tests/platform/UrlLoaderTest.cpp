// The synchronous URL request against the fake HTTP peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/UrlCache.h"
#include "platform/UrlLoader.h"
#include "tests/peers/FakeHttpServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using platform::UrlLoader;
using platform::UrlReply;
using platform::UrlRequest;
using testpeers::FakeHttpServer;
using testpeers::Fields;
using testpeers::ScriptedReply;

namespace {

// No request of these tests may reach the user's data folder: the program has one of its own.
const auto* const dataFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("UrlLoaderTest"));

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

UrlRequest get(const std::string& url, platform::Duration timeout = platform::Duration(10)) {
  UrlRequest request(url);
  request.timeoutInterval = timeout;
  return request;
}

}  // namespace

// Each case sends one request and compares the header names on the wire, in order, with the
// expected list. Host goes first unless the caller gave one, the caller's names keep their
// spelling and order, and Content-Length is added last for a body or for any POST.
TEST(UrlLoaderTest, SendsHostAndTheCallersFieldsOnly) {
  FakeHttpServer server;
  server.route("/echo", ScriptedReply::text(200, "ok"));
  struct Case {
    const char* name;
    std::string method;
    Fields fields;
    std::string body;
    std::vector<std::string> expectedNames;
  };
  const Case cases[] = {
      {"plain GET", "GET", {}, "", {"Host"}},
      {"fields in the caller's order, kept as given",
       "GET",
       {{"X-Requested-with", "XMLHttpRequest"},
        {"Accept", "*/*"},
        {"Connection", "Keep-Alive"},
        {"Accept-Encoding", "identity"},
        {"User-Agent", "Parvane+/1.0"}},
       "",
       {"Host", "X-Requested-with", "Accept", "Connection", "Accept-Encoding", "User-Agent"}},
      {"the caller's own Host is not doubled",
       "GET",
       {{"Cookie", "uid=1"}, {"Host", "camera.local"}},
       "",
       {"Cookie", "Host"}},
      {"a body gets its length",
       "POST",
       {{"Content-Type", "text/plain"}},
       "abc",
       {"Host", "Content-Type", "Content-Length"}},
      {"POST without body says 0", "POST", {}, "", {"Host", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes recorded[0] this case's request, and a size of exactly 1 shows the
    // loader sent it once.
    server.clearRequests();
    UrlRequest request = get(server.url("/echo?a=1"));
    request.method = c.method;
    request.headers = c.fields;
    request.body.assign(c.body.begin(), c.body.end());
    UrlReply reply = UrlLoader::sendSynchronousRequest(request);
    ASSERT_TRUE(reply.ok) << reply.error;
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, c.method);
    EXPECT_EQ(recorded[0].target, "/echo?a=1");
    EXPECT_EQ(recorded[0].version, "HTTP/1.1");
    // The second case checks that "X-Requested-with" keeps its odd spelling. The third shows that
    // a caller-supplied Host leaves the list as the caller's two names, with no Host put in front.
    EXPECT_EQ(recorded[0].headerNames(), c.expectedNames);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(recorded[0].header(name), value);
    EXPECT_EQ(recorded[0].body, c.body);
    // For "abc" the expected value is "3". For the POST without a body, body.size() is 0, so the
    // field must read "0" rather than be left out.
    if (!c.body.empty() || c.method == "POST") {
      EXPECT_EQ(recorded[0].header("Content-Length"), std::to_string(c.body.size()));
    }
  }
  // The Host field names the port.
  EXPECT_EQ(server.requests().back().header("Host"), server.hostPort());
}

// The server frames bodies in different ways: Content-Length, chunked, read until close, and
// multipart. The loader must return status and body the same way for each, treat 404 and 401 as
// ordinary replies, and hand back a multipart body whole.
TEST(UrlLoaderTest, RepliesComeBackWithStatusFieldsAndBody) {
  FakeHttpServer server;
  ScriptedReply ordered =
      ScriptedReply::text(200, "hello", {{"Content-Type", "text/plain"}, {"X-B", "2"}, {"X-A", "1"}});
  server.route("/ordered", ordered);
  server.route("/missing", ScriptedReply::text(404, "no such page"));
  ScriptedReply chunked = ScriptedReply::text(200, "a body sent in small chunks");
  // With chunked on, the body arrives in chunks that the loader has to join back into one body.
  chunked.chunked = true;
  server.route("/chunked", chunked);
  ScriptedReply untilClose = ScriptedReply::text(200, "read to the end");
  // With no length field, the body ends only when the server closes the connection.
  untilClose.contentLength = false;
  server.route("/close", untilClose);
  server.route("/auth", ScriptedReply::text(401, "denied", {{"WWW-Authenticate", "Basic realm=\"cam\""}}));
  ScriptedReply multipart;
  multipart.boundary = "frame";
  // One JPEG part with no delay. The expected /stream body below shows the loader keeps the
  // boundary lines and the closing "--frame--" as body bytes.
  multipart.parts = {{{{"Content-Type", "image/jpeg"}}, "JPEG", 0ms}};
  server.route("/stream", multipart);

  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/ordered", 200, "hello"},
      {"/missing", 404, "no such page"},  // an error status is still a reply
      {"/chunked", 200, "a body sent in small chunks"},
      {"/close", 200, "read to the end"},
      {"/auth", 401, "denied"},  // never answered by the loader
      {"/stream", 200, "--frame\r\nContent-Type: image/jpeg\r\n\r\nJPEG\r\n--frame--\r\n"},  // not split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url(c.path)));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.statusCode(), c.status);
    EXPECT_EQ(text(reply.body), c.body);
    // No redirect happens on these routes, so the response URL equals the one requested.
    EXPECT_EQ(reply.response.url, server.url(c.path));
  }
  // This is sent again to inspect the fields: they come back in the scripted order, not sorted,
  // followed by the Content-Length "5" that the server adds for the five bytes of "hello".
  UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/ordered")));
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Content-Type", "text/plain"}, {"X-B", "2"}, {"X-A", "1"}, {"Content-Length", "5"}};
  EXPECT_EQ(reply.response.headers, fields);
  // header() matches names exactly, so "x-a" misses "X-A", while headerCaseInsensitive() finds it.
  EXPECT_EQ(reply.response.header("x-a"), std::nullopt);  // exact-name look-up
  EXPECT_EQ(reply.response.headerCaseInsensitive("x-a"), "1");
  // The 401 was asked once: no second attempt with anything.
  int authRequests = 0;
  // Every recorded /auth request is counted. Exactly one, with no Authorization field, shows the
  // 401 was not retried with credentials.
  for (const auto& request : server.requests())
    if (request.path == "/auth") {
      ++authRequests;
      EXPECT_FALSE(request.header("Authorization"));
    }
  EXPECT_EQ(authRequests, 1);
}

// A synchronous call from the main thread must block without servicing the main queue. A posted
// task and a timer due almost at once stay unrun until the slow reply arrives, and they must run
// afterwards, so they were held back, not lost.
TEST(UrlLoaderTest, MainThreadCallerRunsNoEventsWhileItWaits) {
  ASSERT_TRUE(platform::isMainThread());
  FakeHttpServer server;
  ScriptedReply slow = ScriptedReply::text(200, "late");
  // A 300 ms server delay makes the wait far longer than the timer's 0.001 interval.
  slow.delay = 300ms;
  server.route("/slow", slow);

  std::atomic<bool> taskRan{false};
  platform::mainQueue().async([&] { taskRan = true; });
  std::atomic<bool> timerRan{false};
  auto timer = platform::mainQueue().after(platform::Duration(0.001), [&] { timerRan = true; });
  UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/slow")));
  // The main queue's task and timer were due long before the reply came, but
  // nothing ran on this thread while it waited.
  EXPECT_FALSE(taskRan.load());
  EXPECT_FALSE(timerRan.load());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(text(reply.body), "late");
  // Once the call has returned, both the task and the timer must run, which shows the queue was
  // only blocked during the call.
  EXPECT_TRUE(testsupport::waitUntil([&] { return taskRan.load() && timerRan.load(); }));
}

// Eight callers block in the synchronous call at the same time on the global queue. Each must get
// the full "pool" reply and must be running off the main thread.
TEST(UrlLoaderTest, WorksFromPoolThreadsAtTheSameTime) {
  FakeHttpServer server;
  ScriptedReply slow = ScriptedReply::text(200, "pool");
  slow.delay = 100ms;
  server.route("/pool", slow);
  constexpr int kCallers = 8;
  std::atomic<int> good{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kCallers; ++i) {
    // The tasks capture locals by reference, so the test body must stay alive until all of them
    // have counted themselves finished, which the 20000 ms wait below provides.
    platform::globalQueue().async([&] {
      UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/pool")));
      // good counts only replies that succeeded on every check, so a lower total shows at least
      // one caller failed in some way.
      if (reply.ok && reply.statusCode() == 200 && text(reply.body) == "pool" && !platform::isMainThread())
        ++good;
      ++finished;
    });
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return finished.load() == kCallers; }, 20000ms));
  EXPECT_EQ(good.load(), kCallers);

  // The asynchronous form completes on the global queue.
  std::atomic<bool> done{false};
  // onMain starts true, so the EXPECT_FALSE below passes only after the callback has stored what
  // it saw.
  std::atomic<bool> onMain{true};
  UrlReply result;
  std::mutex mutex;
  // The callback writes result under the mutex and the test reads it under the same mutex after
  // done is set.
  UrlLoader::sendAsynchronousRequest(get(server.url("/pool")), [&](UrlReply reply) {
    std::lock_guard lock(mutex);
    result = std::move(reply);
    onMain = platform::isMainThread();
    done = true;
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }, 20000ms));
  // Holding the lock orders the reads of result after the callback's writes.
  std::lock_guard lock(mutex);
  EXPECT_FALSE(onMain.load());
  EXPECT_EQ(text(result.body), "pool");
}

// There are two ways to time out: /stall never sends a head, while /halfway promises 100 bytes and
// sends 15. Both must give ok false, this exact error, status 0 and an empty body, so the partial
// body is thrown away.
TEST(UrlLoaderTest, TimeOutIsNoReply) {
  FakeHttpServer server;
  ScriptedReply stall;
  stall.stall = true;
  server.route("/stall", stall);
  // The head arrives, then the body stops: the time-out is an idle one.
  auto stream = std::make_shared<testpeers::LiveStream>();
  ScriptedReply halfway;
  halfway.headers = {{"Content-Length", "100"}};
  halfway.live = stream;
  server.route("/halfway", halfway);

  for (const char* path : {"/stall", "/halfway"}) {
    SCOPED_TRACE(path);
    // Only for /halfway, the stream is fed part of the promised body and then nothing more,
    // leaving the loader idle until its 0.3 time-out.
    if (std::string(path) == "/halfway") stream->send("only part of it");
    UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url(path), platform::Duration(0.3)));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "The request timed out.");
    EXPECT_TRUE(reply.timedOut());
    EXPECT_EQ(reply.statusCode(), 0);
    EXPECT_TRUE(reply.body.empty());
  }

  // Without a time-out of its own a request takes the platform's default, by name.
  testsupport::TestTiming::Installed timing;
  // The default is looked up by the name "url.defaultTimeout". Setting it to 0.2 lets a request
  // built without get(), and so with no time-out of its own, end quickly against /stall.
  timing->setDelay("url.defaultTimeout", platform::Duration(0.2));
  UrlReply reply = UrlLoader::sendSynchronousRequest(UrlRequest(server.url("/stall")));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "The request timed out.");
}

// Failures that reach the network (hang-up, a non-HTTP status line, a short body, a closed port)
// must be told apart from requests refused before any connection: CR/LF in the URL or a field
// value, a space in a field name, https, no host, or a port above 65535.
TEST(UrlLoaderTest, TransportErrorsAndBrokenRepliesAreNoReply) {
  FakeHttpServer server;
  ScriptedReply hangUp;
  hangUp.closeWithoutReply = true;
  server.route("/hangup", hangUp);
  ScriptedReply garbage;
  garbage.raw = "SSH-2.0-OpenSSH\r\n\r\n";
  server.route("/garbage", garbage);
  ScriptedReply shortBody;
  // The reply promises 10 bytes, sends 3 and ends, which is reported as a lost connection rather
  // than returned as a short body.
  shortBody.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
  server.route("/short", shortBody);

  // The port comes from a server destroyed at the end of the block, so the test expects the
  // connection to it to be refused.
  uint16_t closedPort;
  {
    FakeHttpServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string url;
    Fields fields;
    const char* error;
  };
  const Case cases[] = {
      {server.url("/hangup"), {}, "The network connection was lost."},
      {server.url("/garbage"), {}, "cannot parse response"},
      {server.url("/short"), {}, "The network connection was lost."},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, "Could not connect to the server."},
      {server.url("/a\r\nX-Injected: 1"), {}, "bad URL"},
      {server.url("/ok"), {{"X-Field", "value\r\nX-Injected: 1"}}, "bad URL"},
      {server.url("/ok"), {{"Bad Name", "v"}}, "bad URL"},
      {"https://127.0.0.1/", {}, "unsupported URL"},
      {"http:///nohost", {}, "bad URL"},
      {"http://127.0.0.1:99999/", {}, "bad URL"},
  };
  const size_t before = server.requestCount();
  int reached = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlRequest request = get(c.url);
    request.headers = c.fields;
    UrlReply reply = UrlLoader::sendSynchronousRequest(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    const bool refusedHere = std::string(c.error) == "bad URL" || std::string(c.error) == "unsupported URL";
    // reached counts the cases meant to arrive at this server: those not refused locally and not
    // aimed at the closed port. Here that is /hangup, /garbage and /short, so 3.
    if (!refusedHere && c.url.find(std::to_string(closedPort)) == std::string::npos) ++reached;
  }
  // Refused requests never reached the server: no injected line went out.
  EXPECT_EQ(server.requestCount(), before + size_t(reached));
  // An X-Injected field on any recorded request would mean a CR/LF sequence split a line on the
  // wire.
  for (const auto& request : server.requests()) EXPECT_FALSE(request.header("X-Injected"));
}

// Without credentials, a redirect to another server is followed. With an Authorization field, only
// same-host redirects are followed, whether the target is an absolute path or a relative one;
// otherwise the 3xx itself is returned, and the second server never sees the credential.
TEST(UrlLoaderTest, CredentialedRequestsFollowRedirectsOnlyToTheirOwnHost) {
  FakeHttpServer first;
  FakeHttpServer second;
  second.route("/landing", ScriptedReply::text(200, "landed"));
  first.route("/elsewhere", ScriptedReply::text(302, "", {{"Location", second.url("/landing")}}));
  first.route("/here", ScriptedReply::text(301, "", {{"Location", "/landing"}}));
  // "landing" resolves against "/relative" to "/landing" on the same server.
  first.route("/relative", ScriptedReply::text(307, "", {{"Location", "landing"}}));
  first.route("/landing", ScriptedReply::text(200, "home"));
  first.route("/loop", ScriptedReply::text(302, "", {{"Location", "/loop"}}));

  struct Case {
    const char* path;
    bool credentials;
    int status;
    std::string body;
    int secondServerRequests;
  };
  const Case cases[] = {
      {"/elsewhere", false, 200, "landed", 1},
      {"/elsewhere", true, 302, "", 0},  // the credentials stay with their host: the 3xx is the reply
      {"/here", true, 200, "home", 0},
      {"/relative", true, 200, "home", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.credentials ? " with credentials" : ""));
    first.clearRequests();
    second.clearRequests();
    UrlRequest request = get(first.url(c.path));
    if (c.credentials) request.setHeader("Authorization", "Basic YWRtaW46YWRtaW4=");
    UrlReply reply = UrlLoader::sendSynchronousRequest(request);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.statusCode(), c.status);
    EXPECT_EQ(text(reply.body), c.body);
    EXPECT_EQ(int(second.requestCount()), c.secondServerRequests);
    for (const auto& recorded : first.requests())
      EXPECT_EQ(recorded.header("Authorization").has_value(), c.credentials);
    for (const auto& recorded : second.requests()) EXPECT_FALSE(recorded.header("Authorization"));
  }

  // /loop redirects to itself, and the loader gives up with an error instead of following it
  // forever.
  UrlReply loop = UrlLoader::sendSynchronousRequest(get(first.url("/loop")));
  EXPECT_FALSE(loop.ok);
  EXPECT_EQ(loop.error, "too many HTTP redirects");

  // 303 after a POST fetches the new place with GET and without the body.
  first.clearRequests();
  first.route("/form", ScriptedReply::text(303, "", {{"Location", "/landing"}}));
  UrlRequest post = get(first.url("/form"));
  post.method = "POST";
  post.setHeader("Content-Type", "text/plain");
  post.body = {'x', 'y'};
  UrlReply reply = UrlLoader::sendSynchronousRequest(post);
  ASSERT_TRUE(reply.ok);
  auto recorded = first.requests();
  // Two requests are expected: the POST to /form, then the GET to /landing. The GET carries no
  // body and no Content-Type.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].body, "");
  EXPECT_FALSE(recorded[1].header("Content-Type"));
}

// One shared cache is walked through a series of policies while the handler counts how many
// requests it actually served. The cache is emptied at the start and end so that no other test
// sees these entries.
TEST(UrlLoaderTest, CachePoliciesDecideWhetherTheNetworkIsAsked) {
  platform::UrlCache::shared().removeAll();
  FakeHttpServer server;
  // The handler runs on the server's connection thread, which may outlive this
  // body's locals: it owns its count.
  auto served = std::make_shared<std::atomic<int>>(0);
  // Each reply is numbered, so the body shows which network request produced it. The count is
  // captured through its shared_ptr by value.
  server.route("/notify", FakeHttpServer::Handler([served](const testpeers::RecordedRequest&) {
                 return ScriptedReply::text(200, "reply " + std::to_string(++*served));
               }));
  server.route("/private", ScriptedReply::text(200, "secret", {{"Cache-Control", "no-store"}}));

  using P = platform::UrlCachePolicy;
  struct Step {
    const char* path;
    P policy;
    std::string body;
    int servedAfter;
  };
  // The steps trace the cache: reply 1 is stored by the first load and returned by the second
  // without a request. UseProtocolCachePolicy still asks the network, and its reply 4 is stored.
  // Replies 2, 3, 5 and 6 are never stored, which is why the last step still finds reply 4.
  const Step steps[] = {
      {"/notify", P::ReturnCacheDataElseLoad, "reply 1", 1},  // nothing kept yet: loaded
      {"/notify", P::ReturnCacheDataElseLoad, "reply 1", 1},  // kept: no request
      {"/notify", P::ReloadIgnoringLocalCache, "reply 2", 2},
      {"/notify", P::ReloadIgnoringLocalAndRemoteCache, "reply 3", 3},
      {"/notify", P::UseProtocolCachePolicy, "reply 4", 4},
      {"/notify", P::ReturnCacheDataElseLoad, "reply 4", 4},  // the newest reply was kept
      // A request that ignores the local cache leaves nothing in it.
      {"/notify", P::ReloadIgnoringLocalCache, "reply 5", 5},
      {"/notify", P::ReloadIgnoringLocalAndRemoteCache, "reply 6", 6},
      {"/notify", P::ReturnCacheDataElseLoad, "reply 4", 6},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body);
    UrlRequest request = get(server.url(step.path));
    request.cachePolicy = step.policy;
    UrlReply reply = UrlLoader::sendSynchronousRequest(request);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(text(reply.body), step.body);
    EXPECT_EQ(served->load(), step.servedAfter);
  }
  // A reply marked no-store is never answered from the cache.
  for (int i = 0; i < 2; ++i) {
    UrlRequest request = get(server.url("/private"));
    request.cachePolicy = P::ReturnCacheDataElseLoad;
    UrlLoader::sendSynchronousRequest(request);
  }
  int privateRequests = 0;
  // The comparison adds 1 for each /private request and 0 for any other.
  for (const auto& recorded : server.requests()) privateRequests += recorded.path == "/private";
  EXPECT_EQ(privateRequests, 2);
  platform::UrlCache::shared().removeAll();
}

TEST(UrlLoaderTest, ABodyBeyondTheCapIsNoReply) {
  FakeHttpServer server;
  // The body is exactly one byte over kMaxBody. The test expects the whole reply to be refused
  // with an empty body rather than cut short at the cap.
  ScriptedReply huge = ScriptedReply::text(200, std::string(UrlLoader::kMaxBody + 1, 'x'));
  server.route("/huge", huge);
  // An idle time-out that 16 MiB over loopback do not reach on a busy machine
  // under a sanitizer (10 s did).
  UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/huge"), platform::Duration(120)));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "resource exceeds maximum size");
  EXPECT_TRUE(reply.body.empty());
}

// The cases show compressedFor choosing the coding from the request's Accept-Encoding: gzip,
// zlib-wrapped deflate, bare deflate, or nothing when the field is absent. /corrupt always claims
// gzip, so it fails to decode only when gzip was asked for; asked for deflate alone, the body
// comes back untouched.
TEST(UrlLoaderTest, ACompressedReplyIsDecodedWhenTheRequestAskedForIt) {
  // Long and repetitive, so that the compressed bytes differ from it.
  std::string document;
  // 200 repetitions of the same two lines make the text long and repetitive, so its compressed
  // bytes differ from it.
  for (int i = 0; i < 200; ++i) document += "Challenge=CH" + std::to_string(i) + "\r\nPublicKey=PK\r\n";
  FakeHttpServer server;
  const auto reply = ScriptedReply::text(200, document);
  // The handlers hold their own copies: they run on the server's threads.
  server.route("/gzip", [reply](const testpeers::RecordedRequest& r) { return reply.compressedFor(r); });
  server.route("/deflate-raw",
               [reply](const testpeers::RecordedRequest& r) { return reply.compressedFor(r, true); });
  server.route("/corrupt", ScriptedReply::text(200, "not a gzip stream", {{"Content-Encoding", "gzip"}}));
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> acceptEncoding;
    bool ok;
    bool decoded;  // otherwise the body is what the server sent
  };
  const Case cases[] = {
      {"gzip", "/gzip", "gzip, deflate", true, true},
      {"deflate with its zlib wrapper", "/gzip", "deflate", true, true},
      {"bare deflate", "/deflate-raw", "deflate", true, true},
      {"not asked for: nothing compressed", "/gzip", std::nullopt, true, false},
      {"a coding the request did not ask for stays as it is", "/corrupt", "deflate", true, false},
      {"a corrupt compressed body is a failure", "/corrupt", "gzip, deflate", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = get(server.url(c.path));
    if (c.acceptEncoding) request.setHeader("Accept-Encoding", *c.acceptEncoding);
    const UrlReply got = UrlLoader::sendSynchronousRequest(request);
    ASSERT_EQ(got.ok, c.ok) << got.error;
    if (!c.ok) continue;
    if (c.decoded) {
      EXPECT_EQ(text(got.body), document);
      // A decoded reply still reports the Content-Encoding field that the server sent.
      EXPECT_TRUE(got.response.headerCaseInsensitive("Content-Encoding"));
    } else if (c.path == "/corrupt") {
      EXPECT_EQ(text(got.body), "not a gzip stream");
    } else {
      EXPECT_EQ(text(got.body), document);
      // When no compression was asked for, the missing Content-Encoding field confirms the server
      // sent the body plain.
      EXPECT_FALSE(got.response.headerCaseInsensitive("Content-Encoding"));
    }
  }
}

// The peer sends one byte every 40 ms, so the idle time-out of 0.2 or 0.5 is never reached, and
// the 100 bytes would take about 4 s. The request must still end as timed out, with an empty body,
// and close its connection.
TEST(UrlLoaderTest, ATricklingPeerMeetsADeadlineOfAFewTimeOuts) {
  // Production timing: no delay is scaled, so the deadline is the one a real
  // request gets for its time-out.
  auto timing = std::make_shared<testsupport::TestTiming>(1.0);
  platform::Timing::install(timing);
  for (const double timeout : {0.2, 0.5}) {
    SCOPED_TRACE(timeout);
    FakeHttpServer server;
    auto stream = std::make_shared<testpeers::LiveStream>();
    ScriptedReply trickle;
    trickle.headers = {{"Content-Length", "100"}};
    trickle.live = stream;
    server.route("/trickle", trickle);

    // One byte every 40 ms: never idle for the time-out, and done only after 4 seconds.
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      // The peer starts sending only once the loader has connected, and gives up if that has not
      // happened within 10 s.
      if (!stream->waitUntilAttached(10s)) return;
      for (int i = 0; i < 100 && !stop; ++i) {
        std::this_thread::sleep_for(40ms);
        stream->send("x");
      }
    });
    UrlReply reply =
        UrlLoader::sendSynchronousRequest(get(server.url("/trickle"), platform::Duration(timeout)));
    // Setting stop before join lets the peer skip the bytes it has left instead of sleeping
    // through them.
    stop = true;
    peer.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.timedOut()) << reply.error;
    EXPECT_EQ(reply.error, "The request timed out.");
    EXPECT_TRUE(reply.body.empty());
    EXPECT_TRUE(stream->waitUntilClientGone(10s)) << "the connection is ended";
  }
  // Removing the timing lets later tests run without this production timing.
  platform::Timing::install(nullptr);
}

// With headOnly set, the call returns as soon as the head is parsed, with an empty body, and
// closes the connection, whatever follows. This holds for an endless multipart stream, an
// unreached Content-Length, an error status, and 401 challenges, which the loader does not answer.
TEST(UrlLoaderTest, AskedForTheHeadAloneItReturnsAtTheHeadAndClosesTheConnection) {
  struct Case {
    const char* name;
    std::string head;  // what the peer sends at once; nothing follows
    int status;
    const char* field;  // a header field of the head, and its value
    const char* value;
  };
  const Case cases[] = {
      {"a picture stream that never ends",
       "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n--frame\r\n", 200,
       "Content-Type", "multipart/x-mixed-replace; boundary=frame"},
      {"a page whose length is never reached", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", 200,
       "Content-Length", "100000"},
      {"an error status", "HTTP/1.1 403 Forbidden\r\nContent-Length: 100000\r\n\r\n", 403, "Content-Length",
       "100000"},
      // A challenge is a reply like any other to the loader: its head is enough,
      // whatever follows it.
      {"a challenge whose page never ends",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n<html>", 401,
       "WWW-Authenticate", "Basic realm=\"cam\""},
      {"a challenge followed by a picture stream",
       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"1\", qop=\"auth\"\r\n"
       "Content-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n--frame\r\n",
       401, "WWW-Authenticate", "Digest realm=\"cam\", nonce=\"1\", qop=\"auth\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    auto stream = std::make_shared<testpeers::LiveStream>();
    ScriptedReply endless;
    endless.rawHead = c.head;
    endless.live = stream;
    server.route("/", endless);
    platform::UrlLoadOptions options;
    options.headOnly = true;
    // Only the head ends the call: the time-out is far beyond what a head needs.
    const UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/"), 10s), options);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.statusCode(), c.status);
    EXPECT_EQ(reply.response.headerCaseInsensitive(c.field), std::optional<std::string>(c.value));
    EXPECT_TRUE(reply.body.empty());
    EXPECT_TRUE(stream->waitUntilClientGone(10s)) << "the connection is closed";
  }
}

// The deadline bounds the whole wait for the head, not just idle gaps. The head is 17 + 11 + 40 +
// 4 = 72 bytes, one every 20 ms, so about 1.44 s in total, while the deadline is 0.3.
TEST(UrlLoaderTest, AHeadThatTricklesPastItsDeadlineIsNoReply) {
  FakeHttpServer server;
  auto stream = std::make_shared<testpeers::LiveStream>();
  ScriptedReply trickle;
  // An empty raw head leaves the peer thread to send the whole head, byte by byte, through the
  // stream.
  trickle.rawHead = "";
  trickle.live = stream;
  server.route("/", trickle);
  // One byte of the head every 20 ms: never idle for the time-out, and whole
  // only after more than a second, far past the deadline.
  const std::string head = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(40, 'p') + "\r\n\r\n";
  std::atomic<bool> wholeHeadSent{false};
  std::thread peer([&] {
    if (!stream->waitUntilAttached(10s)) return;
    for (char byte : head) {
      // The peer stops as soon as the loader has hung up, so join below does not wait out the rest
      // of the 72 bytes.
      if (stream->clientGone()) return;
      std::this_thread::sleep_for(20ms);
      stream->send(std::string(1, byte));
    }
    wholeHeadSent = true;
  });
  platform::UrlLoadOptions options;
  options.headOnly = true;
  options.deadline = platform::Duration(0.3);
  const UrlReply reply = UrlLoader::sendSynchronousRequest(get(server.url("/"), 10s), options);
  // Waiting for the client to leave before join gives the peer loop the clientGone() signal it
  // needs to exit early.
  EXPECT_TRUE(stream->waitUntilClientGone(10s)) << "the connection is ended";
  peer.join();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.timedOut()) << reply.error;
  EXPECT_EQ(reply.statusCode(), 0);
  // If the whole head was never sent, the loader must have returned at its 0.3 deadline and not at
  // the end of the head.
  EXPECT_FALSE(wholeHeadSent) << "the request waited for the whole head";
}
