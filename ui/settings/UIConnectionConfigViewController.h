#pragma once
// ui/settings/: the connection settings form (this file), the save job that
// probes, sets up and stores a connection (ConnectionSaveJob) with its question
// alert (ZXAlertView), the camera stream set-up table (CameraSetupTable), and the
// hand-overs between the GUI thread and the model's queues (ModelQueue) that the
// list, the viewer and the shell use too. It uses only the kit.
//
// The connection settings form: adds a new connection or edits one. Section 0
// holds the name, address, account and password fields (and the "Connect"
// row); section 1 lists the devices the local-network search finds, and
// choosing one fills the fields. Saving (the "Connect" bar item or row) leaves the
// screen at once and hands the rest to a ConnectionSaveJob over the window: the
// device type is probed and the connection checked off the GUI thread, and the
// result (a refusal, the camera set-up question, the stored connection) shows
// over the screen the user returns to.
//
// Texts: the account loses leading and trailing blanks; the password is kept
// exactly as typed. Editing with the account or the password left empty keeps
// the stored one.
//
// Threads: GUI thread only. The search reports come from the model's main
// queue and are handed to the GUI thread; a form closed meanwhile is not touched.
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/VECore.h"
#include "core/VEProfile.h"
#include "ui/kit/Screen.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QVBoxLayout;

namespace ui {

class UIConnectionConfigViewController : public Screen {
  Q_OBJECT

 public:
  // Rows of section 0.
  enum Row { kRowName = 0, kRowAddress = 1, kRowAccount = 2, kRowPassword = 3, kRowConnect = 4 };

  // `store`: the connection store to change (the application's single store when none).
  explicit UIConnectionConfigViewController(std::shared_ptr<core::VECore> store = nullptr,
                                            QWidget* parent = nullptr);
  ~UIConnectionConfigViewController() override;

  std::shared_ptr<core::VEProfile> profile() const { return _profile.lock(); }
  void setProfile(const std::shared_ptr<core::VEProfile>& profile) { _profile = profile; }
  std::optional<QString> configuration() const { return _configuration; }
  void setConfiguration(const std::optional<QString>& configuration) { _configuration = configuration; }

  QLineEdit* tfDeviceName() const { return _tfDeviceName; }
  QLineEdit* tfAddress() const { return _tfAddress; }
  QLineEdit* tfAccount() const { return _tfAccount; }
  QLineEdit* tfPassword() const { return _tfPassword; }
  QLabel* lbSearchingStatus() const { return _lbSearchingStatus; }
  QProgressBar* actidSearching() const { return _actidSearching; }
  QListWidget* foundDevicesView() const { return _foundDevices; }
  // The selected segment of the type control; 3 for a device of another kind.
  int selectedDeviceType() const { return _deviceType; }
  QAction* saveItem() const { return _saveItem; }

  // The address form of a URL: host, ":port" when the port is 1 or more, the
  // path, "?query"; scheme, user and password dropped. An empty text for none.
  static QString fnGetURLString(const QString& url);
  // The form's reading of the fields: the account without leading and trailing
  // blanks, the password as typed.
  static std::string accountText(const QString& typed);
  static std::string passwordText(const QString& typed) { return typed.toStdString(); }

  // The save action.
  void save();
  // Pops the form, animated.
  void navigator();
  // A row was chosen: in section 1 the found device fills the fields.
  virtual void didSelectRow(int section, int row);
  // Search reports, on the GUI thread.
  void didSearchingDevice();
  void didFoundDevice();
  void didFinishFindingDevice();

 protected:
  void viewDidLoad() override;

 private:
  class SearchReports;

  void fnInit();
  void syncFoundRows();
  void fillFoundRow(int row, const std::string& key);

  std::shared_ptr<core::VECore> _store;
  std::weak_ptr<core::VEProfile> _profile;
  std::optional<QString> _configuration;
  QLabel* _lbDeviceName = nullptr;
  QLabel* _lbAddress = nullptr;
  QLabel* _lbAccount = nullptr;
  QLabel* _lbPassword = nullptr;
  QLabel* _lbConnect = nullptr;
  QLabel* _lbSection0 = nullptr;
  QLabel* _lbSearchingStatus = nullptr;
  QProgressBar* _actidSearching = nullptr;
  QLineEdit* _tfDeviceName = nullptr;
  QLineEdit* _tfAddress = nullptr;
  QLineEdit* _tfAccount = nullptr;
  QLineEdit* _tfPassword = nullptr;
  QLineEdit* _tfPrimaryPattern = nullptr;
  QLineEdit* _tfSecondaryPattern = nullptr;
  QButtonGroup* _scDeviceType = nullptr;
  int _deviceType = -1;
  QListWidget* _foundDevices = nullptr;
  // The address key of each row of section 1, in row order.
  std::vector<std::string> _foundKeys;
  QAction* _saveItem = nullptr;
  std::shared_ptr<SearchReports> _searchReports;
};

// The first-run form: choosing the "Connect" row saves and closes the form.
class UIFirstConnectionConfigViewController : public UIConnectionConfigViewController {
  Q_OBJECT
 public:
  using UIConnectionConfigViewController::UIConnectionConfigViewController;
  void didSelectRow(int section, int row) override;
};

}  // namespace ui
