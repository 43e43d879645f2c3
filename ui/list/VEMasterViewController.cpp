#include "ui/list/VEMasterViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Dispatch.h"
#include "platform/Timing.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/MergingRelay.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/PullEndsScrollArea.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/StretchableImage.h"
#include "ui/kit/StringTable.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/settings/ModelQueue.h"
#include "ui/settings/SaveOutcome.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/viewer/VEDetailViewController.h"

namespace ui {

namespace {

// What the store told the list: its list of connections changed, or it asks
// for the viewer on a connection (told apart by the connection).
struct StoreReport {
  enum class Kind { Items, Focus } kind;
  const core::VEProfile* profile = nullptr;
  bool operator==(const StoreReport&) const = default;
};

}  // namespace

// The store holds its delegates weakly; this one is the list's relay. A change
// takes the store's list on the model's queue, where the store tells it, and
// hands it to the GUI thread, where the list, if it is still there, shows it
// without waiting for the model; a list still waiting there gives way to the
// newer one. These reports alone change the rows. A request to open a
// connection is an event: each one waits in order (the same connection asked
// for twice in a row opens once).
class VEMasterViewController::StoreReports : public core::VECoreDelegate,
                                             public MergingRelay<VEMasterViewController, StoreReport> {
 public:
  StoreReports(VEMasterViewController* list, std::weak_ptr<core::VECore> store)
      : MergingRelay(list), _store(std::move(store)) {}
  // Model's queue.
  void itemDidChanged() override {
    const auto store = _store.lock();
    if (!store) return;
    postState({StoreReport::Kind::Items},
              [items = store->Items()](VEMasterViewController& list) { list.showRows(items); });
  }
  void focusToProfile(const std::shared_ptr<core::VEProfile>& profile) override {
    postEvent({StoreReport::Kind::Focus, profile.get()},
              [profile](VEMasterViewController& list) { list.focusToProfile(profile); });
  }

 private:
  const std::weak_ptr<core::VECore> _store;
};

namespace {
constexpr auto kViewerPoll = std::chrono::milliseconds(200);
}

VEMasterViewController::VEMasterViewController(std::shared_ptr<core::VECore> store, QWidget* parent)
    : Screen(parent),
      _store(store ? std::move(store) : core::VECore::System()),
      _storeReports(this, std::weak_ptr<core::VECore>(_store)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _scroll = new PullEndsScrollArea;
  // Beyond the resting range: seen only while the list is pulled past an end.
  _scroll->setHeader(StretchableImage("DeviceListHeader.png", 160, 0));
  _scroll->setFooter(StretchableImage("DeviceListFooter.png", 160, 0));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _table = new QWidget;
  _table->setObjectName("table");
  _table->setStyleSheet("#table { background: #1c1f26; }");
  _rows = new QVBoxLayout(_table);
  _rows->setContentsMargins(0, 0, 0, 0);
  _rows->setSpacing(1);
  _rows->addStretch(1);
  _scroll->setWidget(_table);
  column->addWidget(_scroll, 1);
  _tfSearchKey = new QLineEdit;
  _tfSearchKey->setReadOnly(true);
  _tfSearchKey->setAlignment(Qt::AlignCenter);
  _tfSearchKey->setFrame(false);
  _tfSearchKey->setStyleSheet("background: #1c1f26; color: #8890a0;");
  column->addWidget(_tfSearchKey);

  // Set-up as the screen is made.
  if (isTablet()) setPreferredPopoverSize(QSize(320, 600));
  _tfSearchKey->setText(QString("Ver. %1").arg(versionBuild(appVersion(), build())));
  _editItem = new QAction(localized("Edit"), this);
  connect(_editItem, &QAction::triggered, this, [this] { switchEditing(); });
  setLeftItems({_editItem});
  _addItem = new QAction(QIcon(":/images/Plus.svg"), localized("Add"), this);
  connect(_addItem, &QAction::triggered, this, [this] { addConnection(); });
  setRightItems({_addItem});
  setTitle(localized("Connections"));

  addSegue(kSegueConnectDevice, SegueKind::Push, [] { return new VEDetailViewController; });
  auto shared = _store;
  addSegue(kSegueAddConnection, SegueKind::Push,
           [shared] { return new UIConnectionConfigViewController(shared); });
  addSegue(kSegueEditConnection, SegueKind::Push,
           [shared] { return new UIConnectionConfigViewController(shared); });
  addSegue(kSegueFirstConnection, SegueKind::Modal,
           [shared] { return new UIFirstConnectionConfigViewController(shared); });
}

VEMasterViewController::~VEMasterViewController() {
  for (auto* cell : _cells) cell->removeFromSuperview();
}

QString VEMasterViewController::versionBuild(const QString& version, const QString& build) {
  if (version == build) return version;
  return QString("%1 (%2)").arg(version, build);
}

QString VEMasterViewController::appVersion() {
  return QCoreApplication::applicationVersion();
}

QString VEMasterViewController::build() {
  const QVariant build = QCoreApplication::instance() ? qApp->property("CFBundleVersion") : QVariant();
  return build.isValid() ? build.toString() : appVersion();
}

void VEMasterViewController::viewDidLoad() {
  // The list joins the store and is told its list as it is now; the rows
  // follow the store's reports from then on.
  platform::mainQueue().async([store = _store, reports = _storeReports.get()] {
    if (!store) return;
    store->addDelegate(reports);
    reports->itemDidChanged();
  });
  _statusView = new QLabel;
  _statusView->setTextFormat(Qt::PlainText);  // names of devices and channels
  _statusView->setGeometry(0, 0, 320, 480);
  _statusView->setAttribute(Qt::WA_TransparentForMouseEvents);
  _statusView->setStyleSheet(
      "background: rgba(0, 0, 0, 128); color: white; font-family: Helvetica; font-size: 16pt;");
  _statusView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  _statusView->hide();
  _alertWaiting = new AlertView(*this, localized("Loading"), QString());
}

std::shared_ptr<core::VECoreDelegate> VEMasterViewController::storeDelegate() const {
  return _storeReports.get();
}

std::vector<std::shared_ptr<core::VEProfile>> VEMasterViewController::profiles() const {
  auto store = _store;
  if (!store) return {};
  return onModelSync([store] { return store->Items(); });
}

UIMyTableViewCell* VEMasterViewController::cellAt(int row) const {
  return row >= 0 && row < int(_cells.size()) ? _cells[size_t(row)] : nullptr;
}

void VEMasterViewController::reloadData() {
  platform::mainQueue().async([reports = _storeReports.get()] { reports->itemDidChanged(); });
}

UIMyTableViewCell* VEMasterViewController::makeCell() {
  auto* cell = new UIMyTableViewCell;
  cell->setAlbum(_album);
  connect(cell, &UIMyTableViewCell::tapped, this, [this, cell] {
    auto it = std::find(_cells.begin(), _cells.end(), cell);
    if (it != _cells.end()) didSelectRow(int(it - _cells.begin()));
  });
  connect(cell, &UIMyTableViewCell::deletePressed, this, [this, cell] {
    auto it = std::find(_cells.begin(), _cells.end(), cell);
    if (it != _cells.end()) commitDelete(int(it - _cells.begin()));
  });
  connect(cell, &UIMyTableViewCell::reorderDropped, this,
          [this, cell](int globalY) { rowDropped(cell, globalY); });
  return cell;
}

void VEMasterViewController::showRows(std::vector<std::shared_ptr<core::VEProfile>> shown) {
  // Each connection keeps its row (its preview, its delete button, its
  // highlight); rows of connections that have gone are removed.
  std::vector<UIMyTableViewCell*> cells;
  cells.reserve(shown.size());
  for (const auto& profile : shown) {
    UIMyTableViewCell* cell = nullptr;
    for (size_t row = 0; row < _shown.size() && !cell; ++row) {
      if (_shown[row] == profile && _cells[row]) std::swap(cell, _cells[row]);
    }
    cells.push_back(cell ? cell : makeCell());
  }
  for (auto* gone : _cells) {
    if (!gone) continue;
    _rows->removeWidget(gone);
    gone->removeFromSuperview();
    gone->hide();
    gone->deleteLater();
  }
  const bool first = !_rowsShown;
  _rowsShown = true;
  _cells = std::move(cells);
  _shown = std::move(shown);
  for (size_t row = 0; row < _shown.size(); ++row) {
    auto* cell = _cells[row];
    if (_rows->indexOf(cell) != int(row)) {
      _rows->removeWidget(cell);
      _rows->insertWidget(int(row), cell);
      cell->show();  // at once, not on the layout's later turn
    }
    const auto device = _shown[row]->Item();
    cell->setEditing(_editing);
    cell->deviceName()->setText(QString::fromStdString(core::orNull(device ? device->Name() : std::nullopt)));
    cell->deviceInfo()->setText(QString::fromStdString(core::orNull(device ? device->Type() : std::nullopt)));
    auto* grid = cell->scrollView();
    // One channel per page, no page control, never focused.
    if (grid->Device() != device) grid->setDevice(device);
    cell->deviceDsc()->clear();
    grid->setDeviceDescription(cell->deviceDsc());
    if (device) device->notifyStatusUpdated();
    cell->pager()->hide();
  }
  // Tablets show the first connection chosen when the list first has rows.
  if (first && isTablet() && !_cells.empty()) _cells.front()->setHighlighted(true);
}

void VEMasterViewController::viewWillAppear() {
  // Phones clear the choice when the list comes back; tablets keep it shown.
  if (!isTablet())
    for (auto* cell : _cells) cell->setHighlighted(false);
  for (auto* cell : _cells) cell->scrollView()->setFrozen(false);
  reloadData();
}

void VEMasterViewController::viewDidAppear() {
  // A first start with nothing saved asks for a connection at once, unless no
  // connection could be kept (the start's notice says why). Tablets
  // leave it to the summary screen on the detail side.
  if (_firstAppearanceSeen || _detailViewController || isTablet()) return;
  _firstAppearanceSeen = true;
  NavigationStack* stack = navigationStack();
  if (stack && stack->rootScreen() != this) return;
  auto store = _store;
  if (store && onModelSync([store] { return store->awaitsFirstConnection(); }))
    performSegue(kSegueFirstConnection);
}

void VEMasterViewController::viewDidDisappear() {
  for (auto* cell : _cells) cell->scrollView()->setFrozen(true);
}

void VEMasterViewController::focusToProfile(const std::shared_ptr<core::VEProfile>& profile) {
  if (profile) openViewer(profile);
}

void VEMasterViewController::setEditing(bool editing) {
  _editing = editing;
  // Rows are dragged by their handles while editing.
  _scroll->setPullEnabled(!editing);
  _editItem->setText(localized(editing ? "Done" : "Edit"));
  for (auto* cell : _cells) cell->setEditing(editing);
}

bool VEMasterViewController::canDeleteRow(int row) const {
  return !_editing && cellAt(row);
}

void VEMasterViewController::didSelectRow(int row) {
  if (row < 0 || row >= int(_shown.size())) return;
  const auto profile = _shown[size_t(row)];
  if (_editing) {
    performSegue(kSegueEditConnection, profile);
    return;
  }
  const auto device = profile->Item();
  if (!device || device->Channels().empty()) return;
  _table->setEnabled(false);
  if (isTablet() && _detailViewController) {
    // The list's popover gives the detail side back to the viewer it opens.
    if (auto* popover = _detailViewController->masterPopoverController()) popover->dismiss();
    if (auto* stack = _detailViewController->navigationStack()) stack->pop();
  }
  _alertWaiting->show();
  for (size_t i = 0; i < _cells.size(); ++i) _cells[i]->setHighlighted(int(i) == row);
  // The alert paints before the viewer is built.
  QPointer<VEMasterViewController> self(this);
  QTimer::singleShot(0, this, [self, profile] {
    if (self) self->openViewer(profile);
  });
}

void VEMasterViewController::openViewer(const std::shared_ptr<core::VEProfile>& profile) {
  NavigationStack* detail =
      isTablet() && _detailViewController ? _detailViewController->navigationStack() : nullptr;
  if (!detail) {
    if (!performSegue(kSegueConnectDevice, profile)) endWaiting();
    return;
  }
  // On tablets the viewer opens on the detail side.
  auto* viewer = new VEDetailViewController;
  prepareViewer(viewer, profile);
  detail->push(viewer);
}

void VEMasterViewController::prepareViewer(VEDetailViewController* viewer,
                                           const std::shared_ptr<core::VEProfile>& profile) {
  auto store = _store;
  struct Opening {
    std::shared_ptr<core::Channel> first;
    std::shared_ptr<core::Device> virtualDevice;
  };
  const auto opening = onModelSync([store, profile] {
    Opening o;
    if (auto device = profile->Item()) {
      auto channels = device->Channels();
      if (!channels.empty()) o.first = channels.front();
    }
    if (store) o.virtualDevice = store->VirtualDevice();
    return o;
  });
  viewer->setSelectedChannel(opening.first);
  viewer->setDetailItem(opening.virtualDevice);
  viewer->setTitle(QString::fromStdString(profile->Name().value_or("")));
  waitForViewer(viewer);
}

void VEMasterViewController::waitForViewer(QPointer<VEDetailViewController> viewer) {
  const unsigned generation = ++_waitGeneration;
  const auto limit =
      platform::Timing::current()->delay("VEMasterViewController.viewerWait", platform::Duration(10));
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  auto* poll = new QTimer(this);
  poll->setInterval(kViewerPoll);
  connect(poll, &QTimer::timeout, this, [this, poll, viewer, generation, limit, started] {
    const bool loaded = viewer && viewer->subViewLoadCompleted();
    const bool late = started->elapsed() >= limit.count() * 1000;
    if (generation != _waitGeneration) {
      poll->deleteLater();
      return;
    }
    if (!loaded && !late) return;
    poll->stop();
    poll->deleteLater();
    endWaiting();
  });
  poll->start();
}

void VEMasterViewController::endWaiting() {
  _alertWaiting->dismissWithClickedButtonIndex(0);
  _table->setEnabled(true);
}

void VEMasterViewController::prepareForSegue(Segue& segue, const std::any& sender) {
  const auto* profile = std::any_cast<std::shared_ptr<core::VEProfile>>(&sender);
  if (segue.identifier == kSegueConnectDevice && profile) {
    if (auto* viewer = qobject_cast<VEDetailViewController*>(segue.destination.data()))
      prepareViewer(viewer, *profile);
  } else if (segue.identifier == kSegueAddConnection && segue.destination) {
    segue.destination->setTitle(localized("Add Connection"));
  } else if (segue.identifier == kSegueEditConnection && segue.destination && profile) {
    if (auto* form = qobject_cast<UIConnectionConfigViewController*>(segue.destination.data()))
      form->setProfile(*profile);
    segue.destination->setTitle(localized("Edit Connection"));
  } else if (segue.identifier == kSegueFirstConnection && segue.destination) {
    segue.destination->setTitle(localized("Add Connection"));
  }
}

void VEMasterViewController::addConnection() {
  if (profiles().size() > size_t(kMaxConnections - 1)) {
    AlertView::showMessage(
        *this, localized("Add Connection"),
        StringTable::format(localized("%i Connections Limited."), {QString::number(kMaxConnections)}),
        localized("OK"));
    return;
  }
  if (isTablet() && _detailViewController && _detailViewController->navigationStack())
    _detailViewController->navigationStack()->pop();
  performSegue(kSegueAddConnection, _addItem);
}

bool VEMasterViewController::commitDelete(int row) {
  if (!canDeleteRow(row) || row >= int(_shown.size())) return false;
  const auto profile = _shown[size_t(row)];
  auto store = _store;
  struct Deleted {
    bool empty = true;
    SaveOutcome saved;
  };
  const auto taken = tryOnModelSync([store, profile] {
    Deleted result;
    if (auto device = profile->Item()) device->destroy();
    if (!store) return result;
    auto& items = store->Items();
    items.erase(std::remove(items.begin(), items.end(), profile), items.end());
    result.saved = SaveOutcome::of(*store);
    result.empty = items.empty();
    // The report takes the row away.
    store->notifyItemChanged();
    return result;
  });
  // A deletion the model's queue never took changed nothing: the row stays.
  if (!taken) {
    tellChangeNotSaved(SaveOutcome::notTaken());
    return false;
  }
  const Deleted& deleted = *taken;
  if (deleted.empty && isTablet() && _detailViewController) {
    if (auto* stack = _detailViewController->navigationStack()) stack->pop();
    if (auto* popover = _detailViewController->masterPopoverController()) popover->dismiss();
    _detailViewController->performSegue(VEDetailViewController::kSegueAddConnection);
  }
  // The row stays deleted: that is what the user asked for, until the program ends.
  tellChangeNotSaved(deleted.saved);
  return true;
}

void VEMasterViewController::moveRow(int from, int to) {
  auto store = _store;
  if (!store || from == to || !cellAt(from) || !cellAt(to)) return;
  // The rows as shown: the connection dragged takes the place of the one
  // dropped on, wherever the store holds them by now.
  const auto moved = _shown[size_t(from)], onto = _shown[size_t(to)];
  const auto saved = tryOnModelSync([store, moved, onto] {
    auto& items = store->Items();
    const auto source = std::find(items.begin(), items.end(), moved);
    const auto target = std::find(items.begin(), items.end(), onto);
    if (source == items.end() || target == items.end()) return SaveOutcome{};
    const auto place = target - items.begin();
    items.erase(source);
    items.insert(items.begin() + place, moved);
    SaveOutcome outcome = SaveOutcome::of(*store);
    // The report moves the row.
    store->notifyItemChanged();
    return outcome;
  });
  // A move the model's queue never took changed nothing: the rows keep their order.
  if (!saved) return tellChangeNotSaved(SaveOutcome::notTaken());
  // The new order stays shown until the program ends.
  tellChangeNotSaved(*saved);
}

void VEMasterViewController::tellChangeNotSaved(const SaveOutcome& saved) {
  saved.tell(this, localized("Saved Connections"), localized("ChangeNotSaved"));
}

void VEMasterViewController::rowDropped(UIMyTableViewCell* cell, int globalY) {
  auto it = std::find(_cells.begin(), _cells.end(), cell);
  if (it == _cells.end()) return;
  const int from = int(it - _cells.begin());
  const int y = _table->mapFromGlobal(QPoint(0, globalY)).y();
  const int to = std::clamp(y / (UIMyTableViewCell::kHeight + _rows->spacing()), 0, int(_cells.size()) - 1);
  moveRow(from, to);
}

void VEMasterViewController::showChannelStatus() {
  QString text;
  for (const auto& profile : profiles()) {
    const auto device = profile->Item();
    if (!device) continue;
    for (const auto& channel : device->Channels()) {
      text += QString("\r\n%1.%2:%3")
                  .arg(QString::fromStdString(core::orNull(device->Name())),
                       QString::fromStdString(core::orNull(channel->Name())),
                       QString::fromStdString(channel->Description()));
    }
  }
  if (QWidget* top = window(); top && _statusView->parentWidget() != top) _statusView->setParent(top);
  _statusView->setText(text);
  _statusView->show();
  _statusView->raise();
}

}  // namespace ui
