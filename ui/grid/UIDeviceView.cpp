/*
 * Lays out, pages and feeds the device grid. `configureView` rebuilds the tiles for the grid's
 * size and its device's channel list, reusing existing tiles in order before making new ones, then
 * syncs the pager, the description and the page's viewers. Page changes come either from a
 * finished drag (`scrollViewDidEndDecelerating`) or from the pager (`fnPageChanged`); both
 * recompute `_currentPageIndex` and unfreeze only that page's tiles. Device notifications go
 * through `Monitor`, which posts them to the GUI thread keyed by kind and device, and the grid
 * ignores those whose device is no longer its own.
 */
#include "ui/grid/UIDeviceView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "core/Channel.h"
#include "platform/UrlAuthority.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/MergingRelay.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/UIPageControl.h"

namespace ui {
namespace {

const QColor kDescriptionColour(255, 255, 255);
const QColor kErrorColour = QColor::fromRgbF(1.0, 0.6, 0.0, 1.0);

// The host of a host text ("host", "host:port", "user:pass@host/path", with or
// without "http://"), as the drivers read it to connect: an IPv6 literal
// without its brackets, a number as the address it names. The text itself
// when it names no host.
QString hostOf(const std::string& hostText) {
  const std::string_view text = platform::withoutHttpPrefix(hostText);
  const auto authority = platform::UrlAuthority::read(text);
  // An IPv4 authority is shown in its dotted form; any other form uses the host as read.
  const std::string& host =
      authority.form == platform::UrlAuthority::HostForm::Ipv4 ? authority.dotted : authority.host;
  return QString::fromStdString(host.empty() ? std::string(text) : host);
}

// What a device told the grid, and which device: a report of the device the
// grid has just left must not take the place of one of its new device.
struct DeviceReport {
  enum class Kind { ChannelList, Status } kind;
  const core::Device* device;
  // Two reports are equal only when both their kind and their device match.
  bool operator==(const DeviceReport&) const = default;
};

}  // namespace

// The grid's place on its device's monitor list, and the grid's relay. The
// device holds it weakly and may call it on any thread; it hands the
// notifications to the GUI thread. Both are states: the grid reads the device
// when it takes one, so one still waiting stands for the later ones of its kind.
class UIDeviceView::Monitor : public core::DeviceDelegate, public MergingRelay<UIDeviceView, DeviceReport> {
 public:
  using MergingRelay::MergingRelay;

  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) override {
    report(DeviceReport::Kind::ChannelList, device, &UIDeviceView::channelListDidUpdatedFromDevice);
  }
  void statusDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) override {
    report(DeviceReport::Kind::Status, device, &UIDeviceView::statusDidUpdatedFromDevice);
  }

 private:
  void report(DeviceReport::Kind kind, const std::shared_ptr<core::Device>& device,
              void (UIDeviceView::*method)(const std::shared_ptr<core::Device>&)) {
    std::weak_ptr<core::Device> weakDevice = device;
    // The device is held weakly, so a pending report does not keep it alive; if it is gone by the
    // time the GUI thread runs the report, no grid method is called.
    postState({kind, device.get()}, [weakDevice, method](UIDeviceView& view) {
      if (auto device = weakDevice.lock()) (view.*method)(device);
    });
  }
};

UIDeviceView::UIDeviceView(QWidget* parent) : UIScrollView(parent) {
  fnInit();
}

UIDeviceView::~UIDeviceView() {
  destroy();
  _monitor->clear();
}

void UIDeviceView::fnInit() {
  _frameCountP = QSizeF(1, 1);
  _frameCountL = QSizeF(1, 1);
  _channelviews.clear();
  _defaultOperationMode = 2;
  _frameInset = 0;
  _monitor = std::make_shared<Monitor>(this);
  // The grid is its own scroll delegate, which is how drag start and deceleration end reach it.
  setDelegate(this);
  setPagingEnabled(true);
}

void UIDeviceView::onChannelSwitched(const std::shared_ptr<core::Channel>& channel) {
  if (_deviceViewDelegate) _deviceViewDelegate->deviceViewDidSwitchedToChannel(this, channel);
}

void UIDeviceView::onPageChanged() {
  if (_deviceViewDelegate) _deviceViewDelegate->deviceViewPageChangedTo(this, _currentPageIndex);
}

