/*
 * Drives one live stream. The client opens its raw connection through the base class. On connect
 * it either logs in and fetches a live identifier on the global queue or, on the way back to live,
 * reuses the kept one, and then it writes the stream request. The base class calls back with
 * frames, failures, a refusal or a disconnection, each turned into a delegate report. _stage,
 * _liveId and _returningToLive carry state between these steps: _returningToLive decides both
 * which request is written and whether a refusal leads to a fresh login or to a report.
 */
#include "recorders/ryx/RyxHttpClient.h"

#include <thread>

#include "platform/Log.h"
#include "platform/Timing.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {
namespace {

// The text httpRequest answers when no reply arrived; doGetID compares against it to tell a failed
// request from an absent key, so a value equal to this exact text also reads as failure.
const char kRequestFailed[] = "Http Request failed";

// "1,1,...,1": one entry per channel of the family.
std::string allChannels(RyxFamily family) {
  std::string list;
  // For Axo (9 channels) this builds "1,1,1,1,1,1,1,1,1"; Bexo and Cirro get sixteen entries.
  for (int i = 0; i < channelCountOf(family); ++i) list += i ? ",1" : "1";
  return list;
}

}  // namespace

RyxHttpClient::RyxHttpClient(RyxFamily family, std::string_view url, core::OptString user,
                             core::OptString password, std::weak_ptr<RyxHttpClientDelegate> delegate,
                             double timeoutSeconds)
    : RyxStreamConnection(family, MavStreamParser::Mode::Live, RyxCommand::hostAndPortOfUrl(url).first,
                          RyxCommand::hostAndPortOfUrl(url).second, std::move(user), std::move(password),
                          timeoutSeconds),
      _delegate(std::move(delegate)) {}

RyxHttpClient::~RyxHttpClient() = default;

std::shared_ptr<RyxHttpClientDelegate> RyxHttpClient::delegate() const {
  return _delegate.lock();
}

void RyxHttpClient::start() {
  onMain([this] {
    if (holdsSocket()) return;
    // Cleared so that the connect which follows logs in afresh instead of reusing _liveId.
    _returningToLive = false;
    open();
  });
}

void RyxHttpClient::returnToLive() {
  onMain([this] {
    // Without a kept identifier this becomes a plain login once connected.
    _returningToLive = _liveId.has_value();
    open();
  });
}

void RyxHttpClient::open() {
  // Stage 1 is set before the socket opens: streamDidConnect writes a request only while the stage
  // is still 1, so a stop that sets 0 meanwhile leaves the connect silent.
  _stage.store(1);
  std::string error;
  if (openSocket(&error)) return;
  // On an immediate refusal the way back to live is abandoned too, so the next open logs in.
  _returningToLive = false;
  platform::log("Error to connect. The reason is " + error);
  if (auto d = delegate()) d->httpClientDidReceiveError(*this, RyxError::socket(error));
}

void RyxHttpClient::stop() {
  onMain([this] {
    closeSocket(true);
    _stage.store(0);
  });
}

void RyxHttpClient::streamDidConnect() {
  _isStopped.store(false);
  if (_stage.load() != 1) return;
  if (_returningToLive)
    requestStream(_liveId);
  else
    doGet(2);
}

void RyxHttpClient::requestStream(const core::OptString& id) {
  _streamPath =
      "/live/mav/nvrprofilestream?id=" + core::orNull(id) + "&avdevid=" + allChannels(_family) + "&profile=1";
  writeStreamRequest(_streamPath);
}

void RyxHttpClient::doGet(int stage, std::span<const uint8_t> digestHeader) {
  (void)digestHeader;
  if (stage != 2) return;
  // The identifier is fetched off the main thread and handed to the second lambda on the main
  // thread; as the header states, this does not happen once the client was stopped or its
  // connection ended.
  requestThenMain([this] { return doGetID(); },
                  [this](core::OptString id) {
                    // Only an identifier the recorder issued is kept for `returnToLive`.
                    if (id && !id->empty())
                      _liveId = id;
                    else
                      _liveId.reset();
                    // The stream is asked for even without an identifier.
                    requestStream(id);
                  });
}

core::OptString RyxHttpClient::doGetID() {
  core::OptString login = httpRequest(_host, _port, "config/login", std::string("login"));
  if (login == kRequestFailed) return std::nullopt;
  if (login == "0") {
    const int repeats = platform::Timing::current()->count("recorder.liveLoginRepeats", 2);
    // With the default of 2: the first login, then at most two repeats, each followed by the 3 s
    // wait even when it succeeds, so a second try that is accepted still costs 3 s.
    for (int i = 0; i < repeats && login == "0"; ++i) {
      login = httpRequest(_host, _port, "config/login", std::string("login"));
      std::this_thread::sleep_for(
          platform::Timing::current()->delay("recorder.loginWait", platform::Duration(3.0)));
    }
    // Still "0" after every repeat: the empty text, the same answer as for an invalid identifier.
    if (login == "0") return std::string();
  }
  core::OptString id = httpRequest(_host, _port, "live/getid", std::string("id"));
  if (id == kRequestFailed) return std::nullopt;
  // An identifier that could not go safely into a request counts as none.
  if (!id || !RyxCommand::isValidIdentifier(*id)) return std::string();
  return id;
}

core::OptString RyxHttpClient::httpRequest(const std::string& host, int port, std::string_view request,
                                           const core::OptString& key) {
  // A new command for each call, so every request goes to the given host and port with this
  // client's credentials.
  const RyxCommand command(host, port, _user, _password);
  const std::optional<std::string> body = command.request(request);
  if (!body) return std::string(kRequestFailed);
  // A reply with no key asked for answers none, the same as an absent key.
  if (!key) return std::nullopt;
  return RyxCommand::getDataInKey(*body, *key);
}

core::OptString RyxHttpClient::getDataInKey(std::string_view data, std::string_view key) {
  return RyxCommand::getDataInKey(data, key);
}

void RyxHttpClient::streamDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                      int32_t infoType) {
  _returningToLive = false;  // the recorder took the kept identifier
  if (auto d = delegate()) d->httpClientDidReceiveData(*this, payload, header, infoType);
}

void RyxHttpClient::streamDidFail(const RyxError& error) {
  if (auto d = delegate()) d->httpClientDidReceiveError(*this, error);
}

void RyxHttpClient::streamWasRefused() {
  if (_returningToLive) {
    // The recorder no longer takes the identifier of the earlier login: log in
    // again, once, on a new connection.
    platform::log("Recorder live stream: the kept identifier was refused; logging in again");
    // Cleared before open, so the next connect logs in instead of reusing the identifier, and a
    // second refusal goes to the delegate.
    _returningToLive = false;
    _liveId.reset();
    open();
    return;
  }
  // Wait, reading nothing, until stopped or closed by the recorder.
  if (auto d = delegate()) d->httpClientDidReceiveError(*this, RyxError::unauthorized());
}

void RyxHttpClient::streamDidDisconnect() {
  closeSocket(false);
  // Set before the report, so the delegate already reads isStopped() as true.
  _isStopped.store(true);
  if (auto d = delegate()) d->httpClientDidDisconnect(*this, RyxError::disconnected());
}

}  // namespace recorders
