// The asynchronous URL connection against the fake HTTP peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/MD5.h"
#include "platform/CredentialStore.h"
#include "platform/Dispatch.h"
#include "platform/UrlConnection.h"
#include "platform/UrlLoader.h"
#include "tests/peers/FakeHttpServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TemporaryDataFolder.h"

using namespace std::chrono_literals;
using platform::AuthenticationChallenge;
using platform::Credential;
using platform::HttpResponse;
using platform::UrlConnection;
using platform::UrlRequest;
using testpeers::FakeHttpServer;
using testpeers::Fields;
using testpeers::LiveStream;
using testpeers::RecordedRequest;
using testpeers::ScriptedReply;
using testsupport::waitUntil;

namespace {

// Credentials the connections keep go to a folder of this test program.
const auto* const dataFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("UrlConnectionTest"));

// Writes down every callback, in order, and checks the thread of each.
class Recorder : public platform::UrlConnectionDelegate {
 public:
  std::vector<std::string> events;
  std::vector<HttpResponse> responses;
  std::string data;
  bool wrongThread = false;
  std::function<void(UrlConnection&, const AuthenticationChallenge&)> onChallenge;
  std::function<void(UrlConnection&, const HttpResponse&)> onResponse;

  bool ended() const {
    return !events.empty() && (events.back() == "finished" || events.back().rfind("failed", 0) == 0);
  }

  void connectionDidReceiveAuthenticationChallenge(UrlConnection& connection,
                                                   const AuthenticationChallenge& challenge) override {
    note("challenge " + std::to_string(challenge.previousFailureCount()));
    if (onChallenge)
      onChallenge(connection, challenge);
    else
      challenge.continueWithoutCredential();
  }
  void connectionDidReceiveResponse(UrlConnection& connection, const HttpResponse& response) override {
    note("response " + std::to_string(response.statusCode));
    responses.push_back(response);
    if (onResponse) onResponse(connection, response);
  }
  void connectionDidReceiveData(UrlConnection&, std::span<const uint8_t> bytes) override {
    std::string text(bytes.begin(), bytes.end());
    data += text;
    // Data events of one reply are merged, as their cut is the network's.
    if (!events.empty() && events.back().rfind("data ", 0) == 0)
      events.back() += text;
    else
      note("data " + text);
  }
  void connectionDidFinishLoading(UrlConnection&) override { note("finished"); }
  void connectionDidFailWithError(UrlConnection&, const std::string& description) override {
    note("failed " + description);
  }

 private:
  void note(std::string event) {
    if (!platform::isMainThread()) wrongThread = true;
    events.push_back(std::move(event));
  }
};

UrlRequest get(const std::string& url, platform::Duration timeout = platform::Duration(10)) {
  UrlRequest request(url);
  request.timeoutInterval = timeout;
  return request;
}

std::shared_ptr<UrlConnection> startAndWait(const UrlRequest& request,
                                            const std::shared_ptr<Recorder>& recorder,
                                            std::chrono::milliseconds timeout = 10000ms) {
  auto connection = UrlConnection::start(request, recorder);
  EXPECT_TRUE(connection);
  EXPECT_TRUE(recorder->events.empty()) << "a callback came from inside start";
  EXPECT_TRUE(waitUntil([&] { return recorder->ended(); }, timeout));
  return connection;
}

// A server that wants "Basic" admin:right (or the given pair), or says 401.
FakeHttpServer::Handler basicGate(std::string user, std::string password) {
  const std::string expected = "Basic " + core::Base64::encodeText(user + ":" + password);
  return [expected](const RecordedRequest& request) {
    if (request.header("Authorization") == expected) return ScriptedReply::text(200, "welcome");
    return ScriptedReply::text(401, "go away", {{"WWW-Authenticate", "Basic realm=\"camera\""}});
  };
}

std::map<std::string, std::string> digestParams(const std::string& value) {
  std::map<std::string, std::string> params;
  size_t i = value.find(' ');
  while (i != std::string::npos && i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = value.substr(i, eq - i);
    std::string v;
    i = eq + 1;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\') ++i;
        v += value[i++];
      }
      ++i;
    } else {
      while (i < value.size() && value[i] != ',') v += value[i++];
    }
    params[key] = v;
  }
  return params;
}

}  // namespace