void UIDeviceView::fnHideAllChannel() {
  for (auto* tile : _channelviews) {
    auto* view = tile->ChannelView();
    if (!view) continue;
    // Frozen and blurred here, but `_focused` is left as is, so a later
    // `fnShowChannelAtCurrentPage` focuses the page again.
    view->setFrozen(true);
    if (auto channel = view->Channel()) channel->blur(this);
  }
}

void UIDeviceView::fnShowChannelAtCurrentPage() {
  // Tile indices of the current page, end excluded: with 4 tiles a page, page 2 covers indices 8
  // to 11.
  const int32_t first = int32_t(_pageItemCnt * _currentPageIndex);
  const int32_t end = int32_t(_pageItemCnt * (_currentPageIndex + 1));
  for (size_t i = 0; i < _channelviews.size(); ++i) {
    auto* view = _channelviews[i]->ChannelView();
    if (!view) continue;
    const auto index = int64_t(i);
    if (first <= index && index < end) {
      view->setFrozen(false);
      if (auto channel = view->Channel()) {
        channel->sync();
        if (_focused) channel->focus(this);
      }
    } else {
      view->setFrozen(true);
      if (auto channel = view->Channel()) channel->blur(this);
    }
  }
}

void UIDeviceView::fnSyncPager() {
  // An index past the page count leaves the pager untouched; an index equal to the count still
  // passes.
  if (!_pager || _currentPageIndex > _pageCnt) return;
  _pager->setNumberOfPages(_pageCnt);
  _pager->setCurrentPage(_currentPageIndex);
  _pager->updateCurrentPageDisplay();
  onPageChanged();
}

void UIDeviceView::fnPageChanged() {
  if (!_pager) return;
  _currentPageIndex = _pager->currentPage();
  // `pageTo` also stores the page index and scrolls there animated.
  pageTo(_currentPageIndex, true);
  // The chosen page shows its channels at once, as at the end of a drag (the
  // glide there reports no end of its own).
  fnShowChannelAtCurrentPage();
  _pager->setNumberOfPages(_pageCnt);
  _pager->setCurrentPage(_currentPageIndex);
  _pager->updateCurrentPageDisplay();
  onPageChanged();
  fnSyncDescription();
}

void UIDeviceView::fnSyncDescription() {
  if (!_deviceDescription || !_device) return;
  const auto hostText = _device->HostString();
  if (!hostText) return;
  const QString first = StringTable::format(localized("DeviceViewDescription"), {hostOf(*hostText)});
  QColor colour = kDescriptionColour;
  QString second;
  if (const auto error = _device->errorMessage()) {
    second = localized(QString::fromStdString(*error));
    colour = kErrorColour;
  } else if (_pageCnt >= 2) {
    second = StringTable::format(localized("PageDescription"),
                                 {QString::number(_currentPageIndex + 1), QString::number(_pageCnt)});
  }
  QPalette palette = _deviceDescription->palette();
  palette.setColor(QPalette::WindowText, colour);
  _deviceDescription->setPalette(palette);
  _deviceDescription->setText(second.isEmpty() ? first : first + "\n" + second);
}

void UIDeviceView::viewDoubleTapped(UIChannelScrollView* tile) {
  if (auto channel = tile->channel()) onChannelSwitched(channel);
}

void UIDeviceView::setPager(UIPageControl* pager) {
  // The old pager stops driving this grid before the new one is connected.
  if (_pager) disconnect(_pager, &UIPageControl::valueChanged, this, nullptr);
  _pager = pager;
  if (!_pager) return;
  _pager->setDefersCurrentPageDisplay(true);
  connect(_pager, &UIPageControl::valueChanged, this, [this] { fnPageChanged(); });
  fnSyncPager();
}

void UIDeviceView::setDeviceDescription(QLabel* label) {
  _deviceDescription = label;
}

void UIDeviceView::setUseChannelController(bool use) {
  _useChannelController = use;
  for (auto* tile : _channelviews) tile->setUseChannelController(use);
}

void UIDeviceView::setFrozen(bool frozen) {
  _frozen = frozen;
  for (auto* tile : _channelviews)
    if (auto* view = tile->ChannelView()) view->setFrozen(frozen);
  // Unfreezing every view first, then letting `fnShowChannelAtCurrentPage` refreeze the other
  // pages, leaves only the current page viewing.
  if (!frozen) fnShowChannelAtCurrentPage();
}

