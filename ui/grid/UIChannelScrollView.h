#pragma once
// A channel tile: one cell of the device grid. It shows the pictures of one
// channel inside a frame image, zooms into the picture up to four times and
// pans the zoomed picture, and reports a double tap to its delegate (the grid).
//
// The picture view is frozen (taken off its channel's viewers) while a zoom
// runs and while a panned picture still glides; it is unfrozen when either
// ends. A change of the tile's frame returns the zoom to 1.
//
// Overlays: the timeline slot (shown only for an Orlu recorder channel while
// the grid asks for channel controllers), the playback progress slider near
// the lower edge and the "Loading" alert, which the viewer drives.
//
// Threads: GUI thread only.
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Channel.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/UIScrollViewDelegate.h"

namespace ui {

class AlertView;
class PlaybackProgressSlider;
class UIChannelScrollView;
class UIChannelScrollSubView;
class UIChannelView;
class UITimelineController;

// Every callback is optional.
class UIChannelScrollViewDelegate {
 public:
  virtual ~UIChannelScrollViewDelegate() = default;
  virtual void viewDoubleTapped(UIChannelScrollView* tile) { (void)tile; }
};

class UIChannelScrollView : public QWidget, public UIScrollViewDelegate {
  Q_OBJECT

 public:
  explicit UIChannelScrollView(const QRect& frame, QWidget* parent = nullptr);
  ~UIChannelScrollView() override;

  UIChannelScrollSubView* ContentView() const { return _contentView; }
  UIChannelView* ChannelView() const { return _channelview; }
  QWidget* backgroundView() const { return _backgroundView; }
  // The picture's rectangle inside the tile (the frame inset applied).
  QRectF innerRect() const { return _innerRect; }

  void setFrame(const QRect& frame);
  std::shared_ptr<core::Channel> channel() const;
  void setChannel(const std::shared_ptr<core::Channel>& channel);
  bool useChannelController() const { return _useChannelController; }
  void setUseChannelController(bool use);
  float frameInsetRate() const { return _frameInsetRate; }
  void setFrameInsetRate(float rate);
  UIChannelScrollViewDelegate* delegate() const { return _delegate; }
  void setDelegate(UIChannelScrollViewDelegate* delegate) { _delegate = delegate; }

  void onDoubleTapped();
  // Ends the tile's use of its channel; the tile is empty afterwards.
  void destroy();

  UITimelineController* timelineControl() const { return _timelineControl; }
  AlertView* alertWaiting() const { return _alertWaiting; }
  // Both go through the GUI thread's queue (callable from any thread).
  void showLoadingHud();
  void hideLoadingHud();
  PlaybackProgressSlider* playbackProgressBar() const { return _playbackProgressBar; }
  bool isDisplayPlayback() const { return _isDisplayPlayback; }
  void showPlaybackProgressBar();
  void hidePlaybackProgressBar();
  // The slider's minimum, maximum and value; empty without a slider.
  std::vector<uint64_t> getPlaybackBarInfo() const;
  void setPlaybackProgressBarMinValue(uint64_t minimum, uint64_t maximum, uint64_t value);
  void setPlaybackProgressBarMinValue(uint64_t minimum);
  void setPlaybackProgressBarMaxValue(uint64_t maximum);
  void setPlaybackProgressBarValue(uint64_t value);
  // The slider's rectangle for the tile's bounds.
  static QRect sliderFrame(const QRect& bounds);

  // UIScrollViewDelegate, for the content view.
  void scrollViewWillBeginDecelerating(UIScrollView* scrollView) override;
  void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
  void scrollViewWillBeginZooming(UIScrollView* scrollView, QWidget* view) override;
  void scrollViewDidEndZooming(UIScrollView* scrollView, QWidget* view, double scale) override;
  QWidget* viewForZoomingInScrollView(UIScrollView* scrollView) override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fnInit();
  void fnUpdateSize(const QRect& frame);
  void fnUpdateView();

  UIChannelScrollSubView* _contentView = nullptr;
  UIChannelView* _channelview = nullptr;
  UITimelineController* _timelineControl = nullptr;
  // The tile's child while not up; up, it lives in the tile's window, which
  // hands it back to the tile if it goes first.
  QPointer<AlertView> _alertWaiting;
  bool _useChannelController = false;
  bool _isDisplayPlayback = false;
  float _frameInsetRate = 0;
  UIChannelScrollViewDelegate* _delegate = nullptr;
  QWidget* _backgroundView = nullptr;
  PlaybackProgressSlider* _playbackProgressBar = nullptr;
  QRectF _innerRect;
};

}  // namespace ui
