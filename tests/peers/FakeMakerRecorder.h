#pragma once
// A fake recorder of the maker's three families (Axo with 9 channels, Bexo and
// Cirro with 16) on 127.0.0.1. It answers the command paths with their
// key=value replies (login, identifiers, recording lists, playback operations,
// recording mode, pan-tilt-zoom) and serves the live stream
// "/live/mav/nvrprofilestream" and the playback stream "/play/mav/nvrprofilestream"
// with frames of real H.264, MPEG-4 or JPEG video (made with FixtureEncoder) and
// of sound (AAC, G.711 mu-law and A-law, PCM), each behind a 128-byte video or
// 48-byte audio header.
//
// Each channel's pictures have their own width (`pictureWidthOf`), so a test
// that decodes them can tell the channels apart. Faults: wrong credentials,
// refused or dropped streams, stalls, malformed frames, and frames split over
// many writes or joined several to a write.
//
// Threads: the recorder accepts on a thread of its own and serves each
// connection on a thread of its own (plain sockets). Handlers run on a
// connection thread. Every method may be called from any thread. Waits inside
// the recorder are bounded and end at `stop` (or destruction), which closes
// every connection and joins every thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testpeers {

enum class MakerFamily { Axo, Bexo, Cirro };

// Codec numbers of the video and audio headers.
enum class MakerVideoCodec : uint32_t { Mpeg4 = 101, H264 = 104, Jpeg = 106 };
enum class MakerAudioCodec : uint32_t { MuLaw = 201, ALaw = 202, Aac = 204, Pcm = 206 };

enum class MakerStream { Live, Playback };

// One recording of a channel: local calendar fields of its start and end (the
// same day as a rule; the recorder lists a record under its start day).
struct MakerRecord {
  int year = 2014, month = 1, day = 1;
  int startHour = 0, startMinute = 0, startSecond = 0;
  int endHour = 0, endMinute = 0, endSecond = 0;
};

// A pan-tilt-zoom head on a channel, as "config/ptzinfo" describes it.
struct MakerPtzHead {
  int directionways = 8;    // 4 or 8 directions to move in
  int zoom = 1;             // 1: zooms
  int home = 1;             // 1: goes home on "config/ptzhome"
  int oneshotdiretion = 0;  // 0: a move goes on until a stop request
  int continuousdiretion = 1;
  int movespeedMin = 1, movespeedMax = 9;
};

// What goes wrong on a stream, after `afterFrames` frames have been sent.
struct MakerStreamFault {
  enum class Kind {
    None,
    Drop,             // close the connection (FIN)
    Reset,            // reset the connection (RST)
    DropMidFrame,     // send half of the next frame, then close
    Stall,            // send nothing more; keep the connection open
    BadStartCode,     // a frame beginning 00 00 01 F5
    BadHeaderLength,  // a video header whose header length is 64
    HugePayload,      // a video header announcing 17 MiB
  };
  Kind kind = Kind::None;
  int afterFrames = 0;
};

class FakeMakerRecorder {
 public:
  // A command request, as received.
  struct Request {
    std::string target;  // path and query, e.g. "/config/login"
    std::string path;    // without "/" and query, e.g. "config/login"
    std::map<std::string, std::string> query;
    std::optional<std::string> authorization;
    std::string head;  // the request head up to its empty line
  };
  // A stream request, as received.
  struct StreamRequest {
    MakerStream kind = MakerStream::Live;
    std::string target;
    std::map<std::string, std::string> query;
    std::string head;      // the request line and header block up to the first empty line
    std::string trailing;  // what the client sent after that (the first 64 KiB)
    bool accepted = false;
  };
  // Returns the reply body, or none to close the connection without a reply.
  using CommandHandler = std::function<std::optional<std::string>(const Request&)>;

  enum class Delivery {
    Whole,      // one write per frame
    Split,      // each frame in writes of `piece` bytes (with `pause` between them)
    Coalesced,  // `piece` frames per write
  };

  static constexpr const char* kDefaultUser = "admin";
  static constexpr const char* kDefaultPassword = "1234";
  // The name of the recorder's threads (accepting, serving), so a benchmark can
  // tell the recorder's CPU time from the viewer's in one process.
  static constexpr const char* kThreadName = "fake-recorder";

  // Listens on 127.0.0.1 (`port` 0: an ephemeral port) and starts the thread.
  explicit FakeMakerRecorder(MakerFamily family = MakerFamily::Bexo, uint16_t port = 0);
  ~FakeMakerRecorder();
  FakeMakerRecorder(const FakeMakerRecorder&) = delete;
  FakeMakerRecorder& operator=(const FakeMakerRecorder&) = delete;