void UIDeviceView::configureView() {
  const double W = width(), H = height();
  // Written as a negation so a NaN size also returns without any layout.
  if (!(W * H > 0)) return;
  const auto channels = _device ? _device->Channels() : std::vector<std::shared_ptr<core::Channel>>();
  const int64_t N = int64_t(channels.size());
  // Portrait counts only when strictly taller than wide; a square grid uses the landscape counts.
  const QSizeF counts = W < H ? _frameCountP : _frameCountL;
  // Fewer than one column or row counts as one.
  const int64_t M = std::max<int64_t>(1, int64_t(counts.width()));
  const int64_t R = std::max<int64_t>(1, int64_t(counts.height()));
  _pageItemCnt = M * R;

  // All present tiles are detached and hidden; the layout below takes them back in order and
  // destroys any left over.
  std::vector<UIChannelScrollView*> spare = _channelviews;
  for (auto* tile : spare) {
    tile->setChannel(nullptr);
    tile->setDelegate(nullptr);
    tile->hide();
  }
  _channelviews.clear();

  if (N > 0) {
    // Example: W = 1000 and M = 3 give w = 333.33, so tiles start at x = 0, 333, 666 with widths
    // 333, 333, 334.
    const double w = W / double(M), h = H / double(R);
    double pageOffset = 0;
    for (int64_t page = 0;; ++page) {
      for (int64_t r = 0; r < R; ++r) {
        for (int64_t k = 0; k < M; ++k) {
          const int64_t index = page * M * R + r * M + k;
          // Neighbouring tiles share their edges, so fractional sizes leave no gaps.
          const int x = int(std::floor(w * double(k))) + int(pageOffset);
          const int y = int(std::floor(h * double(r)));
          const int width = int(std::floor(w * double(k + 1))) - int(std::floor(w * double(k)));
          const int height = int(std::floor(h * double(r + 1))) - y;
          const QRect frame(x, y, width, height);
          UIChannelScrollView* tile;
          if (!spare.empty()) {
            tile = spare.front();
            spare.erase(spare.begin());
            tile->setFrame(frame);
          } else {
            tile = new UIChannelScrollView(frame, contentView());
            if (auto* view = tile->ChannelView()) view->setContentMode(_contentMode);
            tile->setFrameInsetRate(_frameInset);
          }
          tile->setUseChannelController(_useChannelController);
          if (tile->backgroundView()) tile->backgroundView()->setVisible(_useFrameBackground);
          tile->setDelegate(this);
          // Frozen before it gets its channel; `fnShowChannelAtCurrentPage` at the end unfreezes
          // only the current page's views.
          if (auto* view = tile->ChannelView()) view->setFrozen(true);
          // The last page is filled with empty tiles: 5 channels on 4-tile pages make 8 tiles,
          // indices 5 to 7 without a channel.
          tile->setChannel(index < N ? channels[size_t(index)] : nullptr);
          _channelviews.push_back(tile);
          tile->show();
        }
      }
      // At least one page is laid out whenever there is a channel.
      if ((page + 1) * M * R >= N) break;
      // Page origins are whole pixels: W = 1000.5 gives offsets 0, 1000, 2000.
      pageOffset = std::floor(W + pageOffset);
    }
  }
  for (auto* tile : spare) {
    tile->destroy();
    tile->deleteLater();
  }

  // Rounded up: 5 channels at 4 a page make 2 pages; no channels make 0.
  _pageCnt = N == 0 ? 0 : (N + _pageItemCnt - 1) / _pageItemCnt;
  setContentSize(QSizeF(W * double(_pageCnt), H));
  // The current page always exists, so its tiles are the ones unfrozen.
  const int64_t last = std::max<int64_t>(0, _pageCnt - 1);
  // Only an out-of-range index is clamped and scrolled to; with no pages it becomes 0.
  if (_currentPageIndex < 0 || _currentPageIndex > last) {
    _currentPageIndex = std::clamp<int64_t>(_currentPageIndex, 0, last);
    setContentOffset(QPointF(W * double(_currentPageIndex), 0));
  }
  fnSyncPager();
  fnSyncDescription();
  fnShowChannelAtCurrentPage();
}

