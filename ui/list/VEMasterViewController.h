#pragma once
// ui/list/: the connection list (this file) and its rows with their live
// previews (UIMyTableViewCell). It opens the viewer and the settings form and
// shows its previews in device grids.
//
// The connection list: one row per saved connection, in the store's order, each
// with a live preview of the connection's channels. Choosing a row opens the
// viewer on the store's virtual device at the connection's first channel, with
// the "Loading" alert up (and the table taking no touches) until the viewer has
// laid out its views or a time-out ("VEMasterViewController.viewerWait", 10 s)
// has passed. On tablets the list lives in the summary's popover, which closes
// as a row is chosen, so the viewer has the detail side. In editing mode choosing a row opens the settings
// form on it and rows are moved by their handles; outside editing mode a swipe offers the delete button. The
// add button opens the form for a new connection, up to 32. Every change is saved and announced through the
// store; a deletion or a move whose archive could not be written stays in the list and an alert says it will
// be gone at the next start.
//
// Segues: "ConnectDevice" (the viewer; on tablets shown on the detail side),
// "AddConnection" and "EditConnection" (the settings form), "FirstConnection"
// (the first-run form, presented over the window on phones when the list first
// appears with nothing saved).
//
// The rows are the store's list as its latest change report tells it: the list
// asks for a report when it loads and whenever it reloads, and a deletion or a
// move changes the store, whose report then changes the rows. Each connection
// keeps its row while it stays in the list.
//
// Threads: GUI thread only. The store is read and changed on the model's main
// queue (waiting for it briefly); its change reports are handed to the GUI
// thread with the store's list as it was, at most one waiting (the newest).
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "core/VECore.h"
#include "ui/kit/GuiRelay.h"
#include "ui/kit/PhotoAlbum.h"
#include "ui/kit/Screen.h"
#include "ui/viewer/VEDetailViewController.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ui {

class AlertView;
class PullEndsScrollArea;
struct SaveOutcome;
class UIMyTableViewCell;
class VEDetailViewController;

class VEMasterViewController : public Screen {
  Q_OBJECT

 public:
  static constexpr const char* kSegueConnectDevice = "ConnectDevice";
  static constexpr const char* kSegueAddConnection = "AddConnection";
  static constexpr const char* kSegueEditConnection = "EditConnection";
  static constexpr const char* kSegueFirstConnection = "FirstConnection";
  static constexpr int kMaxConnections = 32;

  // `store`: the connection store to show (the application's single store when none).
  explicit VEMasterViewController(std::shared_ptr<core::VECore> store = nullptr, QWidget* parent = nullptr);
  ~VEMasterViewController() override;

  // Version texts from the application's version and build.
  static QString versionBuild(const QString& version, const QString& build);
  static QString appVersion();
  static QString build();

  std::shared_ptr<core::VECore> store() const { return _store; }
  // On tablets: the viewer on the detail side.
  VEDetailViewController* detailViewController() const { return _detailViewController; }
  void setDetailViewController(VEDetailViewController* viewer) { _detailViewController = viewer; }
  void setAlbum(const PhotoAlbum& album) { _album = album; }

  QLineEdit* tfSearchKey() const { return _tfSearchKey; }
  AlertView* alertWaiting() const { return _alertWaiting; }
  QLabel* statusView() const { return _statusView; }
  QAction* editItem() const { return _editItem; }
  QAction* addItem() const { return _addItem; }
  QWidget* table() const { return _table; }
  PullEndsScrollArea* scrollArea() const { return _scroll; }

  int numberOfRows() const { return int(_cells.size()); }
  UIMyTableViewCell* cellAt(int row) const;
  bool isEditing() const { return _editing; }
  void setEditing(bool editing);
  void switchEditing() { setEditing(!_editing); }
  // Whether the row offers deleting: outside editing mode only.
  bool canDeleteRow(int row) const;

  // The table's data and actions. `reloadData` asks the store for its list;
  // the rows follow when the report arrives.
  void reloadData();
  void didSelectRow(int row);
  // Deletes the row (outside editing mode only); false when refused or when
  // the model did not take the deletion (the row stays, with an alert).
  bool commitDelete(int row);
  void moveRow(int from, int to);
  void addConnection();
  void showChannelStatus();
  // The store asks for the viewer on a connection (on the GUI thread): it opens
  // as a chosen row opens it, without the waiting alert.
  void focusToProfile(const std::shared_ptr<core::VEProfile>& profile);
  // What the list registered with the store; the store calls it on its thread.
  std::shared_ptr<core::VECoreDelegate> storeDelegate() const;

 protected:
  void viewDidLoad() override;
  void viewWillAppear() override;
  void viewDidAppear() override;
  void viewDidDisappear() override;
  void prepareForSegue(Segue& segue, const std::any& sender) override;

 private:
  class StoreReports;

  std::vector<std::shared_ptr<core::VEProfile>> profiles() const;
  // Shows `shown`, the store's list as its report took it: the one place the
  // rows change.
  void showRows(std::vector<std::shared_ptr<core::VEProfile>> shown);
  UIMyTableViewCell* makeCell();
  void openViewer(const std::shared_ptr<core::VEProfile>& profile);
  void prepareViewer(VEDetailViewController* viewer, const std::shared_ptr<core::VEProfile>& profile);
  void waitForViewer(QPointer<VEDetailViewController> viewer);
  void endWaiting();
  void rowDropped(UIMyTableViewCell* cell, int globalY);
  // A deleted or moved row whose archive could not be written: an alert says the
  // change lasts only until the program ends.
  void tellChangeNotSaved(const SaveOutcome& saved);

  std::shared_ptr<core::VECore> _store;
  OwnedRelay<StoreReports> _storeReports;
  QLabel* _statusView = nullptr;
  AlertView* _alertWaiting = nullptr;
  QLineEdit* _tfSearchKey = nullptr;
  QPointer<VEDetailViewController> _detailViewController;
  PullEndsScrollArea* _scroll = nullptr;
  QWidget* _table = nullptr;
  QVBoxLayout* _rows = nullptr;
  std::vector<UIMyTableViewCell*> _cells;
  std::vector<std::shared_ptr<core::VEProfile>> _shown;
  QAction* _editItem = nullptr;
  QAction* _addItem = nullptr;
  PhotoAlbum _album;
  bool _editing = false;
  bool _firstAppearanceSeen = false;
  bool _rowsShown = false;  // a report has shown the rows
  unsigned _waitGeneration = 0;
};

}  // namespace ui
