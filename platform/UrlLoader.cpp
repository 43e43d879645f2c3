#include "platform/UrlLoader.h"

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ThreadPoster.h"
#include "platform/UrlConnection.h"

namespace platform {
namespace {

// The private network thread: a Qt thread whose event loop runs the sockets of
// every synchronous request. It lives as long as the process.
class NetworkThread final : public QThread {
 public:
  static NetworkThread& shared() {
    static NetworkThread* thread = [] {
      auto* made = new NetworkThread();
      made->setObjectName("url-network");
      made->start();
      made->waitUntilReady();
      return made;
    }();
    return *thread;
  }

  std::shared_ptr<ThreadPoster> poster() const {
    std::lock_guard lock(_mutex);
    return _poster;
  }

 protected:
  void run() override {
    {
      std::lock_guard lock(_mutex);
      _poster = ThreadPoster::forCurrentThread();
    }
    _ready.notify_all();
    exec();
  }

 private:
  void waitUntilReady() {
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [this] { return _poster != nullptr; });
  }

  mutable std::mutex _mutex;
  std::condition_variable _ready;
  std::shared_ptr<ThreadPoster> _poster;
};

// Collects the reply on the network thread and hands it to the waiting caller.
class Waiter final : public UrlConnectionDelegate {
 public:
  explicit Waiter(bool headOnly) : _headOnly(headOnly) {}

  void connectionDidReceiveResponse(UrlConnection& connection, const HttpResponse& response) override {
    {
      std::lock_guard lock(_mutex);
      _reply.response = response;
      _reply.body.clear();
    }
    if (!_headOnly) return;
    // The caller has what it asked for; whatever follows may never end.
    connection.cancel();
    complete(true, {});
  }
  void connectionDidReceiveData(UrlConnection& connection, std::span<const uint8_t> data) override {
    {
      std::lock_guard lock(_mutex);
      if (_reply.body.size() + data.size() <= UrlLoader::kMaxBody) {
        _reply.body.insert(_reply.body.end(), data.begin(), data.end());
        return;
      }
    }
    connection.cancel();
    complete(false, "resource exceeds maximum size");
  }
  void connectionDidFinishLoading(UrlConnection&) override { complete(true, {}); }
  void connectionDidFailWithError(UrlConnection&, const std::string& description) override {
    complete(false, description);
  }

  void complete(bool ok, const std::string& error) {
    {
      std::lock_guard lock(_mutex);
      if (_done) return;
      _done = true;
      _reply.ok = ok;
      _reply.error = error;
      if (!ok) {
        _reply.response = HttpResponse{};
        _reply.body.clear();
      }
    }
    _finished.notify_all();
  }

  // Waits for the reply until `deadline`; past it the request has failed.
  UrlReply wait(std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lock(_mutex);
      if (_finished.wait_until(lock, deadline, [this] { return _done; })) return std::move(_reply);
    }
    complete(false, kRequestTimedOut);
    std::lock_guard lock(_mutex);
    return std::move(_reply);
  }

  // The connection, kept so that a request past its deadline can be cancelled
  // (on the network thread).
  void setConnection(std::shared_ptr<UrlConnection> connection) {
    std::lock_guard lock(_mutex);
    _connection = std::move(connection);
  }
  std::shared_ptr<UrlConnection> takeConnection() {
    std::lock_guard lock(_mutex);
    return std::move(_connection);
  }

 private:
  const bool _headOnly;
  std::mutex _mutex;
  std::condition_variable _finished;
  bool _done = false;
  UrlReply _reply;
  std::shared_ptr<UrlConnection> _connection;
};

}  // namespace

bool UrlReply::timedOut() const {
  return !ok && error == kRequestTimedOut;
}

UrlReply UrlLoader::sendSynchronousRequest(const UrlRequest& request, const UrlLoadOptions& options) {
  auto poster = NetworkThread::shared().poster();
  if (poster->isCurrentThread()) {
    // Waiting here would wait for ourselves.
    log("UrlLoader: a synchronous request on the network thread itself");
    UrlReply reply;
    reply.error = "bad URL";
    return reply;
  }
  // The time-out is an idle one; a peer that trickles bytes must not hold the
  // caller for ever.
  const Duration overall = options.deadline.value_or(request.effectiveTimeout() * kDeadlineTimeouts);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(overall);
  auto waiter = std::make_shared<Waiter>(options.headOnly);
  poster->post([request, waiter] {
    UrlConnectionOptions options;
    options.splitMultipart = false;
    // A challenge is never answered: its 401 reply is the reply, and its head
    // comes at once to a caller that asked for the head alone.
    options.offerChallenges = false;
    auto connection = UrlConnection::start(request, waiter, options);
    if (!connection) {
      waiter->complete(false, "bad URL");
      return;
    }
    waiter->setConnection(std::move(connection));
  });
  UrlReply reply = waiter->wait(deadline);
  if (!reply.ok) {
    // Past the deadline the connection may still run: end it where it lives.
    poster->post([waiter] {
      if (auto connection = waiter->takeConnection()) connection->cancel();
    });
  } else {
    poster->post([waiter] { waiter->takeConnection(); });
  }
  return reply;
}

void UrlLoader::sendAsynchronousRequest(UrlRequest request, std::function<void(UrlReply)> completion) {
  globalQueue().async([request = std::move(request), completion = std::move(completion)] {
    UrlReply reply = sendSynchronousRequest(request);
    if (completion) completion(std::move(reply));
  });
}

}  // namespace platform
