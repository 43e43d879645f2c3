// The main queue attached to a thread of its own (the program's model thread),
// with the application's thread idle: this program has its own main, which
// never turns the application's event loop while the tests run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/AsyncSocket.h"
#include "platform/Dispatch.h"
#include "platform/UrlConnection.h"
#include "platform/UrlRequest.h"
#include "tests/peers/FakeHttpServer.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/TemporaryDataFolder.h"

using namespace std::chrono_literals;
using platform::isMainThread;
using platform::mainQueue;

namespace {

QThread* guiThread = nullptr;

// Waits on the test's thread without turning any event loop.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `task` on the main queue and waits for it.
void onModel(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  mainQueue().async([task = std::move(task), done] {
    task();
    done->store(true);
  });
  ASSERT_TRUE(waitFor([&] { return done->load(); }));
}

// Where each kind of main-queue work ran: on the model thread, never on the
// application's.
struct Placement {
  std::atomic<int> runs{0};
  std::atomic<int> misplaced{0};
  void note() {
    if (!isMainThread() || QThread::currentThread() == guiThread) ++misplaced;
    ++runs;
  }
};

TEST(ModelThreadTest, MainQueueTasksDelaysAndTimersRunOnTheModelThread) {
  EXPECT_FALSE(isMainThread()) << "the application's thread is not the main thread any more";
  Placement tasks, delayed, timer, continuation;
  std::atomic<bool> workOffMain{false};
  mainQueue().async([&] { tasks.note(); });
  mainQueue().after(platform::Duration(0.01), [&] { delayed.note(); });
  auto repeating = platform::mainTimer(platform::Duration(0.005), [&] { timer.note(); });
  platform::globalQueue().async([&] { mainQueue().async([&] { tasks.note(); }); });
  platform::requestThenMain(
      [&] {
        workOffMain = !isMainThread();
        return 7;
      },
      [&](int value) {
        if (value == 7) continuation.note();
      });
  ASSERT_TRUE(waitFor(
      [&] { return tasks.runs == 2 && delayed.runs == 1 && timer.runs >= 3 && continuation.runs == 1; }));
  repeating->cancel();
  // Cancelled from here, a run already begun on the model thread still
  // finishes: one more turn of the model's queue before the counters go.
  onModel([] {});
  EXPECT_EQ(tasks.misplaced + delayed.misplaced + timer.misplaced + continuation.misplaced, 0);
  EXPECT_TRUE(workOffMain) << "the waiting part runs on the global queue";
}

// Talks to a scripted peer: writes a request, reads its answer to the end.
class EchoClient : public platform::AsyncSocketDelegate {
 public:
  void start(uint16_t port) {
    _socket = std::make_unique<platform::AsyncSocket>(this);
    std::string error;
    if (!_socket->connectToHost("127.0.0.1", port, platform::Duration(5.0), &error)) failed = true;
  }
  void didConnect(platform::AsyncSocket& socket, const std::string&, uint16_t) override {
    placement.note();
    socket.writeData(std::string("ping\n"), platform::Duration(5.0), 1);
    socket.readData(platform::Duration(5.0), 2, _buffer);
  }
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t>, long) override {
    placement.note();
    if (std::string(_buffer->begin(), _buffer->end()).find("pong\n") != std::string::npos)
      answered = true;
    else
      socket.readData(platform::Duration(5.0), 2, _buffer);
  }
  void didDisconnect(platform::AsyncSocket&) override { placement.note(); }
  void close() {
    _socket->setDelegate(nullptr);
    _socket.reset();
  }

  Placement placement;
  std::atomic<bool> answered{false};
  std::atomic<bool> failed{false};

 private:
  std::unique_ptr<platform::AsyncSocket> _socket;
  platform::SocketBuffer _buffer = std::make_shared<std::vector<uint8_t>>();
};

TEST(ModelThreadTest, SocketsMadeByMainQueueWorkLiveOnTheModelThread) {
  testpeers::TcpTestServer server;
  server.addScript(testpeers::TcpTestServer::Script().waitForBytes(5).send("pong\n").pause(2s));
  EchoClient client;
  onModel([&] { client.start(server.port()); });
  ASSERT_FALSE(client.failed);
  ASSERT_TRUE(waitFor([&] { return client.answered.load(); }));
  const std::vector<uint8_t> received = server.received(0);
  EXPECT_EQ(std::string(received.begin(), received.end()), "ping\n");
  onModel([&] { client.close(); });
  EXPECT_GE(client.placement.runs, 2);
  EXPECT_EQ(client.placement.misplaced, 0);
}

class Download : public platform::UrlConnectionDelegate {
 public:
  void connectionDidReceiveResponse(platform::UrlConnection&,
                                    const platform::HttpResponse& response) override {
    placement.note();
    status = response.statusCode;
  }
  void connectionDidReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) override {
    placement.note();
    std::lock_guard lock(mutex);
    body.append(data.begin(), data.end());
  }
  void connectionDidFinishLoading(platform::UrlConnection&) override {
    placement.note();
    finished = true;
  }
  void connectionDidFailWithError(platform::UrlConnection&, const std::string&) override {
    placement.note();
    failed = true;
  }

  Placement placement;
  std::atomic<int> status{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::string body;
};

TEST(ModelThreadTest, UrlConnectionsStartedByMainQueueWorkLiveOnTheModelThread) {
  testpeers::FakeHttpServer server;
  server.route("/info", testpeers::ScriptedReply::text(200, "model thread"));
  auto download = std::make_shared<Download>();
  std::shared_ptr<platform::UrlConnection> connection;
  onModel([&] {
    connection = platform::UrlConnection::start(platform::UrlRequest(server.url("/info")), download);
  });
  ASSERT_TRUE(connection);
  ASSERT_TRUE(waitFor([&] { return download->finished || download->failed; }));
  EXPECT_TRUE(download->finished);
  EXPECT_EQ(download->status, 200);
  {
    std::lock_guard lock(download->mutex);
    EXPECT_EQ(download->body, "model thread");
  }
  EXPECT_EQ(download->placement.misplaced, 0);
  onModel([&] { connection.reset(); });
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new testsupport::TemporaryDataFolder(std::filesystem::path(argv[0]).filename().string()));
  QCoreApplication app(argc, argv);
  guiThread = app.thread();
  platform::ModelThread model;
  if (!model.start()) return 1;
  const int result = RUN_ALL_TESTS();
  model.stop();
  return result;
}
