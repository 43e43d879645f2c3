#pragma once
// ui/grid/: the device grid (this file) and its channel tiles
// (UIChannelScrollView): the picture view (UIChannelView, ContentMode), the
// touch router that feeds a tile's overlays (UIMyGestureRecognizer,
// UIChannelScrollSubView) and the playback progress slider. A tile lays the
// timeline over an Orlu channel.
//
// The device grid: the channels of one device as pages of M by R channel
// tiles, scrolled horizontally page by page. Only the tiles of the current page
// view their channels; the others are frozen (off their channels' viewers).
// While the grid has focus, the channels of its current page have the grid as a
// focus key. A description label handed to the grid shows the device's host and
// either its error text (orange) or the page number.
//
// The grid is a status monitor of its device. It leaves the device's monitors
// when it gets another device, in `destroy` and when it is torn down, so a
// device never calls a grid that is gone.
//
// Threads: the grid is used on the GUI thread only. The device's status and
// channel-list notifications may come on any thread; the grid moves them to
// the GUI thread before acting on them.
#include <QLabel>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Device.h"
#include "ui/grid/ContentMode.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/kit/UIPageControl.h"
#include "ui/kit/UIScrollView.h"

namespace ui {

class UIDeviceView;

// Every callback is optional.
class UIDeviceViewDelegate {
 public:
  virtual ~UIDeviceViewDelegate() = default;
  virtual void deviceViewDidSwitchedToChannel(UIDeviceView* grid,
                                              const std::shared_ptr<core::Channel>& channel) {
    (void)grid, (void)channel;
  }
  virtual void deviceViewPageChangedTo(UIDeviceView* grid, int64_t page) { (void)grid, (void)page; }
};

class UIDeviceView : public UIScrollView, public UIScrollViewDelegate, public UIChannelScrollViewDelegate {
  Q_OBJECT

 public:
  explicit UIDeviceView(QWidget* parent = nullptr);
  ~UIDeviceView() override;

  std::shared_ptr<core::Device> Device() const { return _device; }
  void setDevice(const std::shared_ptr<core::Device>& device);
  // The tiles in channel order, empty tiles last.
  const std::vector<UIChannelScrollView*>& channelViews() const { return _channelviews; }

  bool frozen() const { return _frozen; }
  void setFrozen(bool frozen);
  bool useChannelController() const { return _useChannelController; }
  void setUseChannelController(bool use);
  bool useFrameBackground() const { return _useFrameBackground; }
  void setUseFrameBackground(bool use) { _useFrameBackground = use; }
  float frameInset() const { return _frameInset; }
  void setFrameInset(float inset) { _frameInset = inset; }
  int32_t defaultOperationMode() const { return _defaultOperationMode; }
  void setDefaultOperationMode(int32_t mode) { _defaultOperationMode = mode; }
  UIDeviceViewDelegate* deviceViewDelegate() const { return _deviceViewDelegate; }
  void setDeviceViewDelegate(UIDeviceViewDelegate* delegate) { _deviceViewDelegate = delegate; }
  int64_t PageItemCount() const { return _pageItemCnt; }
  int64_t currentPageIndex() const { return _currentPageIndex; }
  void setCurrentPageIndex(int64_t page) { _currentPageIndex = page; }
  int64_t PageCount() const { return _pageCnt; }
  UIPageControl* pager() const { return _pager; }
  void setPager(UIPageControl* pager);
  QLabel* deviceDescription() const { return _deviceDescription; }
  void setDeviceDescription(QLabel* label);
  // Columns (width) and rows (height) for an upright and for a wide grid.
  QSizeF PortraitFrameCount() const { return _frameCountP; }
  void setPortraitFrameCount(QSizeF counts);
  QSizeF LandscapeFrameCount() const { return _frameCountL; }
  void setLandscapeFrameCount(QSizeF counts);
  bool focused() const { return _focused; }
  ContentMode contentMode() const { return _contentMode; }

  void onChannelSwitched(const std::shared_ptr<core::Channel>& channel);
  void onPageChanged();
  void configureView();
  int64_t fnCalculateCurrentPageIndex() const;
  void pageTo(int64_t page, bool animated);
  void focus();
  void blur();
  // Switches every tile between the whole picture (aspect fit) and a filled
  // tile (aspect fill).
  void toggleVideoSize();
  // Ends the grid's use of its device and channels; the grid is empty afterwards.
  void destroy();

  // UIChannelScrollViewDelegate
  void viewDoubleTapped(UIChannelScrollView* tile) override;
  // UIScrollViewDelegate, for the grid itself
  void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
  void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

  // The device's notifications, on the GUI thread.
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device);
  void statusDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Monitor;

  void fnHideAllChannel();
  void fnShowChannelAtCurrentPage();
  void fnSyncPager();
  void fnPageChanged();
  void fnSyncDescription();
  void fnInit();
  void leaveDevice();

  std::shared_ptr<core::Device> _device;
  std::vector<UIChannelScrollView*> _channelviews;
  bool _focused = false;
  bool _useChannelController = false;
  bool _frozen = false;
  bool _useFrameBackground = false;
  float _frameInset = 0;
  int32_t _defaultOperationMode = 2;
  UIDeviceViewDelegate* _deviceViewDelegate = nullptr;
  int64_t _pageItemCnt = 0;
  int64_t _currentPageIndex = 0;
  int64_t _pageCnt = 0;
  QPointer<UIPageControl> _pager;
  QPointer<QLabel> _deviceDescription;
  QSizeF _frameCountP;
  QSizeF _frameCountL;
  ContentMode _contentMode = ContentMode::AspectFit;
  std::shared_ptr<Monitor> _monitor;
};

}  // namespace ui
