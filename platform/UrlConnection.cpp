/*
 * Runs one HTTP/1.1 request over a Qt TCP socket on the thread that started it and reports the
 * reply to a delegate. Along the way it follows redirects, answers Basic and Digest challenges,
 * splits multipart replies into parts, decodes accepted content codings and fills the shared
 * cache. start() posts begin(), which either serves a cache hit or calls openExchange(). Each
 * exchange checks the request, opens a socket and feeds the bytes through HttpReplyParser into
 * processParser(), which hands head, body and completion to handleHead, handleBody and
 * handleComplete. A redirect or a credentialed retry closes the exchange and opens a new one, and
 * the exchange counter makes the handlers of a closed exchange return early. The connection keeps
 * itself alive through `self` until it finishes, fails or is stopped.
 */
#include "platform/UrlConnection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "platform/AsyncSocket.h"
#include "platform/ContentDecoder.h"
#include "platform/CredentialStore.h"
#include "platform/HttpReplyParser.h"
#include "platform/Log.h"
#include "platform/MultipartReader.h"
#include "platform/ThreadPoster.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlCache.h"

namespace platform {
namespace {

// The platform's descriptions of failed connections.
constexpr const char* kTimedOut = kRequestTimedOut;
// Most failure paths hand one of these texts to the delegate through failWith.
constexpr const char* kCannotConnect = "Could not connect to the server.";
constexpr const char* kCannotFindHost = "A server with the specified hostname could not be found.";
constexpr const char* kConnectionLost = "The network connection was lost.";
constexpr const char* kBadURL = "bad URL";
constexpr const char* kUnsupportedURL = "unsupported URL";
constexpr const char* kCannotParse = "cannot parse response";
constexpr const char* kTooManyRedirects = "too many HTTP redirects";
constexpr const char* kTooLarge = "resource exceeds maximum size";

// Counted over the whole connection: the seventeenth redirect reply fails with kTooManyRedirects.
constexpr int kMaxRedirects = 16;
// Once this many credentials have been sent, a further 401 goes to the delegate as an ordinary
// response.
constexpr int kMaxAuthenticationAttempts = 16;
// A challenge reply's body is buffered up to 1 MiB in case the delegate continues without a
// credential; more fails with kTooLarge.
constexpr size_t kMaxChallengeBody = 1u << 20;
// Size of the reusable read buffer (64 KiB); one socket read never takes more.
constexpr size_t kReadChunk = 64u << 10;

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Only header values pass allowTab; URLs and Location values may hold no control byte at all.
bool hasControl(std::string_view text, bool allowTab = false) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (isControl(byte) && !(allowTab && c == '\t')) return true;
  }
  return false;
}

