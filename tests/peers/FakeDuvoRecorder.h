#pragma once
// A fake recorder of the Dynacolor platform on 127.0.0.1, speaking its wire
// format: the digest login on "/auth/login" (an unauthenticated request answered
// 401 with a challenge, then the digest request checked against the configured
// account, with whatever client nonce the client chose, and answered with a login
// identifier), the live stream "/video.vdo" of eight channels of real video
// (H.264, MPEG-4 and JPEG pictures made at test time, a different picture size
// per channel), with 32-byte frame headers, extra data, 32-byte elementary-stream
// headers, sound frames and fillers, "/Playback.set" (the stream switches to
// "recorded" pictures with the colours reversed, pauses, resumes, stops and
// answers speed texts; a recording may end, the recorder then going back to
// live pictures or closing the stream) and "/Forcekick.set" (ends the session
// and its stream). Options break the rules on purpose: "Too many users",
// unexpected answers, disconnects, odd chunking, frames of channels 8 and
// above, bad frame sizes, playback starts refused, left unanswered or answered
// late, streams gone silent.
//
// Threads: the recorder accepts on a thread of its own and serves each
// connection on a thread of its own (plain sockets). All methods are safe from
// any thread; every wait inside is bounded and ends at `stop` (or destruction).
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testpeers {

class FakeDuvoRecorder {
 public:
  static constexpr int kChannels = 8;

  enum class LoginMode {
    Normal,
    TooManyUsers,             // the identifier line is "<p>ID=" with nothing after the "="
    NoIdentifier,             // the answer to the digest login holds no identifier line
    UnexpectedFirstAnswer,    // the unauthenticated login is answered 200
    MalformedStatus,          // the unauthenticated login is answered with a status line of four parts
    ChallengeWithoutBodyEnd,  // the 401 body does not end with an empty line; then the recorder closes
    OversizedChallenge,       // the 401 answer never ends its head (more than 64 KiB)
    CloseAtDigest,            // the digest login connection is closed without an answer
    StreamRefused,            // the stream request is answered 401
  };
  // How the recorder takes a playback start ("STARTREAL").
  enum class PlaybackStart {
    Plays,            // answered 200; the stream switches to recorded pictures
    Refused,          // answered 404 with an error line; the stream stays live
    Unanswered,       // neither answered nor carried out; the connection stays open until the client closes
    PlaysAnswerHeld,  // carried out as `Plays`, its answer held back until `answerHeld(Kind::Playback)`
  };
  enum class Chunking {
    PerFrame,   // one send per frame
    Coalesced,  // the stream head and a whole round of frames per send
    Split,      // frames cut into small odd pieces sent one by one
  };

  struct Options {
    std::string user = "admin";
    std::string password = "1234";
    std::string realm = "Duvo NVR";
    std::string qop = "auth";
    LoginMode loginMode = LoginMode::Normal;
    // Logins at once (0: no limit); a further digest login gets "Too many users".
    int maxSessions = 0;
    Chunking chunking = Chunking::PerFrame;
    std::chrono::milliseconds roundInterval{15};
    bool soundFrames = true;
    bool fillers = true;
    bool otherChannelFrames = false;  // frames of channels 8, 9 and 31 in every round
    int roundsBeforeClose = -1;       // the recorder closes the stream after this many rounds
    int badSizeAfterRounds = -1;      // then a frame header with `Size` = badSize
    uint32_t badSize = 17;
    int maxRounds = 4000;  // then the stream goes quiet (until the client or the test ends it)
    // How long the answer to a logout is held back (the login ends at once),
    // or until `answerHeld(Kind::Logout)`.
    std::chrono::milliseconds logoutHold{0};
    PlaybackStart playbackStart = PlaybackStart::Plays;
    // A playback's recording ends after this many rounds of recorded pictures
    // (-1: only at `endRecordings`; 0: nothing is recorded at the start time).
    // At its end the login is back in live mode, and the stream goes on with
    // live pictures, or is closed by the recorder with `closeAtEndOfRecording`.
    int recordingRounds = -1;
    bool closeAtEndOfRecording = false;
  };

  enum class Kind { Login, DigestLogin, Stream, Playback, Logout, Other };
  struct Request {
    int connection = 0;  // accept order, from 1
    std::chrono::steady_clock::time_point accepted;
    Kind kind = Kind::Other;
    std::string raw;  // every byte the connection received
    std::string method, target, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    bool clientClosed = false;
    bool answered = false;  // the recorder sends or has sent its answer (commands and logouts)
    std::optional<std::string> header(const std::string& name) const;  // letter case ignored
  };
  struct DigestCheck {
    std::string cnonce;
    bool accepted = false;
  };

  FakeDuvoRecorder();
  explicit FakeDuvoRecorder(Options options);
  ~FakeDuvoRecorder();
  FakeDuvoRecorder(const FakeDuvoRecorder&) = delete;
  FakeDuvoRecorder& operator=(const FakeDuvoRecorder&) = delete;

  uint16_t port() const { return _port; }
  std::string hostPort() const;

  // New options apply to connections accepted afterwards.
  void setOptions(const Options& options);
  Options options() const;

  std::vector<Request> requests() const;
  std::vector<Request> requestsOf(Kind kind) const;
  size_t countOf(Kind kind) const;
  std::vector<DigestCheck> digestChecks() const;
  std::vector<std::string> identifiersIssued() const;
  size_t activeSessions() const;
  // The "StartTime" values of the playback starts, in order.
  std::vector<long long> playbackStartTimes() const;
  // Pictures of a channel fully sent so far (live and recorded), over all streams.
  size_t picturesSent(int channel) const;
  size_t streamsServed() const;
  // Recordings played to their end (`recordingRounds`).
  size_t recordingsEnded() const;
  // Every recording playing now reaches its end (as with `recordingRounds`).
  void endRecordings();
  // Every stream open now sends nothing more, as over a lost network; its
  // connection stays until the client closes it (or the recorder stops).
  void silenceStreams();
  // Every stream open now is closed by the recorder (its login stays).
  void closeStreams();
  // Every request of `kind` received so far is answered at once (when its
  // answer is held back, or is yet to be).
  void answerHeld(Kind kind);

  void stop();

  // The pictures every stream sends for a channel, in order (and again from the
  // start after each switch between live and recorded video).
  static const std::vector<std::vector<uint8_t>>& pictures(int channel, bool recorded);
  // Format number of a channel's pictures: 15 H.264 (channels 0, 3, 6), 14 MPEG-4
  // (1, 4, 7), 13 JPEG (2, 5).
  static int formatOf(int channel);
  static int widthOf(int channel);   // 64 + 16 x channel
  static int heightOf(int channel);  // 48
  // One frame of the stream: frame header (with `extra` bytes of extra data
  // unless it is a sound frame), elementary-stream header and payload.
  static std::vector<uint8_t> makeFrame(int channel, int format, const std::vector<uint8_t>& payload,
                                        bool sound = false, uint16_t extra = 0);
  // A frame header whose `Size` is 0 (a filler) or any given value.
  static std::vector<uint8_t> makeBareHeader(uint32_t size, int channel = 0);

 private:
  struct Session {
    bool active = true;
    bool recorded = false;
    bool paused = false;
    int speed = 1;
    int generation = 0;  // changes at each switch between live and recorded video
  };
  struct Connection;

  void acceptLoop();
  void serve(std::shared_ptr<Connection> connection);
  void serveLogin(Connection& connection, const Options& options);
  void serveDigest(Connection& connection, const Options& options);
  void serveStream(Connection& connection, const Options& options);
  void serveCommand(Connection& connection);
  // Keeps reading (and recording) until the client closes, the test stops or a bound passes.
  void drainUntilClosed(Connection& connection, std::chrono::milliseconds bound);
  bool sendAll(Connection& connection, const std::vector<uint8_t>& bytes);
  bool sendAll(Connection& connection, const std::string& text);
  // Waits up to `duration`; false once the recorder stops.
  bool pause(std::chrono::milliseconds duration);
  // Holds an answer back for `duration` or until `answerHeld`; false once the
  // recorder stops.
  bool holdAnswer(Connection& connection, std::chrono::milliseconds duration);
  bool stopping() const;
  void record(Connection& connection);

  mutable std::mutex _mutex;
  std::condition_variable _stopped;
  Options _options;
  int _listenFd = -1;
  int _wakePipe[2] = {-1, -1};
  uint16_t _port = 0;
  bool _stopping = false;
  std::thread _acceptThread;
  std::vector<std::thread> _threads;
  std::vector<std::shared_ptr<Connection>> _connections;
  std::set<std::string> _nonces;
  std::vector<DigestCheck> _digests;
  std::vector<std::string> _identifiers;
  std::map<std::string, Session> _sessions;
  std::vector<long long> _startTimes;
  std::array<size_t, kChannels> _picturesSent{};
  size_t _streams = 0;
  size_t _recordingsEnded = 0;
  size_t _silence = 0;  // changes at each `silenceStreams`
  size_t _closing = 0;  // changes at each `closeStreams`
  size_t _ending = 0;   // changes at each `endRecordings`
  int _nextSession = 1;
};

}  // namespace testpeers
