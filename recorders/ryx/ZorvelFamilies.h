/*
 * Gives each of three recorder families its own class and callback names over the shared live
 * client, playback client and recording-mode control. Per family, the macro declares three
 * delegate bases and three final subclasses. Each delegate base implements the shared reports as
 * final private overrides: it casts the reporting object to the family's class, passes the report
 * on under the family-prefixed name, and drops it when the cast fails. The subclasses'
 * constructors fix the family value and pass every other argument to the shared class. Playback
 * reports lose their start identity on the way.
 */
#pragma once
// The classes and delegate protocols of the three recorder families under
// their own names. Each family's live client, playback client and
// recording-mode control is the shared class (RyxHttpClient, RyxPlaybackClient,
// RyxControl) fixed to that family (its channel count); each family's delegate
// protocol declares the family's callback names and receives the shared
// class's reports through them:
//
// | family | live client             | playback client             | control             | callbacks begin
// with |
// |--------|-------------------------|-----------------------------|---------------------|----------------------|
// | Axo    | `ZorvelAxoHttpClient`   | `ZorvelAxoPlaybackClient`   | `ZorvelAxoControl`  | `zorvelaxo` | |
// Bexo   | `ZorvelBexoHttpClient`  | `ZorvelBexoPlaybackClient`  | `ZorvelBexoControl` | `zorvelbexo` | |
// Cirro  | `ZorvelCirroHttpClient` | `ZorvelCirroPlaybackClient` | `ZorvelCirroControl`| `zorvelCirro` |
//
// A driver shared by the three families may adopt the shared protocols
// (RyxHttpClientDelegate, ...) directly instead.
//
// Threads: as the shared classes; every callback keeps the thread of the
// shared report it carries.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "platform/Timing.h"
#include "recorders/ryx/RyxControl.h"
#include "recorders/ryx/RyxHttpClient.h"
#include "recorders/ryx/RyxPlaybackClient.h"

