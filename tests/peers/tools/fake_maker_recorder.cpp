// Serves a fake maker recorder on 127.0.0.1 for manual runs (the viewer, curl,
// screenshots) until interrupted.
//
//   fake_maker_recorder [--family axo|bexo|cirro] [--port N] [--user U] [--password P]
//                       [--codec h264|mpeg4|jpeg] [--audio CHANNEL:aac|ulaw|alaw|pcm]
//                       [--record CHANNEL:YYYY-MM-DD:HH:MM-HH:MM] [--interval MS] [--recording-mode 0|1]
//
// Example: fake_maker_recorder --family axo --port 8080 --record 1:2014-05-07:10:00-12:30
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/peers/FakeMakerRecorder.h"

namespace {

// The signal handler sets this flag and the main loop polls it. A volatile sig_atomic_t is the
// type a handler may write to.
volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
  gStop = 1;
}

// Returns the exit status 2, so every parsing failure can simply `return usage();`.
int usage() {
  std::fprintf(stderr,
               "usage: fake_maker_recorder [--family axo|bexo|cirro] [--port N] [--user U] [--password P]\n"
               "       [--codec h264|mpeg4|jpeg] [--audio CHANNEL:aac|ulaw|alaw|pcm]\n"
               "       [--record CHANNEL:YYYY-MM-DD:HH:MM-HH:MM] [--interval MS] [--recording-mode 0|1]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using testpeers::FakeMakerRecorder;
  using testpeers::MakerAudioCodec;
  using testpeers::MakerFamily;
  using testpeers::MakerVideoCodec;

  MakerFamily family = MakerFamily::Bexo;
  int port = 0;
  std::string user = FakeMakerRecorder::kDefaultUser, password = FakeMakerRecorder::kDefaultPassword;
  MakerVideoCodec codec = MakerVideoCodec::H264;
  std::vector<std::pair<int, MakerAudioCodec>> audio;
  std::vector<std::pair<int, testpeers::MakerRecord>> records;
  int interval = 40;
  int recordingMode = 0;

  // Every option takes a value: the index skips past it, and an option at the end with no value is
  // a usage error.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--family") {
      if (value == "axo")
        family = MakerFamily::Axo;
      else if (value == "bexo")
        family = MakerFamily::Bexo;
      else if (value == "cirro")
        family = MakerFamily::Cirro;
      else
        return usage();
    } else if (option == "--port") {
      // atoi yields 0 for text that is not a number, without reporting an error; the same holds
      // for --interval and --recording-mode.
      port = std::atoi(value.c_str());
    } else if (option == "--user") {
      user = value;
    } else if (option == "--password") {
      password = value;
    } else if (option == "--codec") {
      if (value == "h264")
        codec = MakerVideoCodec::H264;
      else if (value == "mpeg4")
        codec = MakerVideoCodec::Mpeg4;
      else if (value == "jpeg")
        codec = MakerVideoCodec::Jpeg;
      else
        return usage();
    } else if (option == "--audio") {
      int channel = 0;
      char name[16] = {};
      // %15s keeps the codec name within name's 16 bytes including the terminator. Example:
      // "2:ulaw" gives channel 2 and name "ulaw".
      if (std::sscanf(value.c_str(), "%d:%15s", &channel, name) != 2) return usage();
      const std::string n = name;
      // An unrecognised codec name falls back to Pcm instead of a usage error.
      const MakerAudioCodec c = n == "aac"    ? MakerAudioCodec::Aac
                                : n == "ulaw" ? MakerAudioCodec::MuLaw
                                : n == "alaw" ? MakerAudioCodec::ALaw
                                              : MakerAudioCodec::Pcm;
      audio.emplace_back(channel, c);
    } else if (option == "--record") {
      int channel = 0;
      testpeers::MakerRecord r;
      // All eight fields must parse. Example: "1:2014-05-07:10:00-12:30" gives channel 1, year
      // 2014, month 5, day 7, and the span 10:00 to 12:30.
      if (std::sscanf(value.c_str(), "%d:%d-%d-%d:%d:%d-%d:%d", &channel, &r.year, &r.month, &r.day,
                      &r.startHour, &r.startMinute, &r.endHour, &r.endMinute) != 8)
        return usage();
      records.emplace_back(channel, r);
    } else if (option == "--interval") {
      interval = std::atoi(value.c_str());
    } else if (option == "--recording-mode") {
      recordingMode = std::atoi(value.c_str());
    } else {
      return usage();
    }
  }

  FakeMakerRecorder recorder(family, static_cast<uint16_t>(port));
  recorder.setCredentials(user, password);
  // Channels are numbered from 1, and the single --codec applies to every channel.
  for (int c = 1; c <= recorder.channelCount(); ++c) recorder.setVideoCodec(c, codec);
  for (const auto& [channel, c] : audio) recorder.setAudio(channel, c);
  for (const auto& [channel, r] : records) recorder.addRecord(channel, r);
  recorder.setFrameInterval(std::chrono::milliseconds(interval));
  recorder.setRecordingMode(recordingMode);

  // The handlers are installed only after the recorder is set up. The loop below checks the flag
  // every 100 ms, so stop follows an interrupt within about that time.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("fake maker recorder (%d channels) on %s, user \"%s\"; live URL %s\n", recorder.channelCount(),
              recorder.hostPort().c_str(), user.c_str(), recorder.liveUrl().c_str());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  recorder.stop();
  return 0;
}
