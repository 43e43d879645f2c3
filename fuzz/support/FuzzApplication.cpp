/*
 * Sets up, once per process and on the calling thread, a Qt core application that becomes the main
 * queue, a data folder inside a fresh temporary folder removed at exit, and a FuzzTiming installed
 * as the platform timing; fuzzApplication and fuzzFolder both reach the one lazily made
 * Application. FuzzTiming answers each lookup with the value set under that name, else the
 * production value passed in. turnUntil pumps Qt events until a condition holds or a scaled
 * deadline passes, and drainMainQueue waits with it for a marker task.
 */
#include "fuzz/support/FuzzApplication.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/Folders.h"

namespace fuzzsupport {

// The transparent comparator lets find take the string_view without building a std::string.
platform::Duration FuzzTiming::delay(std::string_view name, platform::Duration production) const {
  std::lock_guard lock(_mutex);
  auto it = _delays.find(name);
  return it == _delays.end() ? production : platform::Duration(it->second);
}

int FuzzTiming::count(std::string_view name, int production) const {
  std::lock_guard lock(_mutex);
  auto it = _counts.find(name);
  return it == _counts.end() ? production : it->second;
}

void FuzzTiming::setDelay(const std::string& name, double seconds) {
  std::lock_guard lock(_mutex);
  _delays[name] = seconds;
}

void FuzzTiming::setDelays(std::initializer_list<const char*> names, double seconds) {
  for (const char* name : names) setDelay(name, seconds);
}

void FuzzTiming::setCount(const std::string& name, int value) {
  std::lock_guard lock(_mutex);
  _counts[name] = value;
}

namespace {

struct Application {
  std::string folder;
  std::shared_ptr<FuzzTiming> timing = std::make_shared<FuzzTiming>();
  int argc = 1;
  char name[8] = "fuzzer";
  char* argv[2] = {name, nullptr};
  QCoreApplication* app = nullptr;

  Application() {
    // The last argument 0 keeps a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder = pattern;
    platform::setApplicationDataFolderForTesting(folder + "/data");
    // Kept for the whole run: the main queue's objects live on it until exit.
    app = new QCoreApplication(argc, argv);
    platform::attachMainQueue();
    platform::Timing::install(timing);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(instance().folder, ignored);
    });
  }
  static Application& instance() {
    // Never deleted, so the atexit handler can still read the folder at exit.
    static Application* application = new Application();
    return *application;
  }
};

}  // namespace

FuzzTiming& fuzzApplication() {
  return *Application::instance().timing;
}

const std::string& fuzzFolder() {
  return Application::instance().folder;
}

namespace {

// Unset, zero, negative or non-numeric values give 1; "10" turns a 15000 ms timeout into 150 s.
int waitScale() {
  static const int scale = [] {
    const char* text = std::getenv("FUZZ_WAIT_SCALE");
    const int value = text ? std::atoi(text) : 1;
    return value >= 1 ? value : 1;
  }();
  return scale;
}

}  // namespace

bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * waitScale();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Each turn processes events for at most 5 ms, and sleeps 200 µs only while the condition
    // still fails.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents();
    if (!condition()) std::this_thread::sleep_for(200us);
  }
  return true;
}

void drainMainQueue() {
  // The flag is shared so that, if turnUntil times out first, the still-queued task writes to live
  // memory.
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::mainQueue().async([done] { done->store(true); });
  turnUntil([done] { return done->load(); }, 10000ms);
  QCoreApplication::processEvents();
}

}  // namespace fuzzsupport