// An HTTP token (methods and field names).
bool isToken(std::string_view text) {
  // Any byte at or above 0x80, or a space or colon, makes the text no token.
  if (text.empty()) return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (byte >= 0x80 || std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  bool ipv6 = false;
  uint16_t port = 80;
  std::string target;  // path and query, as sent in the request line

  std::string origin() const { return scheme + "://" + toLower(host) + ":" + std::to_string(port); }
  // IPv6 hosts regain their brackets and port 80 is left out, e.g. host ::1 on port 8080 gives
  // "[::1]:8080".
  std::string hostField() const {
    std::string field = ipv6 ? "[" + host + "]" : host;
    if (port != 80) field += ":" + std::to_string(port);
    return field;
  }
  std::string base() const { return scheme + "://" + hostField(); }
};

// Percent-encodes the bytes that may not stand in a request target as they are.
std::string encodeTarget(std::string_view text) {
  // '%' counts as plain, so an already encoded sequence passes unchanged; any other byte becomes
  // %XX, e.g. a space gives "%20" and the UTF-8 bytes C3 A9 give "%C3%A9".
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
    if (plain && byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// "scheme://[user[:password]@]host[:port][/path][?query][#fragment]". The user
// part is dropped: credentials never come from the URL.
std::optional<ParsedUrl> parseUrl(std::string_view text, std::string& error) {
  // Every early return reports kBadURL unless the error is overwritten with kUnsupportedURL.
  error = kBadURL;
  if (hasControl(text)) return std::nullopt;
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  ParsedUrl url;
  url.scheme = toLower(text.substr(0, schemeEnd));
  // Only http is accepted; every other scheme fails as unsupported.
  if (url.scheme != "http") {
    error = kUnsupportedURL;
    return std::nullopt;
  }
  // The user information is read past and dropped.
  const std::string_view rest = text.substr(schemeEnd + 3);
  const UrlAuthority authority = UrlAuthority::read(rest);
  const std::string_view pathEtc = rest.substr(authority.length);
  if (!authority.wellFormed || !authority.hasPlainHost() || authority.host.empty()) return std::nullopt;
  url.ipv6 = authority.form == UrlAuthority::HostForm::Ipv6;
  url.host = authority.host;
  // An empty port is the scheme's.
  if (authority.port && !authority.port->empty()) {
    const std::optional<uint16_t> port = authority.portNumber();
    if (!port) return std::nullopt;
    url.port = *port;
  }
  std::string_view target = pathEtc.substr(0, pathEtc.find('#'));
  url.target = encodeTarget(target);
  if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
  return url;
}

// The absolute URL that a Location value names, seen from `base`.
std::optional<std::string> resolveLocation(const ParsedUrl& base, std::string_view location) {
  // When there is no result, handleHead delivers the redirect reply itself.
  if (location.empty() || hasControl(location)) return std::nullopt;
  if (location.find("://") != std::string_view::npos) return std::string(location);
  // "//host/path" keeps the current scheme.
  if (location.substr(0, 2) == "//") return base.scheme + ":" + std::string(location);
  if (location.front() == '/') return base.base() + std::string(location);
  // A relative value replaces the last path segment and ignores the query: target "/a/b?x" with
  // location "c" gives base() + "/a/c".
  std::string path = base.target.substr(0, base.target.find('?'));
  path = path.substr(0, path.rfind('/') + 1);
  return base.base() + path + std::string(location);
}

// One challenge of a WWW-Authenticate field: its scheme and parameters (names in
// lower case).
struct ChallengeInfo {
  std::string scheme;
  std::map<std::string, std::string> params;
};

// A bare token starts a new challenge, and each name=value pair that follows attaches to the
// latest one. For example, Digest realm="r", nonce="n", Basic realm="b" yields Digest {realm: r,
// nonce: n} and Basic {realm: b}.
std::vector<ChallengeInfo> parseAuthenticate(std::string_view value) {
  std::vector<ChallengeInfo> found;
  size_t i = 0;
  auto skipSpaces = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
  };
  while (true) {
    skipSpaces();
    if (i >= value.size()) break;
    size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != ',' && value[i] != '=') ++i;
    std::string token(value.substr(start, i - start));
    size_t afterToken = i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // A pair is a parameter only once a challenge has been seen; the name is lower-cased so
    // lookups such as "nonce" match any case.
    if (i < value.size() && value[i] == '=' && !found.empty()) {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      std::string param;
      if (i < value.size() && value[i] == '"') {
        ++i;
        while (i < value.size() && value[i] != '"') {
          // A backslash keeps the next character without itself; an unterminated quote runs to the
          // end of the value.
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          param += value[i++];
        }
        if (i < value.size()) ++i;  // the closing quote
      } else {
        while (i < value.size() && value[i] != ',' && value[i] != ' ' && value[i] != '\t')
          param += value[i++];
      }
      found.back().params[toLower(token)] = param;
    } else if (i < value.size() && value[i] == '=') {
      // A parameter before any scheme, or a token68 ("abc=="): skip it.
      while (i < value.size() && value[i] != ',') ++i;
    } else {
      // An empty token skips the character that stopped it, so the loop always advances.
      if (token.empty()) {
        i = afterToken + 1;
        continue;
      }
      found.push_back(ChallengeInfo{token, {}});
      // Rewinding to just past the scheme lets the next pass read the parameter that followed it.
      i = afterToken;
    }
  }
  return found;
}

// The challenge we answer: Digest with MD5 (and "auth" or no quality of
// protection) before Basic; none when neither is offered.
std::optional<ChallengeInfo> pickChallenge(const HttpResponse& response) {
  // Only the first Basic and the first usable Digest challenge across all WWW-Authenticate fields
  // are kept. A Digest challenge without a nonce, with another algorithm or with a qop lacking
  // "auth" is passed over.
  std::optional<ChallengeInfo> basic;
  std::optional<ChallengeInfo> digest;
  for (const auto& [name, value] : response.headers) {
    if (!equalsIgnoringCase(name, "WWW-Authenticate")) continue;
    for (auto& challenge : parseAuthenticate(value)) {
      if (equalsIgnoringCase(challenge.scheme, "Basic") && !basic) {
        // The scheme is stored in canonical case, so authorizationValue and ProtectionSpace
        // comparisons can match it exactly.
        challenge.scheme = "Basic";
        basic = std::move(challenge);
      } else if (equalsIgnoringCase(challenge.scheme, "Digest") && !digest) {
        auto algorithm = challenge.params.find("algorithm");
        auto qop = challenge.params.find("qop");
        bool md5 = algorithm == challenge.params.end() || equalsIgnoringCase(algorithm->second, "MD5");
        bool qopOk = qop == challenge.params.end() || toLower(qop->second).find("auth") != std::string::npos;
        if (md5 && qopOk && challenge.params.count("nonce")) {
          challenge.scheme = "Digest";
          digest = std::move(challenge);
        }
      }
    }
  }
  if (digest) return digest;
  return basic;
}

std::string md5Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The "Authorization" value that answers a challenge with a credential (its texts
// as UTF-8).
std::string authorizationValue(const ChallengeInfo& challenge, const Credential& credential,
                               const std::string& method, const std::string& target) {
  // Basic sends base64 of "user:password"; user "u" with password "p" gives "Basic dTpw".
  if (challenge.scheme == "Basic") {
    QByteArray pair = QByteArray::fromStdString(credential.user + ":" + credential.password);
    return "Basic " + pair.toBase64().toStdString();
  }
  auto param = [&](const char* name) {
    auto it = challenge.params.find(name);
    return it == challenge.params.end() ? std::string() : it->second;
  };
  const std::string realm = param("realm");
  const std::string nonce = param("nonce");
  // HA1 hashes user, realm and password, and HA2 hashes method and target, each as lowercase hex
  // MD5.
  const std::string ha1 = md5Hex(credential.user + ":" + realm + ":" + credential.password);
  const std::string ha2 = md5Hex(method + ":" + target);
  std::string value = "Digest username=" + quoted(credential.user) + ", realm=" + quoted(realm) +
                      ", nonce=" + quoted(nonce) + ", uri=" + quoted(target);
  // When a qop is offered, the answer always sends qop=auth with nonce count 00000001 and a fresh
  // client nonce, a random 64-bit number in hex. Without a qop, the response hashes only HA1,
  // nonce and HA2.
  if (challenge.params.count("qop")) {
    const std::string nc = "00000001";
    const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const std::string cnonce = random.toStdString();
    value += ", response=" + quoted(md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2));
    value += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
  } else {
    value += ", response=" + quoted(md5Hex(ha1 + ":" + nonce + ":" + ha2));
  }
  if (challenge.params.count("opaque")) value += ", opaque=" + quoted(param("opaque"));
  value += ", algorithm=MD5";
  return value;
}

// Tests install a connector from any thread, so it is kept in statics behind this mutex;
// installedConnector copies it under the lock.
std::mutex& connectorMutex() {
  static std::mutex mutex;
  return mutex;
}

UrlConnection::Connector& connectorStorage() {
  static UrlConnection::Connector connector;
  return connector;
}

UrlConnection::Connector installedConnector() {
  std::lock_guard lock(connectorMutex());
  return connectorStorage();
}

// Treats d.count() as seconds, rounds up to milliseconds and clamps to 1..2,000,000,000. For
// example, 2.5 gives 2500; 0.0004, zero, negative or NaN give 1.
int toMilliseconds(Duration d) {
  double ms = std::ceil(d.count() * 1000.0);
  if (!(ms >= 1)) return 1;
  if (ms > 2e9) return 2000000000;
  return static_cast<int>(ms);
}

}  // namespace

