/*
 * Builds the form for adding or editing a connection. It is a scrolling column holding the section
 * 0 fields and the "Connect" row, three read-only type segments, a search header, and the list of
 * found devices. viewDidLoad fills the fields from the edited profile or from a configuration
 * string. It then starts a search on the shared StreamHandler from the model's main queue.
 * SearchReports carries each report back to the GUI thread, where syncFoundRows mirrors the
 * handler's found map into list rows whose order _foundKeys records. Choosing a row fills the
 * fields; save collects them, pops the form and starts a ConnectionSaveJob over the window.
 */
#include "ui/settings/UIConnectionConfigViewController.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "cameras/orlu/OrluNVRDevice.h"
#include "core/StreamHandler.h"
#include "recorders/duvo/DynaDuvoNVRDevice.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/KitImage.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/settings/ConnectionSaveJob.h"
#include "ui/settings/ModelQueue.h"

namespace ui {

// The shared handler holds its delegate strongly; this one hands each report to
// the GUI thread, where the form, if it is still there, shows it.
class UIConnectionConfigViewController::SearchReports : public core::StreamHandlerDelegate {
 public:
  // Held as a QPointer, which becomes null once the form is destroyed; that is how a late report
  // finds the form gone.
  explicit SearchReports(UIConnectionConfigViewController* form) : _form(form) {}
  void didSearchingDevice() override { post(&UIConnectionConfigViewController::didSearchingDevice); }
  // The report's dictionary is not passed on; the form rereads the handler's whole found map in
  // syncFoundRows.
  void didFoundDevice(const core::DeviceDictionary&) override {
    post(&UIConnectionConfigViewController::didFoundDevice);
  }
  void didFinishFindingDevice() override { post(&UIConnectionConfigViewController::didFinishFindingDevice); }

 private:
  // The pointer is copied into the lambda and checked again on the GUI thread, because the form
  // may close between the report and its turn there.
  void post(void (UIConnectionConfigViewController::*report)()) {
    QPointer<UIConnectionConfigViewController> form = _form;
    onGuiThread(QCoreApplication::instance(), [form, report] {
      if (form) (form.data()->*report)();
    });
  }
  const QPointer<UIConnectionConfigViewController> _form;
};

namespace {

// A row of section 1: the device's icon, its name and its description in grey.
QWidget* foundRowWidget() {
  // The object names "title" and "subtitle" are what fillFoundRow looks up with findChild, so they
  // must stay in step with it.
  auto* row = new QWidget;
  auto* layout = new QGridLayout(row);
  layout->setContentsMargins(12, 6, 12, 6);
  auto* icon = new QLabel;
  icon->setObjectName("icon");
  icon->setFixedSize(57, 57);
  // Scaled to fit 57 by 57 with its aspect ratio kept, then clipped to rounded corners by the
  // style sheet.
  QPixmap image = kitImage("icon57.png").scaled(57, 57, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  icon->setPixmap(image);
  icon->setStyleSheet("border-radius: 9px;");
  auto* title = new QLabel(localized("Device Found"));
  title->setObjectName("title");
  // The name and description come from the device's search reply.
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  // The title is bold and 1.15 times the label's default point size.
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  title->setFont(bold);
  auto* subtitle = new QLabel(localized("Address"));
  subtitle->setObjectName("subtitle");
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setStyleSheet("color: grey;");
  // The icon spans both rows of column 0; the stretch on column 1 gives the texts the remaining
  // width.
  layout->addWidget(icon, 0, 0, 2, 1);
  layout->addWidget(title, 0, 1);
  layout->addWidget(subtitle, 1, 1);
  layout->setColumnStretch(1, 1);
  return row;
}

}  // namespace

UIConnectionConfigViewController::UIConnectionConfigViewController(std::shared_ptr<core::VECore> store,
                                                                   QWidget* parent)
    : Screen(parent), _store(store ? std::move(store) : core::VECore::System()) {
  auto* scroll = new QScrollArea(this);
  // Lets the content follow the viewport's width, so the layout only scrolls vertically.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName("form");
  content->setStyleSheet("#form { background: #eeeef3; }");
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 12, 0, 12);

  _lbSection0 = new QLabel;
  _lbSection0->setStyleSheet("color: #404040; padding-left: 16px;");
  column->addWidget(_lbSection0);