TEST(UrlConnectionTest, CallbacksArriveInOrderOnTheStartingThread) {
  FakeHttpServer server;
  ScriptedReply chunked = ScriptedReply::text(200, "streamed in chunks");
  chunked.chunked = true;
  server.route("/ok", chunked);
  server.route("/missing", ScriptedReply::text(404, "not here"));
  ScriptedReply empty = ScriptedReply::text(204, "");
  server.route("/empty", empty);
  uint16_t closedPort;
  {
    FakeHttpServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string url;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {server.url("/ok"), {"response 200", "data streamed in chunks", "finished"}},
      // An error status is a response with its body, then finished.
      {server.url("/missing"), {"response 404", "data not here", "finished"}},
      {server.url("/empty"), {"response 204", "finished"}},
      // Failed is for transport errors.
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", {"failed Could not connect to the server."}},
      {"ftp://127.0.0.1/", {"failed unsupported URL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto recorder = std::make_shared<Recorder>();
    startAndWait(get(c.url), recorder);
    EXPECT_EQ(recorder->events, c.events);
    EXPECT_FALSE(recorder->wrongThread);
    // Nothing follows the end.
    testsupport::spinFor(50ms);
    EXPECT_EQ(recorder->events, c.events);
  }
}

TEST(UrlConnectionTest, MultipartReplyGivesOneResponsePerPart) {
  FakeHttpServer server;
  ScriptedReply stream;
  stream.boundary = "myboundary";
  stream.headers = {{"Content-Type", "multipart/x-mixed-replace; boundary=--myboundary"}};
  stream.parts = {
      {{{"Content-Type", "image/jpeg"}, {"Local-Time", "1500000000000"}}, "FIRST", 0ms},
      {{{"Content-Type", "video/h264"}}, "SECOND\r\n--my", 20ms},
      {{{"Content-Type", "image/jpeg"}, {"Content-Length", "5"}}, "THIRD", 20ms},
  };
  server.route("/video", stream);
  auto recorder = std::make_shared<Recorder>();
  startAndWait(get(server.url("/video")), recorder);
  const std::vector<std::string> expected = {
      "response 200", "data FIRST", "response 200", "data SECOND\r\n--my",
      "response 200", "data THIRD", "finished"};
  EXPECT_EQ(recorder->events, expected);
  ASSERT_EQ(recorder->responses.size(), 3u);
  // Each response carries the part's own fields (not the outer ones) and the URL.
  EXPECT_EQ(recorder->responses[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"},
                                                              {"Local-Time", "1500000000000"}}));
  EXPECT_EQ(recorder->responses[1].header("Content-Type"), "video/h264");
  EXPECT_EQ(recorder->responses[2].header("Content-Length"), "5");
  EXPECT_EQ(recorder->responses[2].url, server.url("/video"));
  EXPECT_FALSE(recorder->wrongThread);
}

TEST(UrlConnectionTest, PartsArriveAsTheyAreSentNotAtTheEnd) {
  FakeHttpServer server;
  auto live = std::make_shared<LiveStream>();
  ScriptedReply stream;
  stream.headers = {{"Content-Type", "multipart/x-mixed-replace;boundary=frame"}};
  stream.live = live;
  server.route("/live", stream);
  auto recorder = std::make_shared<Recorder>();
  auto connection = UrlConnection::start(get(server.url("/live")), recorder);
  ASSERT_TRUE(waitUntil([&] { return live->attached(); }));
  for (int i = 1; i <= 3; ++i) {
    live->sendPart("frame", {{"Content-Type", "image/jpeg"}}, "picture " + std::to_string(i));
    // A part's response comes as soon as its own head is complete ...
    ASSERT_TRUE(waitUntil([&] { return recorder->responses.size() == size_t(i); })) << i;
    // ... and its bytes once the next delimiter is seen.
    if (i > 1) {
      ASSERT_TRUE(waitUntil(
          [&] { return recorder->data.find("picture " + std::to_string(i - 1)) != std::string::npos; }));
      EXPECT_EQ(recorder->data.find("picture " + std::to_string(i)), std::string::npos);
    }
  }
  live->send("--frame--\r\n");
  ASSERT_TRUE(waitUntil([&] { return recorder->ended(); }));
  EXPECT_EQ(recorder->data, "picture 1picture 2picture 3");
  EXPECT_EQ(recorder->events.back(), "finished");
}

TEST(UrlConnectionTest, ChallengeAnsweredFromTheProposedCredentialThenFailure) {
  FakeHttpServer server;
  server.route("/secure", basicGate("admin", "right"));
  const platform::ProtectionSpace space{"127.0.0.1", server.port(), "http", "camera", "Basic"};
  auto& store = platform::CredentialStore::shared();
  store.removeAll();
  store.setCredential({"admin", "wrong", Credential::Persistence::ForSession}, space);

  struct Seen {
    std::optional<Credential> proposed;
    int failures;
    platform::ProtectionSpace space;
  };
  std::vector<Seen> seen;
  auto recorder = std::make_shared<Recorder>();
  recorder->onChallenge = [&](UrlConnection&, const AuthenticationChallenge& challenge) {
    seen.push_back(
        {challenge.proposedCredential(), challenge.previousFailureCount(), challenge.protectionSpace()});
    // Like a channel: the proposed credential once, then give up.
    if (challenge.proposedCredential() && challenge.previousFailureCount() == 0)
      challenge.useCredential(*challenge.proposedCredential());
    else
      challenge.continueWithoutCredential();
  };
  startAndWait(get(server.url("/secure")), recorder);

  EXPECT_EQ(recorder->events, (std::vector<std::string>{"challenge 0", "challenge 1", "response 401",
                                                        "data go away", "finished"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].space, space);
  ASSERT_TRUE(seen[0].proposed);
  EXPECT_EQ(seen[0].proposed->password, "wrong");  // from the credential store
  ASSERT_TRUE(seen[1].proposed);
  EXPECT_EQ(seen[1].proposed->password, "wrong");  // the answer that failed
  EXPECT_EQ(seen[1].failures, 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Basic " + core::Base64::encodeText("admin:wrong"));
  store.removeAll();
}

TEST(UrlConnectionTest, AcceptedCredentialIsKeptAsItsPersistenceSays) {
  FakeHttpServer server;
  // A non-ASCII password logs in: it travels as UTF-8.
  server.route("/secure", basicGate("admin", "pässwört"));
  const platform::ProtectionSpace space{"127.0.0.1", server.port(), "http", "camera", "Basic"};
  auto& store = platform::CredentialStore::shared();
  store.removeAll();

  struct Case {
    Credential::Persistence persistence;
    bool kept;
    bool inFile;
  };
  const Case cases[] = {
      {Credential::Persistence::None, false, false},
      {Credential::Persistence::ForSession, true, false},
      {Credential::Persistence::Permanent, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.persistence));
    store.removeAll();
    auto recorder = std::make_shared<Recorder>();
    recorder->onChallenge = [&](UrlConnection&, const AuthenticationChallenge& challenge) {
      EXPECT_FALSE(challenge.proposedCredential());
      challenge.useCredential({"admin", "pässwört", c.persistence});
    };
    startAndWait(get(server.url("/secure")), recorder);
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"challenge 0", "response 200", "data welcome", "finished"}));
    auto kept = store.credentialsForProtectionSpace(space);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    // Only a permanent credential reaches the file, which a fresh store reads back.
    platform::CredentialStore fresh;
    EXPECT_EQ(fresh.credentialsForProtectionSpace(space).size(), c.inFile ? 1u : 0u);
  }
  // A wrong answer is not kept.
  store.removeAll();
  auto recorder = std::make_shared<Recorder>();
  recorder->onChallenge = [&](UrlConnection&, const AuthenticationChallenge& challenge) {
    if (challenge.previousFailureCount() == 0)
      challenge.useCredential({"admin", "guess", Credential::Persistence::Permanent});
    else
      challenge.continueWithoutCredential();
  };
  startAndWait(get(server.url("/secure")), recorder);
  EXPECT_TRUE(store.credentialsForProtectionSpace(space).empty());
  store.removeAll();
}