// Declares the classes of one family. `Family` is the family's name
// (RyxFamily::Family), `prefix` the first part of its callback names.
#define RYX_DECLARE_FAMILY(Family, prefix)                                                                   \
  class Zorvel##Family##HttpClient;                                                                          \
  class Zorvel##Family##PlaybackClient;                                                                      \
  class Zorvel##Family##Control;                                                                             \
                                                                                                             \
  class Zorvel##Family##HttpClientDelegate : public RyxHttpClientDelegate {                                  \
   public:                                                                                                   \
    virtual void prefix##HttpClientDidReceiveData(Zorvel##Family##HttpClient& client,                        \
                                                  std::span<const uint8_t> payload,                          \
                                                  std::span<const uint8_t> header, int32_t infoType) = 0;    \
    virtual void prefix##HttpClientDidReceiveError(Zorvel##Family##HttpClient& client,                       \
                                                   const RyxError& error) = 0;                               \
    virtual void prefix##HttpClientDidDisconnect(Zorvel##Family##HttpClient& client,                         \
                                                 const RyxError& error) = 0;                                 \
    /* Declared by the protocol; the live client never sends them. */                                        \
    virtual void prefix##HttpClientCommandStatus(Zorvel##Family##HttpClient& client, int32_t status,         \
                                                 int32_t param) = 0;                                         \
    virtual void prefix##HttpClientMediaPlayRequestStatus(Zorvel##Family##HttpClient& client,                \
                                                          int32_t channel, platform::TimePoint startTime,    \
                                                          platform::TimePoint endTIme,                       \
                                                          int32_t errorCode) = 0;                            \
                                                                                                             \
   private:                                                                                                  \
    void httpClientDidReceiveData(RyxHttpClient& client, std::span<const uint8_t> payload,                   \
                                  std::span<const uint8_t> header, int32_t infoType) final;                  \
    void httpClientDidReceiveError(RyxHttpClient& client, const RyxError& error) final;                      \
    void httpClientDidDisconnect(RyxHttpClient& client, const RyxError& error) final;                        \
  };                                                                                                         \
                                                                                                             \
  class Zorvel##Family##PlaybackClientDelegate : public RyxPlaybackClientDelegate {                          \
   public:                                                                                                   \
    virtual void prefix##PlaybackClientDidReceiveData(Zorvel##Family##PlaybackClient& client,                \
                                                      std::span<const uint8_t> payload,                      \
                                                      std::span<const uint8_t> header,                       \
                                                      int32_t infoType) = 0;                                 \
    virtual void prefix##PlaybackClientDidReceiveError(Zorvel##Family##PlaybackClient& client,               \
                                                       const RyxError& error) = 0;                           \
    virtual void prefix##PlaybackClientDidDisconnect(Zorvel##Family##PlaybackClient& client,                 \
                                                     const RyxError& error) = 0;                             \
    virtual void prefix##PlaybackClientMediaPlayRequestStatus(Zorvel##Family##PlaybackClient& client,        \
                                                              int32_t channel,                               \
                                                              platform::TimePoint startTime,                 \
                                                              platform::TimePoint endTIme,                   \
                                                              int32_t errorCode) = 0;                        \
    /* Declared by the protocol; the playback client never sends it. */                                      \
    virtual void prefix##PlaybackClientCommandStatus(Zorvel##Family##PlaybackClient& client, int32_t status, \
                                                     int32_t param) = 0;                                     \
                                                                                                             \
   private:                                                                                                  \
    void playbackClientDidReceiveData(RyxPlaybackClient& client, RyxPlaybackStartId start,                   \
                                      std::span<const uint8_t> payload, std::span<const uint8_t> header,     \
                                      int32_t infoType) final;                                               \
    void playbackClientDidReceiveError(RyxPlaybackClient& client, RyxPlaybackStartId start,                  \
                                       const RyxError& error) final;                                         \
    void playbackClientDidDisconnect(RyxPlaybackClient& client, RyxPlaybackStartId start,                    \
                                     const RyxError& error) final;                                           \
    void playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, RyxPlaybackStartId start,           \
                                              int32_t channel, platform::TimePoint startTime,                \
                                              platform::TimePoint endTime, int32_t status) final;            \
  };                                                                                                         \
                                                                                                             \
  class Zorvel##Family##ControlControlDelegate : public RyxControlDelegate {                                 \
   public:                                                                                                   \
    virtual void prefix##Control(Zorvel##Family##Control& control, int32_t mode) = 0;                        \
                                                                                                             \
   private:                                                                                                  \
    void controlRecordingModeChanged(RyxControl& control, int32_t mode) final;                               \
  };                                                                                                         \
                                                                                                             \
  class Zorvel##Family##HttpClient final : public RyxHttpClient {                                            \
   public:                                                                                                   \
    Zorvel##Family##HttpClient(std::string_view url, core::OptString user, core::OptString password,         \
                               std::weak_ptr<Zorvel##Family##HttpClientDelegate> delegate,                   \
                               double timeoutSeconds)                                                        \
        : RyxHttpClient(RyxFamily::Family, url, std::move(user), std::move(password), std::move(delegate),   \
                        timeoutSeconds) {}                                                                   \
  };                                                                                                         \
                                                                                                             \
  class Zorvel##Family##PlaybackClient final : public RyxPlaybackClient {                                    \
   public:                                                                                                   \
    Zorvel##Family##PlaybackClient(std::string host, int port, core::OptString user,                         \
                                   core::OptString password,                                                 \
                                   std::weak_ptr<Zorvel##Family##PlaybackClientDelegate> delegate,           \
                                   double timeoutSeconds, bool isRelay)                                      \
        : RyxPlaybackClient(RyxFamily::Family, std::move(host), port, std::move(user), std::move(password),  \
                            std::move(delegate), timeoutSeconds, isRelay) {}                                 \
  };                                                                                                         \
                                                                                                             \
  class Zorvel##Family##Control final : public RyxControl {                                                  \
   public:                                                                                                   \
    Zorvel##Family##Control(std::string host, int port, core::OptString user, core::OptString password,      \
                            std::weak_ptr<Zorvel##Family##ControlControlDelegate> delegate)                  \
        : RyxControl(RyxFamily::Family, std::move(host), port, std::move(user), std::move(password),         \
                     std::move(delegate)) {}                                                                 \
  };                                                                                                         \
                                                                                                             \
  /* The shared reports, passed on under the family's names. */                                              \
  inline void Zorvel##Family##HttpClientDelegate::httpClientDidReceiveData(                                  \
      RyxHttpClient& client, std::span<const uint8_t> payload, std::span<const uint8_t> header,              \
      int32_t infoType) {                                                                                    \
    if (auto* c = dynamic_cast<Zorvel##Family##HttpClient*>(&client))                                        \
      prefix##HttpClientDidReceiveData(*c, payload, header, infoType);                                       \
  }                                                                                                          \
  inline void Zorvel##Family##HttpClientDelegate::httpClientDidReceiveError(RyxHttpClient& client,           \
                                                                            const RyxError& error) {         \
    if (auto* c = dynamic_cast<Zorvel##Family##HttpClient*>(&client))                                        \
      prefix##HttpClientDidReceiveError(*c, error);                                                          \
  }                                                                                                          \
  inline void Zorvel##Family##HttpClientDelegate::httpClientDidDisconnect(RyxHttpClient& client,             \
                                                                          const RyxError& error) {           \
    if (auto* c = dynamic_cast<Zorvel##Family##HttpClient*>(&client))                                        \
      prefix##HttpClientDidDisconnect(*c, error);                                                            \
  }                                                                                                          \
  /* The family's protocol has no start identities: each report goes on without it. */                       \
  inline void Zorvel##Family##PlaybackClientDelegate::playbackClientDidReceiveData(                          \
      RyxPlaybackClient& client, RyxPlaybackStartId, std::span<const uint8_t> payload,                       \
      std::span<const uint8_t> header, int32_t infoType) {                                                   \
    if (auto* c = dynamic_cast<Zorvel##Family##PlaybackClient*>(&client))                                    \
      prefix##PlaybackClientDidReceiveData(*c, payload, header, infoType);                                   \
  }                                                                                                          \
  inline void Zorvel##Family##PlaybackClientDelegate::playbackClientDidReceiveError(                         \
      RyxPlaybackClient& client, RyxPlaybackStartId, const RyxError& error) {                                \
    if (auto* c = dynamic_cast<Zorvel##Family##PlaybackClient*>(&client))                                    \
      prefix##PlaybackClientDidReceiveError(*c, error);                                                      \
  }                                                                                                          \
  inline void Zorvel##Family##PlaybackClientDelegate::playbackClientDidDisconnect(                           \
      RyxPlaybackClient& client, RyxPlaybackStartId, const RyxError& error) {                                \
    if (auto* c = dynamic_cast<Zorvel##Family##PlaybackClient*>(&client))                                    \
      prefix##PlaybackClientDidDisconnect(*c, error);                                                        \
  }                                                                                                          \
  inline void Zorvel##Family##PlaybackClientDelegate::playbackClientMediaPlayRequestStatus(                  \
      RyxPlaybackClient& client, RyxPlaybackStartId, int32_t channel, platform::TimePoint startTime,         \
      platform::TimePoint endTime, int32_t status) {                                                         \
    if (auto* c = dynamic_cast<Zorvel##Family##PlaybackClient*>(&client))                                    \
      prefix##PlaybackClientMediaPlayRequestStatus(*c, channel, startTime, endTime, status);                 \
  }                                                                                                          \
  inline void Zorvel##Family##ControlControlDelegate::controlRecordingModeChanged(RyxControl& control,       \
                                                                                  int32_t mode) {            \
    if (auto* c = dynamic_cast<Zorvel##Family##Control*>(&control)) prefix##Control(*c, mode);               \
  }

namespace recorders {

// Each expansion declares its classes inside namespace recorders, and the second argument becomes
// the callback prefix exactly as written. So the third family's callbacks have a capital letter
// after "zorvel" (e.g. `zorvelCirroControl`), while the other two are all lower case (e.g.
// `zorvelaxoControl`). A delegate of one family passed a client of another family receives no
// reports, because the `dynamic_cast` fails.
RYX_DECLARE_FAMILY(Axo, zorvelaxo)
RYX_DECLARE_FAMILY(Bexo, zorvelbexo)
RYX_DECLARE_FAMILY(Cirro, zorvelCirro)

}  // namespace recorders

#undef RYX_DECLARE_FAMILY
