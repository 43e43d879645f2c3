#pragma once
// Hand-overs between the GUI thread, the model's main queue and the global
// queue, for screens that read or change the model or wait for the network.
//
// - `onModelSync`: runs a short task on the model's main queue and waits for
//   its result (at once when the caller is on that queue). The model's queue
//   never waits for the network, so the GUI thread waits only for a moment.
//   `tryOnModelSync` also tells when the queue did not take the task at all.
// - `requestThenGui`: runs `work` (a request that waits) on the global queue,
//   then `then` with its result on the GUI thread while `context` is alive.
//   `context` is guarded on the calling (GUI) thread, so a screen closed before
//   the answer arrives is never touched.
//
// Threads: `onModelSync` from the GUI thread; `requestThenGui` from the GUI thread.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/Dispatch.h"
#include "ui/kit/GuiThread.h"

namespace ui {

// Like `onModelSync`, for a task that returns a value, telling a task the
// model's queue did not take in time ("dispatch.mainSync") from one that ran:
// none when it never ran.
template <class F>
auto tryOnModelSync(F task) -> std::optional<std::invoke_result_t<F&>> {
  std::optional<std::invoke_result_t<F&>> result;
  platform::mainSync([&] { result.emplace(task()); });
  return result;
}

template <class F>
auto onModelSync(F task) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    platform::mainSync([&] { task(); });
  } else {
    std::optional<R> result;
    platform::mainSync([&] { result.emplace(task()); });
    return result ? std::move(*result) : R{};
  }
}

template <class Work, class Then>
void requestThenGui(QObject* context, Work work, Then then) {
  QPointer<QObject> guard(context);
  platform::globalQueue().async([guard, work = std::move(work), then = std::move(then)]() mutable {
    auto result = work();
    onGuiThread(QCoreApplication::instance(),
                [guard, then = std::move(then), result = std::move(result)]() mutable {
                  if (guard) then(std::move(result));
                });
  });
}

}  // namespace ui
