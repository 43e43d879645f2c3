#pragma once
// An asynchronous HTTP connection with a delegate, for streams and requests whose
// reply is read as it arrives.
//
// Threads: a connection belongs to the thread that started it, which must run a
// Qt event loop (the main thread in this system; the URL network thread inside
// the platform). Every delegate callback arrives on that thread through its event
// loop, never from inside `start`. `cancel` and the answers to a challenge may
// come from any thread.
//
// Order of callbacks: zero or more authentication challenges; then a response
// followed by its data (for a "multipart/x-mixed-replace" reply: one response per
// part, with the outer status and the part's own header fields, as soon as the
// part's head is complete, followed by that part's bytes once the part ends); then exactly one of finished or
// failed. An HTTP error status is a response with its body, then finished. Failed is for transport errors,
// time- outs and replies that break the rules below, with a description text ("The request timed out.",
// "Could not connect to the server.", ...). After `cancel` nothing more is called.
//
// Authentication (unless the options say otherwise): a 401 reply with a Basic
// or Digest (MD5) challenge is read completely, then offered to the delegate as an `AuthenticationChallenge`:
// its protection space (host, port, "http", realm, "Basic" or "Digest"), the proposed credential (the first
// one the credential store holds for that space or, after a failed answer, the credential that failed) and
// the number of failed answers so far. The delegate answers inside the callback or later, from any thread:
// use-credential sends the request again with it; continue-without delivers the
// 401 reply as an ordinary response. A credential the server then accepts is
// kept in the credential store unless its persistence is None (Permanent ones
// survive the program). Credentials are never taken from the URL or a cache
// behind the delegate's back.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed, at most 16
// times, except that a request carrying an "Authorization" field follows only a
// redirect to the same scheme, host and port; otherwise the 3xx reply is the
// response.
//
// Content coding: when the request's "Accept-Encoding" asks for "gzip" or
// "deflate" and the reply's "Content-Encoding" names it, the body is delivered
// decoded (the header fields stay as received); a body that does not decode
// fails the connection ("cannot decode raw data").
//
// Connections: every request opens a TCP connection of its own and closes it at
// the end of the reply, so a long-lived stream never holds up another request to
// the same host. Only "http" URLs are supported.
//
// Bounds: the reply head may take 1 MiB, a part head 64 KiB, a part 16 MiB, the
// bytes before a multipart reply's first boundary 16 MiB, a 401 body 1 MiB; a
// multipart reply without boundary parameter, an endless reply without boundary,
// a part without end or a head without end fail the connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/AuthenticationChallenge.h"
#include "platform/HttpResponse.h"
#include "platform/UrlRequest.h"

namespace platform {

// The description of a request that ended by a time-out.
inline constexpr const char* kRequestTimedOut = "The request timed out.";

class UrlConnection;

// Callbacks of a connection, on the thread that started it (see above).
class UrlConnectionDelegate {
 public:
  virtual ~UrlConnectionDelegate() = default;
  // Optional: the default continues without a credential.
  virtual void connectionDidReceiveAuthenticationChallenge(UrlConnection& connection,
                                                           const AuthenticationChallenge& challenge) {
    (void)connection;
    challenge.continueWithoutCredential();
  }
  virtual void connectionDidReceiveResponse(UrlConnection& connection, const HttpResponse& response) = 0;
  virtual void connectionDidReceiveData(UrlConnection& connection, std::span<const uint8_t> data) = 0;
  virtual void connectionDidFinishLoading(UrlConnection& connection) = 0;
  virtual void connectionDidFailWithError(UrlConnection& connection, const std::string& description) = 0;
};

struct UrlConnectionOptions {
  // Split a multipart/x-mixed-replace reply into parts; when false its body is
  // delivered as it is, like any other.
  bool splitMultipart = true;
  // Offer a 401 reply's challenge to the delegate (once the reply is complete);
  // when false a 401 reply is an ordinary response, delivered as it arrives,
  // for a delegate that would never answer with a credential: a camera may
  // follow its challenge with a page that never ends.
  bool offerChallenges = true;
};

class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
 public:
  // Starts a connection on the calling thread. The delegate is held weakly: once
  // it is gone the connection stops silently. A running connection keeps itself
  // alive until it has finished, failed or been cancelled, so the answer may be
  // dropped. Answers none when the calling thread runs no Qt event loop.
  static std::shared_ptr<UrlConnection> start(UrlRequest request,
                                              std::weak_ptr<UrlConnectionDelegate> delegate,
                                              UrlConnectionOptions options = {});
  ~UrlConnection();
  UrlConnection(const UrlConnection&) = delete;
  UrlConnection& operator=(const UrlConnection&) = delete;

  // Stops the connection and closes its socket; no callback follows (from
  // another thread: none follows once a callback already running has returned).
  void cancel();
  const UrlRequest& originalRequest() const;

  // Where every connection started afterwards gets its socket instead of
  // connecting to the URL's host and port: the descriptor of a connected stream
  // socket, which the connection then owns, or -1 for a refused connection.
  // Fuzzers and tests that must not reach a network install one; none restores
  // the normal connect.
  using Connector = std::function<int(const std::string& host, uint16_t port)>;
  static void setConnectorForTesting(Connector connector);

  struct Impl;

 private:
  UrlConnection();
  std::unique_ptr<Impl> _impl;
};

}  // namespace platform