TEST(UrlConnectionTest, ChallengeMayBeAnsweredLaterFromAnotherThread) {
  FakeHttpServer server;
  server.route("/secure", basicGate("admin", "right"));
  auto recorder = std::make_shared<Recorder>();
  std::thread answering;
  recorder->onChallenge = [&](UrlConnection&, const AuthenticationChallenge& challenge) {
    // Not answered inside the callback: a prompt answers it a little later.
    answering = std::thread([challenge] {
      std::this_thread::sleep_for(50ms);
      challenge.useCredential({"admin", "right", Credential::Persistence::None});
      challenge.continueWithoutCredential();  // a second answer does not count
    });
  };
  startAndWait(get(server.url("/secure")), recorder);
  answering.join();
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"challenge 0", "response 200", "data welcome", "finished"}));
  EXPECT_FALSE(recorder->wrongThread);
}

TEST(UrlConnectionTest, DigestChallengeIsAnsweredWithMd5) {
  FakeHttpServer server;
  const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  // What the handler found, owned with the handler: it runs on the server's
  // connection thread, which may outlive this body's locals.
  struct Check {
    std::mutex mutex;
    std::string outcome;
  };
  auto check = std::make_shared<Check>();
  server.route("/digest", FakeHttpServer::Handler([check, nonce](const RecordedRequest& request) {
                 auto authorization = request.header("Authorization");
                 if (authorization && authorization->rfind("Digest ", 0) == 0) {
                   auto p = digestParams(*authorization);
                   const std::string ha1 =
                       core::MD5HexString(p["username"] + ":" + p["realm"] + ":Circle Of Life");
                   const std::string ha2 = core::MD5HexString("GET:" + p["uri"]);
                   const std::string expected = core::MD5HexString(ha1 + ":" + nonce + ":" + p["nc"] + ":" +
                                                                   p["cnonce"] + ":" + p["qop"] + ":" + ha2);
                   std::lock_guard lock(check->mutex);
                   auto& checked = check->outcome;
                   checked = p["response"] == expected && p["uri"] == "/digest?x=1" && p["opaque"] == "5ccc"
                                 ? "ok"
                                 : "mismatch: " + *authorization;
                   if (checked == "ok") return ScriptedReply::text(200, "digest ok");
                 }
                 return ScriptedReply::text(401, "",
                                            {{"WWW-Authenticate", "Basic realm=\"x\""},
                                             {"WWW-Authenticate",
                                              "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                              "nonce=\"" +
                                                  nonce + "\", opaque=\"5ccc\""}});
               }));
  auto recorder = std::make_shared<Recorder>();
  std::string method;
  recorder->onChallenge = [&](UrlConnection&, const AuthenticationChallenge& challenge) {
    method = challenge.protectionSpace().authenticationMethod;
    EXPECT_EQ(challenge.protectionSpace().realm, "testrealm@host.com");
    challenge.useCredential({"Mufasa", "Circle Of Life", Credential::Persistence::None});
  };
  startAndWait(get(server.url("/digest?x=1")), recorder);
  EXPECT_EQ(method, "Digest");  // preferred over Basic
  std::lock_guard lock(check->mutex);
  EXPECT_EQ(check->outcome, "ok");
  EXPECT_EQ(recorder->data, "digest ok");
}