  auto* section0 = new QWidget;
  section0->setObjectName("section0");
  section0->setStyleSheet(
      "#section0 { background: white; border-top: 1px solid #c8c7cc; border-bottom: 1px solid #c8c7cc; }");
  auto* grid = new QGridLayout(section0);
  grid->setContentsMargins(16, 6, 16, 6);
  grid->setVerticalSpacing(10);
  // Each call puts a label in column 0 and its edit in column 1 of the given row; Return only
  // drops focus and never saves.
  auto field = [&](int row, QLabel*& label, QLineEdit*& edit) {
    label = new QLabel;
    label->setMinimumWidth(90);
    edit = new QLineEdit;
    edit->setFrame(false);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    connect(edit, &QLineEdit::returnPressed, edit, [edit] { edit->clearFocus(); });
  };
  field(kRowName, _lbDeviceName, _tfDeviceName);
  field(kRowAddress, _lbAddress, _tfAddress);
  field(kRowAccount, _lbAccount, _tfAccount);
  field(kRowPassword, _lbPassword, _tfPassword);
  _tfPassword->setEchoMode(QLineEdit::Password);
  _tfAccount->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  _tfAddress->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  _lbConnect = new QLabel;
  // A flat button carrying a centred label; the click goes through the virtual didSelectRow, so a
  // subclass override of the Connect row applies.
  auto* connectRow = new QPushButton;
  connectRow->setObjectName("connectRow");
  connectRow->setFlat(true);
  auto* connectLayout = new QHBoxLayout(connectRow);
  connectLayout->setContentsMargins(0, 0, 0, 0);
  connectLayout->addWidget(_lbConnect, 0, Qt::AlignCenter);
  connectRow->setMinimumHeight(32);
  grid->addWidget(connectRow, kRowConnect, 0, 1, 2);
  connect(connectRow, &QPushButton::clicked, this, [this] { didSelectRow(0, kRowConnect); });
  column->addWidget(section0);

  // Kept for the layout's sake; saving ignores them.
  _tfPrimaryPattern = new QLineEdit(section0);
  _tfSecondaryPattern = new QLineEdit(section0);
  _tfPrimaryPattern->hide();
  _tfSecondaryPattern->hide();

  auto* types = new QWidget;
  auto* typesLayout = new QHBoxLayout(types);
  typesLayout->setContentsMargins(16, 8, 16, 8);
  // Non-exclusive and disabled, so the user cannot change the segments; they only show the type
  // that viewDidLoad checks. Button ids 0 to 2 match _deviceType.
  _scDeviceType = new QButtonGroup(this);
  _scDeviceType->setExclusive(false);
  for (int i = 0; i < 3; ++i) {
    auto* segment = new QPushButton;
    segment->setCheckable(true);
    segment->setEnabled(false);
    _scDeviceType->addButton(segment, i);
    typesLayout->addWidget(segment);
  }
  column->addWidget(types);

  auto* header = new QWidget;
  header->setFixedHeight(24);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(16, 0, 16, 0);
  _lbSearchingStatus = new QLabel;
  _lbSearchingStatus->setStyleSheet("color: #404040;");
  _actidSearching = new QProgressBar;
  // A range of 0 to 0 makes a busy indicator; it stays hidden until didSearchingDevice.
  _actidSearching->setRange(0, 0);
  _actidSearching->setTextVisible(false);
  _actidSearching->setFixedSize(60, 8);
  _actidSearching->hide();
  headerLayout->addWidget(_lbSearchingStatus);
  headerLayout->addSpacing(10);
  headerLayout->addWidget(_actidSearching);
  headerLayout->addStretch(1);
  column->addWidget(header);

  _foundDevices = new QListWidget;
  _foundDevices->setObjectName("found");
  _foundDevices->setStyleSheet(
      "#found { background: white; border: none; } #found::item:selected { background: #d9d9d9; }");
  // The outer scroll area does the scrolling; syncFoundRows grows this list's minimum height to
  // fit its rows instead.
  _foundDevices->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _foundDevices->setMinimumHeight(80);
  // The clicked item's row indexes _foundKeys in didSelectRow.
  connect(_foundDevices, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { didSelectRow(1, _foundDevices->row(item)); });
  column->addWidget(_foundDevices, 1);

