#pragma once
// A start of the program and the instance already running for its data
// folder: the start hands its URL (possibly none: "are you there") to that
// instance and ends, or, when none runs, listens as that instance
// (OpenedUrlSocket says where and whether).
//
// A start never waits without bound: the instance gets "OpenedUrlStart.bound"
// (10 s) in all to take the connection and answer. One that takes connections
// but does not answer in that time (stopped, in a debugger, its GUI thread
// stuck) is not replaced nor run beside: the start is told it does not answer.
// An instance that closes the connection unanswered is looked for again, and
// a start whose instance has ended becomes the instance itself.
//
// What is written to an instance is judged first as the instance judges it
// (OpenedUrlServer::refusal): a URL it would refuse is never sent.
//
// Threads: any thread; every call blocks its caller until the instance
// answers, the bound passes, or the start listens.
#include <QString>
#include <memory>

#include "platform/Timing.h"
#include "ui/shell/OpenedUrlSocket.h"

namespace ui {

class OpenedUrlStart {
 public:
  // What became of a URL handed to the instance at a socket path.
  enum class Handed {
    Taken,       // the instance answered "ok"
    Refused,     // refused (`reason` says why), by the instance or before sending
    NoInstance,  // nothing listens there
    Ended,       // the instance closed the connection without an answer
    OtherUser,   // another user listens there: nothing was sent
    NoAnswer,    // the instance did not take it and answer within the bound
  };
  struct Answer {
    Handed handed = Handed::NoInstance;
    QString reason;
  };
  // What a start does next.
  enum class Start {
    RunAsInstance,  // listening at `socket` (none when no socket could be had: logged)
    HandedOver,
    Refused,   // `reason` says why
    NoAnswer,  // the running instance does not answer: the start must end
  };
  struct StartAnswer {
    Start start = Start::RunAsInstance;
    QString reason;
    std::unique_ptr<OpenedUrlSocket> socket;
  };

  // A start for `dataFolder`: hands `url` to the instance running for it,
  // wherever it listens; else listens as that instance where it can.
  static StartAnswer handOverOrListen(const QString& dataFolder, const QString& url);

  // Hands `url` to a running instance at `name` and waits for its answer
  // until `deadline` (by default the bound from now).
  static Answer sendToRunningInstance(const QString& name, const QString& url);
  static Answer sendToRunningInstance(const QString& name, const QString& url, platform::SteadyTime deadline);
};

}  // namespace ui