struct UrlConnection::Impl {
  // Deliver passes the reply on, while Challenge holds back a 401 reply's head and body until the
  // delegate answers.
  enum class Mode { Deliver, Challenge };

  // The connection's side of a challenge: records the first answer and brings it
  // to the connection's thread.
  class Answer final : public AuthenticationChallengeSender, public std::enable_shared_from_this<Answer> {
   public:
    // The connection is held weakly, so an unanswered challenge does not keep it alive.
    Answer(std::weak_ptr<UrlConnection> connection, std::shared_ptr<ThreadPoster> poster)
        : _connection(std::move(connection)), _poster(std::move(poster)) {}

    void useCredential(const Credential& credential) override { answer(credential); }
    void continueWithoutCredential() override { answer(std::nullopt); }

    // The answer, once given: a credential or none for continue-without.
    std::optional<std::optional<Credential>> given() {
      // The outer optional stays empty until an answer comes; an inner empty value means continue
      // without a credential.
      std::lock_guard lock(_mutex);
      return _answer;
    }

   private:
    // Keeps only the first answer. On the connection's thread it calls answerArrived directly;
    // otherwise it posts a task that holds this object strongly.
    void answer(std::optional<Credential> credential) {
      {
        std::lock_guard lock(_mutex);
        if (_answer) return;  // only the first answer counts
        _answer = std::move(credential);
      }
      if (_poster->isCurrentThread()) {
        if (auto connection = _connection.lock()) connection->_impl->answerArrived(this);
      } else {
        _poster->post([weak = _connection, self = shared_from_this()] {
          if (auto connection = weak.lock()) connection->_impl->answerArrived(self.get());
        });
      }
    }

    std::weak_ptr<UrlConnection> _connection;
    std::shared_ptr<ThreadPoster> _poster;
    std::mutex _mutex;
    std::optional<std::optional<Credential>> _answer;
  };