  _saveItem = new QAction(localized("Connect"), this);
  connect(_saveItem, &QAction::triggered, this, [this] { save(); });
  setRightItems({_saveItem});
  // Runs last, because it sets texts on widgets that must already exist.
  fnInit();
}

UIConnectionConfigViewController::~UIConnectionConfigViewController() = default;

void UIConnectionConfigViewController::fnInit() {
  _lbDeviceName->setText(localized("Name"));
  _lbAddress->setText(localized("Address"));
  _lbAccount->setText(localized("User"));
  _lbPassword->setText(localized("Password"));
  _lbConnect->setText(localized("Connect"));
  _lbSection0->setText(localized("Connection Settings"));
  _tfDeviceName->setPlaceholderText(localized("description of name"));
  _tfAddress->setPlaceholderText(localized("description of address"));
  _tfAccount->setPlaceholderText(localized("description of user account"));
  _tfPassword->setPlaceholderText(localized("description of password"));
  // Cleared here; viewDidLoad may refill them from a profile or a configuration.
  _tfAccount->clear();
  _tfPassword->clear();
  // Titles are in button-id order: 0 is Camera, 1 is NVR, 2 is URL.
  const char* titles[] = {"Camera", "NVR", "URL"};
  for (int i = 0; i < 3; ++i) _scDeviceType->button(i)->setText(localized(titles[i]));
  _lbSearchingStatus->setText(localized("Nearby Devices"));
}

QString UIConnectionConfigViewController::fnGetURLString(const QString& text) {
  if (text.isEmpty()) return {};
  const QUrl url(text);
  if (!url.isValid()) return {};
  QString address = url.host();
  if (url.port() >= 1) address += ":" + QString::number(url.port());
  address += url.path(QUrl::FullyEncoded);
  if (url.hasQuery()) address += "?" + url.query(QUrl::FullyEncoded);
  return address;
}

// Only the space character is trimmed, not tabs: "  admin " gives "admin", and all spaces give an
// empty account.
std::string UIConnectionConfigViewController::accountText(const QString& typed) {
  qsizetype begin = 0, end = typed.size();
  while (begin < end && typed[begin] == ' ') ++begin;
  while (end > begin && typed[end - 1] == ' ') --end;
  return typed.mid(begin, end - begin).toStdString();
}

void UIConnectionConfigViewController::viewDidLoad() {
  auto stripped = [](QString text) { return "http://" + text.remove("http://"); };
  // The profile is a weak reference; editing applies only while it is still alive.
  if (auto edited = profile()) {
    const auto device = edited->Item();
    const core::OptString name = device ? device->Name() : std::nullopt;
    _tfDeviceName->setText(QString::fromStdString(name.value_or("")));
    _tfPrimaryPattern->clear();
    _tfSecondaryPattern->clear();
    const core::OptString host = device ? device->HostString() : std::nullopt;
    const QUrl url(stripped(QString::fromStdString(host.value_or(""))));
    _tfAccount->setText(url.userName());
    _tfPassword->setText(url.password());
    _tfAddress->setText(fnGetURLString(url.toString()));
    // Checked in this order; a device of another kind gets 3, which leaves every segment
    // unchecked.
    if (std::dynamic_pointer_cast<cameras::ZorvelIPCameraDevice>(device))
      _deviceType = 0;
    else if (std::dynamic_pointer_cast<cameras::OrluNVRDevice>(device))
      _deviceType = 1;
    else if (std::dynamic_pointer_cast<recorders::DynaDuvoNVRDevice>(device))
      _deviceType = 2;
    else
      _deviceType = 3;
    for (int i = 0; i < 3; ++i) _scDeviceType->button(i)->setChecked(i == _deviceType);
  } else if (_configuration) {
    const QUrl url(stripped(*_configuration));
    if (!url.host().isEmpty()) _tfDeviceName->setText(url.host());
    if (!url.userName().isEmpty()) _tfAccount->setText(url.userName());
    if (!url.password().isEmpty()) _tfPassword->setText(url.password());
    _tfAddress->setText(fnGetURLString(url.toString()));
    _tfPrimaryPattern->clear();
    _tfSecondaryPattern->clear();
  }

  // The form keeps the delegate, and the lambda captures a copy instead of this, so the queue
  // never touches the form itself.
  _searchReports = std::make_shared<SearchReports>(this);
  auto reports = _searchReports;
  // The search's socket lives on the model's queue.
  platform::mainQueue().async([reports] {
    auto& handler = core::StreamHandler::sharedHandler();
    handler.setDelegate(reports);
    handler.find(std::nullopt);
  });
  // Shows at once any devices the handler found in an earlier search.
  syncFoundRows();
}

void UIConnectionConfigViewController::navigator() {
  // Pops only when this form is on top, so a covered form or a second call does nothing.
  if (auto* stack = navigationStack(); stack && stack->topScreen() == this) stack->pop();
}

void UIConnectionConfigViewController::save() {
  ConnectionSaveJob::Input input;
  input.name = _tfDeviceName->text().toStdString();
  input.address = _tfAddress->text().toStdString();
  // Account is trimmed; password is kept as typed.
  input.account = accountText(_tfAccount->text());
  input.password = passwordText(_tfPassword->text());
  input.profile = profile();
  input.store = _store;
  if (input.profile) {
    // Left empty while editing: the stored credentials stay.
    if (const auto old = input.profile->Item()) {
      if (input.account.empty()) input.account = old->UserString().value_or("");
      if (input.password.empty()) input.password = old->PasswordString().value_or("");
    }
  }
  // Read before navigator() pops the form, while it is still in the window the job shows over.
  QWidget* owner = window();
  navigator();
  ConnectionSaveJob::start(*owner, std::move(input));
}

void UIConnectionConfigViewController::didSelectRow(int section, int row) {
  // The Connect row saves instead of filling fields.
  if (section == 0 && row == kRowConnect) return save();
  // Rows outside _foundKeys are ignored.
  if (section != 1 || row < 0 || row >= int(_foundKeys.size())) return;
  // The device may have left the found map since its row was made; then nothing changes.
  const auto found = core::StreamHandler::sharedHandler().foundDevices();
  auto it = found.find(_foundKeys[size_t(row)]);
  if (it == found.end()) return;
  _tfDeviceName->setText(QString::fromStdString(core::deviceText(it->second, "name")));
  _tfAddress->setText(QString::fromStdString(core::deviceText(it->second, "address")));
  // A chosen device starts with the account "admin" and an empty password.
  _tfAccount->setText("admin");
  _tfPassword->clear();
}

// Does nothing when the key is no longer found or the row has no widget.
void UIConnectionConfigViewController::fillFoundRow(int row, const std::string& key) {
  const auto found = core::StreamHandler::sharedHandler().foundDevices();
  auto it = found.find(key);
  if (it == found.end()) return;
  QWidget* widget = _foundDevices->itemWidget(_foundDevices->item(row));
  if (!widget) return;
  widget->findChild<QLabel*>("title")->setText(QString::fromStdString(core::deviceText(it->second, "name")));
  widget->findChild<QLabel*>("subtitle")
      ->setText(QString::fromStdString(core::deviceText(it->second, "description")));
}

// Walks the found map in its own order with a row index. A key already at that index is refreshed,
// and an unknown key is inserted there. A key shown at another row is left alone, and rows are
// never removed. Example: rows [a, c] with found {a, b, c}: a refreshes row 0, b is inserted at 1,
// and c now matches row 2.
void UIConnectionConfigViewController::syncFoundRows() {
  const auto found = core::StreamHandler::sharedHandler().foundDevices();
  int index = 0;
  for (const auto& [key, device] : found) {
    if (index < int(_foundKeys.size()) && _foundKeys[size_t(index)] == key) {
      // A repeated reply: the row shows the newest entry, in place.
      fillFoundRow(index, key);
    } else if (std::find(_foundKeys.begin(), _foundKeys.end(), key) == _foundKeys.end()) {
      auto* item = new QListWidgetItem;
      item->setSizeHint(QSize(0, 80));
      _foundDevices->insertItem(index, item);
      _foundDevices->setItemWidget(item, foundRowWidget());
      _foundKeys.insert(_foundKeys.begin() + index, key);
      fillFoundRow(index, key);
    }
    ++index;
  }
  // 80 pixels per row and never under 80: three rows give 240.
  _foundDevices->setMinimumHeight(std::max(80, 80 * _foundDevices->count()));
}

// Shows the busy indicator until didFinishFindingDevice.
void UIConnectionConfigViewController::didSearchingDevice() {
  _lbSearchingStatus->setText(localized("Nearby Devices"));
  _actidSearching->show();
}

void UIConnectionConfigViewController::didFoundDevice() {
  syncFoundRows();
}

void UIConnectionConfigViewController::didFinishFindingDevice() {
  syncFoundRows();
  _actidSearching->hide();
  // _foundKeys never shrinks, so "Device Not Found" shows only when no row was ever added.
  _lbSearchingStatus->setText(localized(_foundKeys.empty() ? "Device Not Found" : "Nearby Devices"));
}

void UIFirstConnectionConfigViewController::didSelectRow(int section, int row) {
  // The base call may save and pop this form, so a guarded pointer checks it still exists before
  // dismissing it.
  QPointer<UIFirstConnectionConfigViewController> self(this);
  UIConnectionConfigViewController::didSelectRow(section, row);
  if (self && section == 0 && row == kRowConnect) Screen::dismissModal(self);
}

}  // namespace ui