  MakerFamily family() const { return _family; }
  int channelCount() const { return _family == MakerFamily::Axo ? 9 : 16; }
  uint16_t port() const { return _port; }
  std::string host() const { return "127.0.0.1"; }
  // "127.0.0.1:port".
  std::string hostPort() const;
  // A live stream URL of this recorder, as a channel hands its stream source.
  std::string liveUrl() const;

  // Seconds since 1970 of local calendar fields (how the recorder reads the
  // times of "play/searchdata").
  static int64_t localSeconds(int year, int month, int day, int hour, int minute, int second = 0);

  // The width of a channel's pictures (1-based channel): 160 + 16 x (channel - 1);
  // all are `kPictureHeight` high.
  static int pictureWidthOf(int channel) { return 160 + 16 * (channel - 1); }
  static constexpr int kPictureHeight = 120;

  // ---- Commands ----
  // The credentials every request must carry as "Authorization: Basic" (UTF-8).
  // Wrong ones get "401 Unauthorized" with an HTML body and no keys.
  void setCredentials(std::string user, std::string password);
  // The next `count` "config/login" requests answer "login=0", later ones "login=1".
  void setLoginZeros(int count);
  // The identifiers "live/getid" and "play/getid" answer ("id=<id>"); none: a
  // reply without an "id" line. Defaults "31337" and "4242".
  void setLiveId(std::optional<std::string> id);
  void setPlayId(std::optional<std::string> id);
  // The next `count` "play/getid" requests answer without an "id" line.
  void setPlayIdMissing(int count);
  // Replaces the reply of a command path ("config/login", "play/speed", ...).
  void setCommandHandler(const std::string& path, CommandHandler handler);
  // Stream requests must carry the identifier the recorder issued (and the
  // playback one the identifier its "play/searchdata" named); otherwise they
  // are refused with 401. On by default.
  void setRequireIssuedId(bool require);

  // ---- Recordings ----
  // A record of a channel (1-based) for "play/rectimelist"; its start day also
  // shows in "play/recdatelist".
  void addRecord(int channel, const MakerRecord& record);
  // Records per "play/rectimelist" page (default 4).
  void setRecordPageSize(int size);
  // Whether the records end at the current time, as those of a recorder that is
  // still recording: a record's later part and a record that starts later are
  // not there yet (default false: the records are whole).
  void setRecordsEndNow(bool endNow);
  // Records that follow the clock: made anew for every request from the time
  // now, they stand for the added records of every channel (1-based).
  using RecordsAt = std::function<std::vector<MakerRecord>(int channel, std::time_t now)>;
  void setRecordsAt(RecordsAt records);
  // The clock the records follow (seconds since 1970); none: the system's.
  void setClock(std::function<std::time_t()> clock);

  // ---- Recording mode ----
  // What "config/manrecord" answers ("record=<mode>"); "?record=<n>" sets it.
  void setRecordingMode(int mode);
  int recordingMode() const;

  // ---- Pan-tilt-zoom ----
  // The head of a channel (1-based) that "config/ptzinfo" describes; none (the
  // default for every channel): a channel without directions or zoom. Movement
  // and home requests answer "status=1" whatever the head.
  void setPtzHead(int channel, std::optional<MakerPtzHead> head);

  // ---- Playback operations ----
  // The "status" of "play/opplay", "play/oppause", "play/opstop" (op is
  // "opplay", ...); none: a reply without "status". Default "1".
  void setOperationStatus(const std::string& op, std::optional<std::string> status);
  // What "play/speed" answers in "speed"; none (the default) echoes the word asked for.
  void setSpeedAnswer(std::optional<std::string> word);
  // What "play/timeslider" answers in "starttime" (default "1").
  void setTimesliderAnswer(std::optional<std::string> value);
  // The recorder's playback state (of the latest playback stream).
  bool playbackPaused() const;
  int playbackSpeedWord() const;  // 1, 102, 104, ... (1 at first)
  // The recording time (seconds since 1970) of the last playback video frame sent.
  int64_t lastPlaybackTime() const;

  // ---- Media ----
  // The video codec of a channel (default H.264).
  void setVideoCodec(int channel, MakerVideoCodec codec);
  // The channels whose video the live stream carries (default all); an empty
  // list sends no video by itself (bytes may still be pushed).
  void setLiveChannels(std::vector<int> channels);
  // Sound frames for a channel in the live and playback streams (none by default).
  void setAudio(int channel, std::optional<MakerAudioCodec> codec);
  // The pause between rounds of frames (one frame per channel, and sound) of the
  // live stream, and between frames of the playback stream at normal speed
  // (default 40 ms); 0 sends as fast as the client reads.
  void setFrameInterval(std::chrono::microseconds interval);
  // The recording time one playback video frame covers at normal speed (default
  // 1 s, so every frame carries a new time); speeds multiply it.
  void setPlaybackStep(std::chrono::milliseconds step);
  // Instead of making frames, the live stream sends these bytes (whole frames)
  // over and over, as fast as the client reads, in writes of 256 KiB; empty:
  // back to made frames. For benchmarks: the recorder does no work per frame.
  void setLiveLoop(std::vector<uint8_t> frames);
  // How frames are written (default Whole).
  void setDelivery(Delivery delivery, size_t piece = 1, std::chrono::microseconds pause = {});