TEST(UrlConnectionTest, WithoutAChallengeHandlerA401IsTheResponse) {
  struct Plain : platform::UrlConnectionDelegate {
    std::vector<int> statuses;
    bool done = false;
    void connectionDidReceiveResponse(UrlConnection&, const HttpResponse& r) override {
      statuses.push_back(r.statusCode);
    }
    void connectionDidReceiveData(UrlConnection&, std::span<const uint8_t>) override {}
    void connectionDidFinishLoading(UrlConnection&) override { done = true; }
    void connectionDidFailWithError(UrlConnection&, const std::string&) override { done = true; }
  };
  FakeHttpServer server;
  server.route("/secure", basicGate("admin", "right"));
  auto delegate = std::make_shared<Plain>();
  auto connection = UrlConnection::start(get(server.url("/secure")), delegate);
  ASSERT_TRUE(waitUntil([&] { return delegate->done; }));
  EXPECT_EQ(delegate->statuses, std::vector<int>{401});
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(UrlConnectionTest, CancelIsSilent) {
  FakeHttpServer server;
  ScriptedReply stream;
  stream.boundary = "frame";
  stream.parts = {{{{"Content-Type", "image/jpeg"}}, "one", 0ms},
                  {{{"Content-Type", "image/jpeg"}}, "two", 0ms}};
  stream.stallAfterParts = true;
  server.route("/video", stream);

  // Cancelled inside the first response: not even that part's data follows.
  {
    auto recorder = std::make_shared<Recorder>();
    recorder->onResponse = [](UrlConnection& connection, const HttpResponse&) { connection.cancel(); };
    auto connection = UrlConnection::start(get(server.url("/video")), recorder);
    ASSERT_TRUE(waitUntil([&] { return !recorder->events.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return server.connectionsClosedByClient() >= 1; }));  // the socket is closed
    testsupport::spinFor(100ms);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"response 200"});
  }
  // Cancelled right after start: nothing at all.
  {
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(get(server.url("/video")), recorder);
    connection->cancel();
    testsupport::spinFor(150ms);
    EXPECT_TRUE(recorder->events.empty());
  }
  // Cancelled from another thread while the stream stalls.
  {
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(get(server.url("/video")), recorder);
    ASSERT_TRUE(waitUntil([&] { return recorder->data == "onetwo" || recorder->data == "one"; }));
    std::thread([connection] { connection->cancel(); }).join();
    const auto before = recorder->events;
    testsupport::spinFor(150ms);
    EXPECT_EQ(recorder->events, before);
    EXPECT_FALSE(recorder->ended());
  }
  // A delegate that is gone stops the connection silently.
  {
    const int closesBefore = server.connectionsClosedByClient();
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(get(server.url("/video")), recorder);
    recorder.reset();
    EXPECT_TRUE(waitUntil([&] { return server.connectionsClosedByClient() >= closesBefore + 1; }));
  }
}

