// Serves a fake Dynacolor-platform recorder on 127.0.0.1 (a port of its own
// choosing) for manual runs of the viewer, until interrupted. It prints the
// address to give the viewer; its pictures go on for as long as it runs.
//
//   fake_duvo_recorder [--user U] [--password P]     (default: admin, 1234)
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/peers/FakeDuvoRecorder.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
  gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  testpeers::FakeDuvoRecorder::Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc || (option != "--user" && option != "--password")) {
      std::fprintf(stderr, "usage: fake_duvo_recorder [--user U] [--password P]\n");
      return 2;
    }
    (option == "--user" ? options.user : options.password) = argv[i + 1];
  }
  options.roundInterval = std::chrono::milliseconds(40);
  options.maxRounds = INT_MAX;
  testpeers::FakeDuvoRecorder recorder(options);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("fake Dynacolor-platform recorder on %s, user \"%s\"\n", recorder.hostPort().c_str(),
              options.user.c_str());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  recorder.stop();
  return 0;
}