  // ---- Streams ----
  // The reply to a stream request: its status line (default "HTTP/1.0 200 OK";
  // with another status the stream is refused), or a whole raw head after
  // which the frames follow whatever it says.
  void setStreamStatus(int status, std::string reason);
  // The same for the streams of one kind only (the other kind answers 200).
  void setStreamStatus(MakerStream kind, int status, std::string reason);
  void setStreamReplyHead(std::optional<std::string> rawHead);
  // Whether a refused stream request is closed after its reply (default true).
  void setCloseAfterRefusal(bool close);
  // Whether a playback stream is closed right after the frame that ends the
  // recording (default false: it stays open and silent until the client closes).
  void setCloseAtEndOfRecording(bool close);
  void setFault(MakerStream kind, MakerStreamFault fault);
  // How long a connection may stay silent before its request (a client that
  // connects and then sends nothing) until the recorder closes it (default 10 s).
  void setSilenceLimit(std::chrono::milliseconds limit);
  // Sends `bytes` on every open stream of that kind (through the delivery mode),
  // between frames; answers how many streams took them.
  size_t push(MakerStream kind, std::vector<uint8_t> bytes);
  // Closes every open stream connection of that kind.
  void closeStreams(MakerStream kind);

  // The bytes of a video or audio frame, for `push`.
  static std::vector<uint8_t> videoFrame(int channel, MakerVideoCodec codec,
                                         const std::vector<uint8_t>& payload, uint32_t time,
                                         uint16_t pictureFlags = 1, uint32_t pictureFlag3 = 1);
  static std::vector<uint8_t> audioFrame(int channel, MakerAudioCodec codec,
                                         const std::vector<uint8_t>& payload, int sampleRate = 8000,
                                         int channels = 1, int bits = 16);
  // The encoded pictures the recorder sends for a channel and codec (made once,
  // then cached), and its sound packets for a codec.
  std::vector<std::vector<uint8_t>> pictures(int channel, MakerVideoCodec codec);
  std::vector<std::vector<uint8_t>> soundPackets(MakerAudioCodec codec);
  // Other pictures for a channel and codec on this recorder (empty: back to
  // the recorder's own).
  void setPictures(int channel, MakerVideoCodec codec, std::vector<std::vector<uint8_t>> pictures);
  // The same pictures for several channels without a copy each (none: back to
  // the recorder's own).
  void setSharedPictures(int channel, MakerVideoCodec codec,
                         std::shared_ptr<const std::vector<std::vector<uint8_t>>> pictures);

  // ---- Observation ----
  std::vector<Request> requests() const;
  size_t requestCount(std::string_view path) const;
  std::vector<StreamRequest> streamRequests() const;
  // Waits (without an event loop: not for clients that need the main thread's
  // loop meanwhile) until `count` command requests for `path`
  // (any path when empty) have arrived.
  bool waitForRequests(std::string_view path, size_t count, std::chrono::milliseconds timeout) const;
  int openStreams(MakerStream kind) const;
  bool waitForOpenStreams(MakerStream kind, int count, std::chrono::milliseconds timeout) const;
  // Called on a connection thread as the write of each live video frame begins,
  // with its channel and the index of its picture in the channel's pictures
  // (for benchmarks that time frames to their viewers); none: no calls.
  using LiveFrameObserver = std::function<void(int channel, size_t picture)>;
  void setLiveFrameObserver(LiveFrameObserver observer);
  // Frames (video and sound) sent on streams of that kind so far.
  uint64_t framesSent(MakerStream kind) const;
  uint64_t bytesSent(MakerStream kind) const;
  // Forgets the command requests received so far (stream requests stay).
  void clearRequests();
  // A connection that ended without sending a request: who closed it, and when
  // (since it was accepted).
  struct SilentConnection {
    bool closedByRecorder = false;  // past the silence limit; else the client closed it
    std::chrono::steady_clock::time_point accepted, ended;
  };
  std::vector<SilentConnection> silentConnections() const;
  // Called on a connection thread with a line for each command request, with
  // its query ("request config/login", "request config/ptzhome?avdevid=0&act=1"),
  // stream request ("stream play accepted") and
  // connection that ended without a request ("connection without a request
  // closed by the client after 12 ms"); none: no calls.
  using EventLog = std::function<void(const std::string& line)>;
  void setEventLog(EventLog log);

  void stop();