TEST(UrlConnectionTest, BrokenStreamsEndAsFailures) {
  FakeHttpServer server;
  struct Case {
    const char* name;
    std::string contentType;
    std::function<void(LiveStream&)> feed;
    std::vector<std::string> events;
  };
  const std::string junk(1 << 20, 'j');
  const std::vector<std::string> failed = {"failed cannot parse response"};
  const Case cases[] = {
      {"multipart without boundary parameter", "multipart/x-mixed-replace", [](LiveStream&) {}, failed},
      {"endless reply without boundary", "multipart/x-mixed-replace; boundary=frame",
       [&](LiveStream& live) {
         for (int i = 0; i < 18; ++i) live.send(junk);
       },
       failed},
      // The part's head is complete: its response has gone out before the failure.
      {"a part without end",
       "multipart/x-mixed-replace; boundary=frame",
       [&](LiveStream& live) {
         live.send("--frame\r\nContent-Type: image/jpeg\r\n\r\n");
         for (int i = 0; i < 18; ++i) live.send(junk);
       },
       {"response 200", "failed cannot parse response"}},
      {"a part head without end", "multipart/x-mixed-replace; boundary=frame",
       [&](LiveStream& live) {
         live.send("--frame\r\n");
         for (int i = 0; i < 100; ++i) live.send("X-Field: " + std::string(1000, 'h') + "\r\n");
       },
       failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = std::make_shared<LiveStream>();
    ScriptedReply reply;
    reply.headers = {{"Content-Type", c.contentType}};
    reply.live = live;
    server.route("/broken", reply);
    auto recorder = std::make_shared<Recorder>();
    auto connection = UrlConnection::start(get(server.url("/broken")), recorder);
    ASSERT_TRUE(waitUntil([&] { return live->attached(); }));
    c.feed(*live);
    ASSERT_TRUE(waitUntil([&] { return recorder->ended(); }, 20000ms));
    EXPECT_EQ(recorder->events, c.events);
    EXPECT_TRUE(waitUntil([&] { return live->clientGone(); }));
  }
}

TEST(UrlConnectionTest, StalledStreamTimesOutAsAFailure) {
  FakeHttpServer server;
  ScriptedReply stream;
  stream.boundary = "frame";
  stream.parts = {{{{"Content-Type", "image/jpeg"}}, "one", 0ms},
                  {{{"Content-Type", "image/jpeg"}}, "two", 0ms}};
  stream.stallAfterParts = true;
  server.route("/video", stream);
  auto recorder = std::make_shared<Recorder>();
  startAndWait(get(server.url("/video"), platform::Duration(1.0)), recorder);
  // The second part's head is complete, its end never comes.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response 200", "data one", "response 200",
                                                        "failed The request timed out."}));
}

TEST(UrlConnectionTest, AStreamNeverStarvesOtherRequestsToTheSameHost) {
  FakeHttpServer server;
  std::vector<std::shared_ptr<LiveStream>> lives;
  std::vector<std::shared_ptr<Recorder>> streams;
  std::vector<std::shared_ptr<UrlConnection>> connections;
  // More open streams than any per-host pool would allow.
  for (int i = 0; i < 8; ++i) {
    auto live = std::make_shared<LiveStream>();
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "multipart/x-mixed-replace; boundary=frame"}};
    reply.live = live;
    server.route("/stream" + std::to_string(i), reply);
    auto recorder = std::make_shared<Recorder>();
    connections.push_back(UrlConnection::start(get(server.url("/stream" + std::to_string(i))), recorder));
    lives.push_back(live);
    streams.push_back(recorder);
  }
  for (auto& live : lives) ASSERT_TRUE(waitUntil([&] { return live->attached(); }));
  server.route("/info", ScriptedReply::text(200, "still served"));
  // A blocking request from a pool thread and another connection, while all streams are open.
  std::atomic<bool> done{false};
  std::string body;
  platform::globalQueue().async([&] {
    auto reply = platform::UrlLoader::sendSynchronousRequest(get(server.url("/info")));
    body.assign(reply.body.begin(), reply.body.end());
    done = true;
  });
  auto recorder = std::make_shared<Recorder>();
  startAndWait(get(server.url("/info")), recorder);
  EXPECT_EQ(recorder->data, "still served");
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  EXPECT_EQ(body, "still served");
  for (auto& connection : connections) connection->cancel();
  for (auto& stream : streams) EXPECT_FALSE(stream->ended());
}