void UIDeviceView::setPortraitFrameCount(QSizeF counts) {
  // Unlike the landscape setter, this does not lay the grid out again; it takes effect at the next
  // `configureView`.
  _frameCountP = counts;
}

void UIDeviceView::setLandscapeFrameCount(QSizeF counts) {
  _frameCountL = counts;
  configureView();
}

void UIDeviceView::setDevice(const std::shared_ptr<core::Device>& device) {
  // The same device keeps its monitor registration, but its layout is still rebuilt below.
  if (device != _device) {
    leaveDevice();
    _device = device;
    if (_device) _device->addStatusMonitor(_monitor);
  }
  configureView();
}

void UIDeviceView::leaveDevice() {
  if (_device) _device->removeStatusMonitor(_monitor.get());
}

int64_t UIDeviceView::fnCalculateCurrentPageIndex() const {
  const double W = width();
  if (W <= 0) return 0;
  const double x = contentOffset().x();
  // Rounds to the nearest page: with W = 1000, x = 1400 gives page 1 and x = 1500 or 1600 gives
  // page 2.
  return int64_t(int32_t(std::floor((x - W * 0.5) / W)) + 1);
}

void UIDeviceView::pageTo(int64_t page, bool animated) {
  _currentPageIndex = page;
  const double W = width(), H = height();
  scrollRectToVisible(QRectF(W * double(page), geometry().y(), W, H * 0.5), animated);
}

void UIDeviceView::focus() {
  // Set before showing, so the page's channels get the grid as focus key.
  _focused = true;
  fnShowChannelAtCurrentPage();
}

void UIDeviceView::blur() {
  // Blurred while `_focused` is still set, then cleared, so no later show refocuses.
  fnHideAllChannel();
  _focused = false;
}

void UIDeviceView::toggleVideoSize() {
  // New tiles follow the tiles already shown.
  _contentMode = _contentMode == ContentMode::AspectFit ? ContentMode::AspectFill : ContentMode::AspectFit;
  for (auto* tile : _channelviews) {
    auto* view = tile->ChannelView();
    if (!view) continue;
    view->setContentMode(view->contentMode() == ContentMode::AspectFit ? ContentMode::AspectFill
                                                                       : ContentMode::AspectFit);
  }
}

void UIDeviceView::scrollViewWillBeginDragging(UIScrollView*) {
  // Every tile, the current page's too, stops viewing while the grid is dragged; deceleration end
  // restores the page reached.
  fnHideAllChannel();
}

void UIDeviceView::scrollViewDidEndDecelerating(UIScrollView*) {
  _currentPageIndex = fnCalculateCurrentPageIndex();
  fnShowChannelAtCurrentPage();
  fnSyncPager();
  fnSyncDescription();
}

void UIDeviceView::destroy() {
  fnHideAllChannel();
  leaveDevice();
  _device.reset();
  // Each tile drops its channel and delegate before being destroyed, so it no longer reports to
  // this grid; the widgets go later through the event loop.
  for (auto* tile : _channelviews) {
    tile->setChannel(nullptr);
    tile->setDelegate(nullptr);
    tile->destroy();
    tile->hide();
    tile->deleteLater();
  }
  _channelviews.clear();
}

void UIDeviceView::channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) {
  if (device != _device) return;
  // A list of the same length keeps the present tiles and their channels.
  if (device->Channels().size() != _channelviews.size()) configureView();
}

void UIDeviceView::statusDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) {
  // Reports of a device the grid has since left are dropped here.
  if (device != _device) return;
  fnSyncDescription();
  // A channel's error text may have changed without a new picture.
  for (auto* tile : _channelviews)
    if (auto* view = tile->ChannelView()) view->refreshErrorBadge();
}

void UIDeviceView::resizeEvent(QResizeEvent* event) {
  UIScrollView::resizeEvent(event);
  // A desktop window changes size at any time: lay the pages out again and
  // keep the current page in view.
  if (_device && event->size() != event->oldSize()) {
    configureView();
    // The relayout changes the content size, so the offset is put back on the current page for the
    // new width.
    setContentOffset(QPointF(double(width()) * double(_currentPageIndex), 0));
  }
}

}  // namespace ui