 private:
  struct Stream;
  struct PlaybackSearch {
    int channel = 0;
    int64_t start = 0;  // seconds since 1970
    int64_t end = 0;
  };
  using Query = std::map<std::string, std::string>;
  using Media = std::shared_ptr<const std::vector<std::vector<uint8_t>>>;

  void acceptLoop();
  void serve(int fd);
  void logEvent(const std::string& line) const;
  bool authorised(const std::optional<std::string>& authorization) const;
  std::optional<std::string> commandReply(const Request& request);
  std::string builtinReply(const Request& request);
  // The records of a channel as the recorder has them now; the caller holds `_mutex`.
  std::vector<MakerRecord> recordsOf(int channel) const;
  // The channels that have records; the caller holds `_mutex`.
  std::vector<int> recordedChannels() const;
  std::string ptzInfoReply(const Query& query) const;
  std::string rectimeReply(const Query& query);
  std::string recdateReply(const Query& query);
  void serveStream(int fd, StreamRequest request);
  void runLive(Stream& stream);
  void runLoop(Stream& stream, const Media& loop);
  void runPlayback(Stream& stream, const PlaybackSearch& search);
  // Writes through the delivery mode; false when the stream must end.
  bool deliver(Stream& stream, const std::vector<uint8_t>& bytes);
  // Applies the fault once `afterFrames` frames are out; false when the stream must end.
  bool applyFault(Stream& stream, const MakerStreamFault& fault, const std::vector<uint8_t>& nextFrame);
  bool sendFrame(Stream& stream, std::vector<uint8_t> frame, const MakerStreamFault& fault);
  bool sendPushed(Stream& stream);
  // Waits up to `duration` (or until woken); false when the stream must end.
  bool wait(Stream& stream, std::chrono::microseconds duration);
  bool writeAll(Stream& stream, const uint8_t* data, size_t size);
  std::vector<uint8_t> audioFrameFor(int channel, size_t index);
  Media pictureSet(int channel, MakerVideoCodec codec);
  Media soundSet(MakerAudioCodec codec);

  const MakerFamily _family;
  int _listenFd = -1;
  int _wakePipe[2] = {-1, -1};
  uint16_t _port = 0;

  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  bool _stopping = false;
  std::thread _acceptThread;
  std::vector<std::thread> _threads;
  std::set<int> _openFds;
  std::vector<std::shared_ptr<Stream>> _streams;

  std::string _user = kDefaultUser;
  std::string _password = kDefaultPassword;
  int _loginZeros = 0;
  std::optional<std::string> _liveId = "31337";
  std::optional<std::string> _playId = "4242";
  int _playIdMissing = 0;
  std::map<std::string, CommandHandler> _handlers;
  bool _requireIssuedId = true;
  std::map<int, std::vector<MakerRecord>> _records;
  int _pageSize = 4;
  bool _recordsEndNow = false;
  RecordsAt _recordsAt;
  std::function<std::time_t()> _clock;
  int _recordingMode = 0;
  std::map<int, MakerPtzHead> _ptzHeads;  // by 1-based channel
  std::map<std::string, std::optional<std::string>> _operationStatus;
  std::optional<std::string> _speedAnswer;
  std::optional<std::string> _timesliderAnswer = "1";
  std::map<std::string, PlaybackSearch> _searches;  // by play identifier
  bool _paused = false;
  int _speedWord = 1;
  int64_t _playPosition = 0;  // seconds into the playback, in thousandths
  bool _jumped = false;       // a jump asks for one frame even while paused
  int64_t _lastPlaybackTime = 0;

  std::map<int, MakerVideoCodec> _codecs;
  std::optional<std::vector<int>> _liveChannels;
  std::map<int, MakerAudioCodec> _audio;
  std::chrono::microseconds _frameInterval{40000};
  std::chrono::milliseconds _playbackStep{1000};
  Delivery _delivery = Delivery::Whole;
  size_t _piece = 1;
  std::chrono::microseconds _piecePause{0};
  int _streamStatus = 200;
  std::optional<MakerStream> _streamStatusKind;  // none: every stream
  std::string _streamReason = "OK";
  std::optional<std::string> _rawStreamHead;
  bool _closeAfterRefusal = true;
  bool _closeAtEndOfRecording = false;
  std::map<MakerStream, MakerStreamFault> _faults;
  std::chrono::milliseconds _silenceLimit{10000};
  std::vector<SilentConnection> _silentConnections;
  EventLog _eventLog;

  std::map<std::pair<int, MakerVideoCodec>, Media> _pictureOverrides;
  Media _liveLoop;
  LiveFrameObserver _liveFrameObserver;

  std::vector<Request> _requests;
  std::vector<StreamRequest> _streamRequests;
  std::map<MakerStream, uint64_t> _framesSent;
  std::map<MakerStream, uint64_t> _bytesSent;
};

}  // namespace testpeers