  // Raw back pointer used to pass *owner to the delegate and to take shared or weak references.
  UrlConnection* owner = nullptr;
  // original stays as start() received it, while current is rewritten by redirects and by the
  // Authorization field.
  UrlRequest original;
  UrlRequest current;
  std::weak_ptr<UrlConnectionDelegate> delegate;
  UrlConnectionOptions options;
  std::shared_ptr<ThreadPoster> poster;
  // Atomic because cancel() sets it from any thread; done is only touched on the connection's
  // thread.
  std::atomic<bool> canceled{false};
  bool done = false;
  std::shared_ptr<UrlConnection> self;  // while running
  bool readPosted = false;              // a read of the rest waits for its turn

  // The exchange in progress.
  uint64_t exchange = 0;  // counts exchanges, so handlers of an old one stop
  QTcpSocket* socket = nullptr;
  QTimer* idleTimer = nullptr;
  std::optional<ParsedUrl> url;
  // Recreated for every exchange.
  std::optional<HttpReplyParser> parser;
  std::vector<uint8_t> readBuffer;
  Mode mode = Mode::Deliver;
  std::optional<MultipartReader> multipart;
  std::unique_ptr<ContentDecoder> decoder;  // a compressed reply the request asked for
  std::vector<uint8_t> decoded;
  // Status and URL of a multipart reply, copied into the response built for each part.
  int outerStatus = 0;
  std::string outerUrl;
  // Set for a GET with status 200 that the cache policy may store; cleared once the body outgrows
  // UrlCache::kMaxEntryBytes.
  bool cacheable = false;
  HttpResponse cacheHead;
  std::vector<uint8_t> cacheBody;
  int redirects = 0;

  // Authentication.
  HttpResponse challengeHead;
  std::vector<uint8_t> challengeBody;
  std::optional<ChallengeInfo> challengeInfo;
  ProtectionSpace challengeSpace;
  // stop and applyAnswer clear it, and answerArrived ignores any Answer other than this one.
  std::shared_ptr<Answer> pendingAnswer;
  // Makes an answer given inside the delegate's callback wait until the callback returns rather
  // than apply reentrantly.
  bool inChallengeCallback = false;
  // attempts counts credentials sent, and failures counts the 401 replies to them, which each
  // challenge reports.
  int attempts = 0;
  int failures = 0;
  // The last credential sent and its space, stored in CredentialStore once a reply other than 401
  // answers it.
  std::optional<Credential> lastCredential;
  std::optional<ProtectionSpace> lastSpace;
  bool credentialOnTrial = false;  // the last request carried an answered credential

  // An Impl never given a poster never opened an exchange.
  ~Impl() {
    if (poster) closeExchange();
  }

  bool running() const { return !canceled.load() && !done; }

  std::shared_ptr<UrlConnectionDelegate> liveDelegate() {
    auto alive = delegate.lock();
    if (!alive) stop();  // nobody to tell: stop silently
    return alive;
  }

  // --- life cycle ---------------------------------------------------------

  void begin() {
    if (!running()) return;
    // A GET under ReturnCacheDataElseLoad with a cache entry is answered from the cache (response,
    // body if any, then finish) without any network.
    if (current.cachePolicy == UrlCachePolicy::ReturnCacheDataElseLoad && current.method == "GET") {
      if (auto entry = UrlCache::shared().cachedResponse(current.url)) {
        deliverResponse(entry->response);
        if (!entry->body.empty()) deliverData(entry->body);
        finish();
        return;
      }
    }
    openExchange();
  }

  void stop() {
    // A stop after finish, failure or another stop does nothing.
    if (done) return;
    done = true;
    canceled = true;
    // Dropping the pending Answer makes any later answer fail the pointer check in answerArrived.
    pendingAnswer.reset();
    closeExchange();
    self.reset();  // every entry point holds its own reference while it runs
  }

  void finish() {
    if (!running()) return;
    auto alive = delegate.lock();
    // done is set and the exchange closed before the delegate hears, so a cancel from inside the
    // callback finds nothing running.
    done = true;
    closeExchange();
    if (alive) alive->connectionDidFinishLoading(*owner);
    self.reset();
  }

  void failWith(const std::string& description) {
    if (!running()) return;
    auto alive = delegate.lock();
    done = true;
    closeExchange();
    if (alive) alive->connectionDidFailWithError(*owner, description);
    self.reset();
  }

  void deliverResponse(const HttpResponse& response) {
    if (!running()) return;
    if (auto alive = liveDelegate()) alive->connectionDidReceiveResponse(*owner, response);
  }

  void deliverData(std::span<const uint8_t> data) {
    if (!running() || data.empty()) return;
    if (auto alive = liveDelegate()) alive->connectionDidReceiveData(*owner, data);
  }

  // --- one request and its reply -------------------------------------------

  bool checkRequest(std::string& error) {
    // Bad method or header tokens, or header values with control bytes other than tab, fail as
    // kBadURL; parseUrl then sets its own error.
    error = kBadURL;
    if (!isToken(current.method)) return false;
    for (const auto& [name, value] : current.headers)
      if (!isToken(name) || hasControl(value, true)) return false;
    url = parseUrl(current.url, error);
    return url.has_value();
  }

