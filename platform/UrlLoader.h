#pragma once
// The synchronous URL request: sends a request and waits for the whole reply.
//
// Threads: callable from any thread, the main thread included. The request runs
// on a private network thread while the caller waits on a condition variable:
// the caller's thread runs no event loop (nested or otherwise) during the wait,
// so nothing queued for it runs before the call returns.
//
// Behaviour: the request goes out as described in UrlRequest.h (no headers of our
// own beyond Host and Content-Length); redirects are followed as UrlConnection.h
// describes (a request carrying "Authorization" never to another host). An
// authentication challenge is never answered: a 401 reply comes back as it is,
// like any other reply.
// A multipart reply is not split: its body comes back as received. The reply's
// body may take at most `kMaxBody` (16 MiB); more is a failure.
//
// A caller that needs only the status and header fields (a check of an account
// against a page that may stream for ever) asks for the head alone: the call
// returns as soon as the head has arrived and the connection is closed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpResponse.h"
#include "platform/UrlRequest.h"

namespace platform {

struct UrlReply {
  // A complete reply arrived (whatever its status). False after a time-out, a
  // transport error or a broken reply: "no reply", with `error` describing it.
  bool ok = false;
  HttpResponse response;  // status, header fields in order, URL
  std::vector<uint8_t> body;
  std::string error;

  int statusCode() const { return ok ? response.statusCode : 0; }
  // No reply because the peer was silent for the time-out or the request
  // outlasted its deadline.
  bool timedOut() const;
};

struct UrlLoadOptions {
  // How long the whole request may take, whatever the peer sends; none:
  // `UrlLoader::kDeadlineTimeouts` times the request's time-out.
  std::optional<Duration> deadline;
  // Return at the reply's head: `ok` with the status and header fields, no body.
  bool headOnly = false;
};

class UrlLoader {
 public:
  static constexpr size_t kMaxBody = 16u << 20;
  // Besides its idle time-out, every synchronous request has an overall
  // deadline (of this many times its time-out unless the caller gives one of
  // its own in `UrlLoadOptions`), so a peer that trickles bytes
  // holds the caller no longer than that. Past it the request is "no reply"
  // ("The request timed out.") and its connection is cancelled.
  static constexpr double kDeadlineTimeouts = 3;

  // Blocks the calling thread until the reply is complete (or its head has
  // arrived, when only the head is asked for) or has failed.
  static UrlReply sendSynchronousRequest(const UrlRequest& request, const UrlLoadOptions& options = {});
  // Sends the request from the global queue; `completion` runs there with the reply.
  static void sendAsynchronousRequest(UrlRequest request, std::function<void(UrlReply)> completion);
};

}  // namespace platform