  QByteArray requestBytes() const {
    std::string head = current.method + " " + url->target + " HTTP/1.1\r\n";
    // Host is added only when the request has none. Content-Length is added when the body is
    // non-empty or the method is POST or PUT, unless the request sets it, so an empty POST sends
    // "Content-Length: 0".
    if (!current.header("Host")) head += "Host: " + url->hostField() + "\r\n";
    for (const auto& [name, value] : current.headers) head += name + ": " + value + "\r\n";
    const bool bodyMethod = current.method == "POST" || current.method == "PUT";
    if ((!current.body.empty() || bodyMethod) && !current.header("Content-Length"))
      head += "Content-Length: " + std::to_string(current.body.size()) + "\r\n";
    head += "\r\n";
    QByteArray bytes = QByteArray::fromStdString(head);
    bytes.append(reinterpret_cast<const char*>(current.body.data()),
                 static_cast<qsizetype>(current.body.size()));
    return bytes;
  }

  void openExchange() {
    closeExchange();
    std::string error;
    if (!checkRequest(error)) {
      failWith(error);
      return;
    }
    // Every per-reply state is reset; redirects, attempts and failures carry over.
    const uint64_t id = ++exchange;
    mode = Mode::Deliver;
    multipart.reset();
    decoder.reset();
    cacheable = false;
    cacheBody.clear();
    challengeBody.clear();
    // The parser is told whether the request was HEAD, whose reply carries no body.
    parser.emplace(current.method == "HEAD");

    auto* home = static_cast<QObject*>(poster->home());
    socket = new QTcpSocket(home);
    idleTimer = new QTimer(home);
    idleTimer->setSingleShot(true);
    // An idle timeout: it restarts on connect, on write progress and on each read.
    idleTimer->setInterval(toMilliseconds(current.effectiveTimeout()));
    // Each handler ignores signals from a closed exchange, and those that may end the connection
    // take a strong reference first.
    QObject::connect(idleTimer, &QTimer::timeout, idleTimer, [this, id] {
      if (id != exchange) return;
      auto keep = owner->shared_from_this();
      failWith(kTimedOut);
    });
    QObject::connect(socket, &QTcpSocket::connected, socket, [this, id] {
      if (id != exchange) return;
      idleTimer->start();
      socket->write(requestBytes());
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, id] {
      if (id == exchange) idleTimer->start();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, id] {
      if (id != exchange) return;
      auto keep = owner->shared_from_this();
      readAvailable(id);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, id] {
      if (id != exchange) return;
      auto keep = owner->shared_from_this();
      peerClosed(id);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                     [this, id](QAbstractSocket::SocketError code) {
                       if (id != exchange) return;
                       auto keep = owner->shared_from_this();
                       socketFailed(id, code);
                     });
    idleTimer->start();
    // A test connector returns a connected descriptor. If it is negative, or the socket rejects it
    // (the descriptor is then closed here), the connection fails as kCannotConnect.
    if (auto connector = installedConnector()) {
      const int descriptor = connector(url->host, url->port);
      if (descriptor < 0 || !socket->setSocketDescriptor(descriptor)) {
        if (descriptor >= 0) ::close(descriptor);
        failWith(kCannotConnect);
        return;
      }
      socket->write(requestBytes());  // the socket is connected already: no signal says so
      return;
    }
    socket->connectToHost(QString::fromStdString(url->host), url->port);
  }

  void closeExchange() {
    // Bumping exchange first silences every handler and posted read of the old exchange.
    ++exchange;
    QTcpSocket* oldSocket = std::exchange(socket, nullptr);
    QTimer* oldTimer = std::exchange(idleTimer, nullptr);
    if (!oldSocket && !oldTimer) return;
    if (oldTimer) {
      // Signals are cut at once, but Qt objects are stopped and aborted only on their own thread;
      // otherwise the posted task does it.
      oldTimer->disconnect();
      if (poster->isCurrentThread()) oldTimer->stop();
    }
    if (oldSocket) {
      oldSocket->disconnect();
      if (poster->isCurrentThread()) oldSocket->abort();
    }
    // Never deleted inside one of its own signals: the deletion runs later on
    // the connection's thread.
    poster->post([oldSocket, oldTimer] {
      if (oldSocket) oldSocket->abort();
      delete oldSocket;
      delete oldTimer;
    });
  }

  // Reads and hands on what has arrived, at most AsyncSocket::bytesPerTurn()
  // in one turn (`all`: everything, once the peer has closed); the rest
  // follows on a later turn.
  void readAvailable(uint64_t id, bool all = false) {
    if (readBuffer.empty()) readBuffer.resize(kReadChunk);
    const size_t cap = AsyncSocket::bytesPerTurn();
    size_t taken = 0;
    while (id == exchange && running() && socket->bytesAvailable() > 0) {
      // Suppose bytesPerTurn() returned 100000: one turn reads 65536 and then 34464 bytes, reaches
      // the cap and posts one continuation, and readPosted blocks a second post until that
      // continuation runs.
      if (!all && taken >= cap) {
        // Qt signals only newly arrived bytes: the rest needs a turn of its own.
        if (!readPosted) {
          readPosted = true;
          poster->post([weak = owner->weak_from_this(), id] {
            auto connection = weak.lock();
            if (!connection) return;
            auto& impl = *connection->_impl;
            impl.readPosted = false;
            if (id == impl.exchange && impl.running() && impl.socket) impl.readAvailable(id);
          });
        }
        return;
      }
      const size_t chunk = all ? readBuffer.size() : std::min(readBuffer.size(), cap - taken);
      const qint64 n = socket->read(reinterpret_cast<char*>(readBuffer.data()), static_cast<qint64>(chunk));
      if (n <= 0) break;
      taken += static_cast<size_t>(n);
      idleTimer->start();
      // Each chunk is parsed and dispatched before the next read, so a head that closes the
      // exchange stops the loop through the id check.
      parser->feed(std::span<const uint8_t>(readBuffer.data(), size_t(n)));
      processParser(id);
    }
  }

  void peerClosed(uint64_t id) {
    if (id != exchange || !running()) return;
    // Once the peer has closed, everything left is read without the per-turn cap.
    if (socket->bytesAvailable() > 0) readAvailable(id, true);
    if (id != exchange || !running()) return;
    // Only a reply still in its head or body needs the close; finishAtClose ends the stream, and
    // either a Failed parser or processParser settles the reply.
    const bool unfinished =
        parser->state() == HttpReplyParser::State::Head || parser->state() == HttpReplyParser::State::Body;
    if (!unfinished) return;
    parser->finishAtClose();
    if (parser->state() == HttpReplyParser::State::Failed) {
      failWith(kConnectionLost);
      return;
    }
    processParser(id);
  }

  void socketFailed(uint64_t id, QAbstractSocket::SocketError code) {
    if (id != exchange || !running()) return;
    // A remote close goes through peerClosed so a reply ended by the close can still complete. An
    // unlisted error counts as a lost connection once connected, and as a failed connect before
    // that.
    switch (code) {
      case QAbstractSocket::RemoteHostClosedError:
        peerClosed(id);
        return;
      case QAbstractSocket::ConnectionRefusedError:
        failWith(kCannotConnect);
        return;
      case QAbstractSocket::HostNotFoundError:
        failWith(kCannotFindHost);
        return;
      case QAbstractSocket::SocketTimeoutError:
        failWith(kTimedOut);
        return;
      default:
        failWith(socket->state() == QAbstractSocket::ConnectedState ? kConnectionLost : kCannotConnect);
        return;
    }
  }

  void processParser(uint64_t id) {
    // Each handler may redirect, start a challenge or let the delegate cancel, hence the checks
    // after each.
    if (auto head = parser->takeHead()) {
      handleHead(std::move(*head));
      if (id != exchange || !running()) return;
    }
    auto body = parser->takeBody();
    if (!body.empty()) {
      handleBody(body);
      if (id != exchange || !running()) return;
    }
    if (parser->state() == HttpReplyParser::State::Done) {
      handleComplete();
    } else if (parser->state() == HttpReplyParser::State::Failed) {
      // Parser details go only to the log, with credentials redacted from the URL.
      log("UrlConnection: " + parser->error() + " (" + redactCredentials(current.url) + ")");
      failWith(kCannotParse);
    }
  }

  bool isRedirect(int status) const {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  void handleHead(HttpResponse response) {
    // Each response reports the URL actually requested, which differs from the original after
    // redirects.
    response.url = current.url;
    const int status = response.statusCode;

    // The first head after an answered credential judges it: a 401 counts a failure, and anything
    // else stores the credential.
    if (credentialOnTrial) {
      credentialOnTrial = false;
      if (status == 401) {
        ++failures;
      } else if (lastCredential && lastSpace) {
        // The server took the credential: keep it as its persistence says.
        CredentialStore::shared().setCredential(*lastCredential, *lastSpace);
      }
    }

    // A 401 with a usable challenge is held back and offered only once its body is complete.
    // Without offerChallenges, after the attempt limit, or with no usable challenge, it goes on as
    // an ordinary response.
    if (status == 401 && options.offerChallenges && attempts < kMaxAuthenticationAttempts) {
      if (auto challenge = pickChallenge(response)) {
        mode = Mode::Challenge;
        challengeInfo = std::move(challenge);
        challengeHead = std::move(response);
        return;
      }
    }

    // A redirect is followed only to a parseable http URL, and only within the same origin when
    // the request carries Authorization; otherwise the redirect reply is delivered.
    if (isRedirect(status)) {
      auto location = response.headerCaseInsensitive("Location");
      auto target = location ? resolveLocation(*url, *location) : std::nullopt;
      std::string error;
      auto next = target ? parseUrl(*target, error) : std::nullopt;
      const bool credentialed = current.header("Authorization").has_value();
      if (next && (!credentialed || next->origin() == url->origin())) {
        if (redirects >= kMaxRedirects) {
          failWith(kTooManyRedirects);
          return;
        }
        ++redirects;
        current.url = *target;
        // A 303 always becomes a bodiless GET, while 301 and 302 do so only for POST; 307 and 308
        // keep method and body.
        if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
          current.method = "GET";
          current.body.clear();
          std::erase_if(current.headers, [](const auto& field) {
            return equalsIgnoringCase(field.first, "Content-Length") ||
                   equalsIgnoringCase(field.first, "Content-Type");
          });
        }
        // The new exchange opens on a later turn, after this socket's handler has returned.
        closeExchange();
        poster->post([weak = owner->weak_from_this()] {
          if (auto connection = weak.lock()) {
            if (connection->_impl->running()) connection->_impl->openExchange();
          }
        });
        return;
      }
    }

    mode = Mode::Deliver;
    // The outer head of a multipart reply is never delivered; each part gets a response built from
    // outerStatus, outerUrl and its own fields.
    if (options.splitMultipart) {
      auto contentType = response.headerCaseInsensitive("Content-Type");
      if (contentType && MultipartReader::isMixedReplace(*contentType)) {
        auto boundary = MultipartReader::boundaryParameter(*contentType);
        if (!boundary) {
          log("UrlConnection: a multipart reply without boundary (" + redactCredentials(current.url) + ")");
          failWith(kCannotParse);
          return;
        }
        multipart.emplace(*boundary);
        outerStatus = status;
        outerUrl = response.url;
        return;
      }
    }
    startDecoding(response);
    cacheable = current.method == "GET" && status == 200 && UrlCache::mayStore(current.cachePolicy);
    if (cacheable) cacheHead = response;
    deliverResponse(response);
  }

  // A reply compressed with a coding the request asked for is decoded before
  // anyone sees its body.
  void startDecoding(const HttpResponse& response) {
    auto acceptEncoding = current.header("Accept-Encoding");
    auto contentEncoding = response.headerCaseInsensitive("Content-Encoding");
    if (!acceptEncoding || !contentEncoding) return;
    auto coding = ContentDecoder::codingOf(*contentEncoding);
    if (coding && ContentDecoder::accepts(*acceptEncoding, *coding))
      decoder = std::make_unique<ContentDecoder>(*coding);
  }

  void handleBody(const std::vector<uint8_t>& bytes) {
    // Only a plainly delivered reply is decoded; challenge bodies and multipart streams pass as
    // received.
    if (decoder && mode == Mode::Deliver && !multipart) {
      decoded.clear();
      if (!decoder->feed(bytes, decoded)) {
        log("UrlConnection: " + decoder->error() + " (" + redactCredentials(current.url) + ")");
        failWith(decoder->error());
        return;
      }
      deliverBody(decoded);
      return;
    }
    deliverBody(bytes);
  }

  void deliverBody(const std::vector<uint8_t>& bytes) {
    if (mode == Mode::Challenge) {
      // For example, 1,048,000 bytes held plus a 1,000-byte piece makes 1,049,000, which is over
      // 1,048,576 and fails the connection.
      if (challengeBody.size() + bytes.size() > kMaxChallengeBody) {
        failWith(kTooLarge);
        return;
      }
      challengeBody.insert(challengeBody.end(), bytes.begin(), bytes.end());
      return;
    }
    if (multipart) {
      multipart->feed(bytes);
      // Delivering a part may cancel or close the exchange; the id check then stops the loop.
      const uint64_t id = exchange;
      // A part's response goes out as soon as its head is complete, so a reader
      // that hands on the previous part at the next response is never late.
      while (auto event = multipart->takeEvent()) {
        if (event->kind == MultipartReader::Event::Kind::Head) {
          HttpResponse response;
          response.statusCode = outerStatus;
          response.url = outerUrl;
          response.headers = std::move(event->headers);
          deliverResponse(response);
        } else {
          deliverData(event->body);
        }
        if (id != exchange || !running()) return;
      }
      if (multipart->state() == MultipartReader::State::Failed) {
        log("UrlConnection: " + multipart->error() + " (" + redactCredentials(current.url) + ")");
        failWith(kCannotParse);
      } else if (multipart->state() == MultipartReader::State::Closed) {
        finish();
      }
      return;
    }
    // Past UrlCache::kMaxEntryBytes the entry is dropped, but delivery goes on.
    if (cacheable) {
      if (cacheBody.size() + bytes.size() <= UrlCache::kMaxEntryBytes)
        cacheBody.insert(cacheBody.end(), bytes.begin(), bytes.end());
      else
        cacheable = false;
    }
    deliverData(bytes);
  }

  void handleComplete() {
    // The socket is closed before the delegate is asked, so a slow answer keeps no connection
    // open.
    if (mode == Mode::Challenge) {
      closeExchange();
      issueChallenge();
      return;
    }
    // The cache is written only after the whole body arrived within the size limit.
    if (cacheable && !multipart) UrlCache::shared().store(current.url, cacheHead, cacheBody);
    finish();
  }

  // --- authentication -------------------------------------------------------

  void issueChallenge() {
    if (!running()) return;
    challengeSpace = ProtectionSpace{url->host, url->port, "http", "", challengeInfo->scheme};
    if (auto realm = challengeInfo->params.find("realm"); realm != challengeInfo->params.end())
      challengeSpace.realm = realm->second;
    std::optional<Credential> proposed;
    // After a failure in the same space, the credential that just failed is proposed again;
    // otherwise the first stored credential for the space is proposed.
    if (failures > 0 && lastCredential && lastSpace && *lastSpace == challengeSpace) {
      proposed = lastCredential;
    } else {
      auto stored = CredentialStore::shared().credentialsForProtectionSpace(challengeSpace);
      if (!stored.empty()) proposed = stored.front();
    }
    // A fresh Answer for each challenge means answers to earlier challenges no longer match
    // pendingAnswer.
    auto answer = std::make_shared<Answer>(owner->weak_from_this(), poster);
    pendingAnswer = answer;
    AuthenticationChallenge challenge(challengeSpace, proposed, failures, answer);
    auto alive = liveDelegate();
    if (!alive) return;
    inChallengeCallback = true;
    alive->connectionDidReceiveAuthenticationChallenge(*owner, challenge);
    inChallengeCallback = false;
    // Applies an answer that arrived during the callback; later answers come through
    // answerArrived.
    if (pendingAnswer == answer && answer->given()) applyAnswer();
  }

  void answerArrived(Answer* answer) {
    if (inChallengeCallback || !running() || pendingAnswer.get() != answer) return;
    auto keep = owner->shared_from_this();
    applyAnswer();
  }

  void applyAnswer() {
    // Taking the answer out first means it is applied at most once.
    auto answer = std::exchange(pendingAnswer, nullptr);
    if (!answer || !running()) return;
    auto given = answer->given();
    if (!given) return;
    if (!*given) {
      // Continue without a credential: the 401 reply is the response.
      cacheable = false;
      deliverResponse(challengeHead);
      deliverData(challengeBody);
      finish();
      return;
    }
    // The credential and its space are remembered for storing once a reply accepts them, then sent
    // as Authorization on a new exchange.
    const Credential& credential = **given;
    ++attempts;
    lastCredential = credential;
    lastSpace = challengeSpace;
    credentialOnTrial = true;
    current.setHeader("Authorization",
                      authorizationValue(*challengeInfo, credential, current.method, url->target));
    openExchange();
  }
};

UrlConnection::UrlConnection() : _impl(std::make_unique<Impl>()) {}

UrlConnection::~UrlConnection() = default;

std::shared_ptr<UrlConnection> UrlConnection::start(UrlRequest request,
                                                    std::weak_ptr<UrlConnectionDelegate> delegate,
                                                    UrlConnectionOptions options) {
  // Without an event loop on the calling thread, no connection is made.
  auto poster = ThreadPoster::forCurrentThread();
  if (!poster) {
    log("UrlConnection: the calling thread runs no event loop");
    return nullptr;
  }
  auto connection = std::shared_ptr<UrlConnection>(new UrlConnection());
  Impl& impl = *connection->_impl;
  impl.owner = connection.get();
  impl.original = request;
  impl.current = std::move(request);
  impl.delegate = std::move(delegate);
  impl.options = options;
  impl.poster = poster;
  // Keeps the connection alive even if the caller drops the returned pointer.
  impl.self = connection;
  // begin runs on a later turn, so no delegate call happens before start returns.
  poster->post([weak = std::weak_ptr<UrlConnection>(connection)] {
    if (auto alive = weak.lock()) alive->_impl->begin();
  });
  return connection;
}

void UrlConnection::cancel() {
  // The flag turns running() false at once from any thread, while stop, which touches Qt objects,
  // runs on the connection's thread; keep holds the connection until then.
  auto keep = shared_from_this();
  _impl->canceled = true;
  if (_impl->poster->isCurrentThread()) {
    _impl->stop();
  } else {
    _impl->poster->post([keep] { keep->_impl->stop(); });
  }
}

void UrlConnection::setConnectorForTesting(Connector connector) {
  // Each openExchange reads the connector afresh, so only later exchanges are affected.
  std::lock_guard lock(connectorMutex());
  connectorStorage() = std::move(connector);
}

const UrlRequest& UrlConnection::originalRequest() const {
  // The request as passed to start(), untouched by redirects or authentication.
  return _impl->original;
}

}  // namespace platform
