/*
 * Builds the actions panel's table from the selected channel's `AvailableCommands` and turns
 * clicks into commands queued on the channel's command queue. `reloadData` copies the command
 * sections into `_sections` and keeps their names in `_sectionNames` in the map's iteration order.
 * The data-source methods (counts, titles, `commandAt`) all index through that vector, so their
 * answers hold until the next reload. Each row item carries its section and row as item data,
 * which the click handler reads back to call `didSelectRow`. A switch's click goes to
 * `onSwitchValueChanged`, which finds the switch's row by comparing cell widgets and sends the new
 * value; a plain row's command runs without parameters and the panel then closes.
 */
#include "ui/viewer/UIDeviceActionsViewController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/UISwitch.h"
#include "ui/viewer/ChannelCommandQueue.h"

namespace ui {
namespace {

// Looks the name up in the string table, with the name exactly as the device gives it used as the
// key.
QString text(const std::string& key) {
  return localized(QString::fromStdString(key));
}

// Row items carry their section and row.
constexpr int kSectionRole = Qt::UserRole;
// Header items set neither role, so a click on a header finds no valid row and selects nothing.
constexpr int kRowRole = Qt::UserRole + 1;

}  // namespace

UIDeviceActionsViewController::UIDeviceActionsViewController(QWidget* parent) : Screen(parent) {
  _table = new QTreeWidget(this);
  _table->setObjectName("tableView");
  _table->setHeaderHidden(true);
  _table->setRootIsDecorated(false);
  _table->setIndentation(0);
  // With no selection and no focus, a click only fires itemClicked and leaves no selected row
  // behind.
  _table->setSelectionMode(QAbstractItemView::NoSelection);
  _table->setFocusPolicy(Qt::NoFocus);
  _table->setStyleSheet(
      "QTreeWidget { background: #efeff4; border: none; font-size: 16px; }"
      "QTreeWidget::item { background: white; border-bottom: 1px solid #d9d9de; min-height: 44px; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_table);
  connect(_table, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    const QVariant row = item->data(0, kRowRole);
    if (row.isValid()) didSelectRow(item->data(0, kSectionRole).toInt(), row.toInt());
  });
  setPreferredPopoverSize(QSize(320, 300));
}

UIDeviceActionsViewController::~UIDeviceActionsViewController() = default;

void UIDeviceActionsViewController::viewWillDisappear() {
  if (auto channel = _selectedChannel) ChannelCommandQueue::run(channel, [channel] { channel->sync(); });
}

void UIDeviceActionsViewController::setSelectedChannel(const std::shared_ptr<core::Channel>& channel) {
  _selectedChannel = channel;
  // A null channel queues nothing, but the reload still runs and empties the table.
  if (channel) ChannelCommandQueue::run(channel, [channel] { channel->sync(); });
  reloadData();
}

int UIDeviceActionsViewController::numberOfSections() const {
  // Zero without a channel, so a reload with none builds no headers.
  return _selectedChannel ? int(_sectionNames.size()) : 0;
}

int UIDeviceActionsViewController::numberOfRowsInSection(int section) const {
  if (!_selectedChannel || section < 0 || section >= int(_sectionNames.size())) return 0;
  // `at` finds its key here because every name in `_sectionNames` was taken from `_sections` by
  // the last reload.
  return int(_sections.at(_sectionNames[size_t(section)]).size());
}

QString UIDeviceActionsViewController::titleForHeaderInSection(int section) const {
  if (!_selectedChannel || section < 0 || section >= int(_sectionNames.size())) return QString();
  return text(_sectionNames[size_t(section)]);
}

std::string UIDeviceActionsViewController::commandAt(int section, int row) const {
  // The section is checked too, through numberOfRowsInSection, which gives 0 for a bad section:
  // with 3 sections, section 5 has 0 rows, so any row fails and the result is empty.
  if (row < 0 || row >= numberOfRowsInSection(section)) return {};
  return _sections.at(_sectionNames[size_t(section)])[size_t(row)];
}

QWidget* UIDeviceActionsViewController::cellForRow(int section, int row) const {
  // Reads the built tree rather than `_sections`, so it returns what the last reloadData made.
  if (section < 0 || section >= _table->topLevelItemCount()) return nullptr;
  QTreeWidgetItem* header = _table->topLevelItem(section);
  if (row < 0 || row >= header->childCount()) return nullptr;
  return _table->itemWidget(header->child(row), 0);
}

QAbstractButton* UIDeviceActionsViewController::switchOf(QWidget* cell) {
  if (!cell) return nullptr;
  // Searches all descendants; a command cell has no switch and gives nullptr.
  for (auto* button : cell->findChildren<QAbstractButton*>()) {
    if (button->property("tag").toInt() == kSwitchTag) return button;
  }
  return nullptr;
}

QWidget* UIDeviceActionsViewController::makeCell(const std::string& name) {
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(15, 6, 15, 6);
  auto* label = new QLabel(text(name), cell);
  label->setTextFormat(Qt::PlainText);  // the device names its commands
  label->setProperty("tag", kLabelTag);
  row->addWidget(label, 1);
  // rfind at position 0 is a prefix test: "SWH_Light" matches, "Light_SWH" does not.
  if (name.rfind("SWH", 0) == 0) {
    cell->setObjectName(kSwitchCell);
    auto* control = new UISwitch(cell);
    control->setProperty("tag", kSwitchTag);
    // Only reloadData calls makeCell, and rows exist there only with a channel, so
    // `_selectedChannel` is set. The state is read once, when the cell is made; a later change
    // shows only after the next reload.
    control->setChecked(_selectedChannel->StateOf(name));
    // A press on the switch acts on the switch only, not on the row.
    connect(control, &UISwitch::clicked, this, [this, control] { onSwitchValueChanged(control); });
    row->addWidget(control);
  } else {
    cell->setObjectName(kCommandCell);
  }
  return cell;
}

void UIDeviceActionsViewController::reloadData() {
  _table->clear();
  // The sections are copied into the member, so rows and their command names stay fixed until the
  // next reload.
  _sections = _selectedChannel ? _selectedChannel->AvailableCommands() : core::CommandSections{};
  _sectionNames.clear();
  // Section s of the table is `_sectionNames[s]`, in the map's iteration order.
  for (const auto& [name, commands] : _sections) _sectionNames.push_back(name);
  for (int s = 0; s < numberOfSections(); ++s) {
    auto* header = new QTreeWidgetItem(_table);
    header->setFlags(Qt::ItemIsEnabled);
    header->setBackground(0, QColor("#efeff4"));
    header->setSizeHint(0, QSize(0, 36));
    // The title starts where the rows' texts start.
    auto* title = new QLabel(titleForHeaderInSection(s).toUpper());
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(15, 8, 15, 0);
    title->setStyleSheet("color: #6d6d72; background: transparent;");
    _table->setItemWidget(header, 0, title);
    for (int r = 0; r < numberOfRowsInSection(s); ++r) {
      auto* item = new QTreeWidgetItem(header);
      item->setData(0, kSectionRole, s);
      item->setData(0, kRowRole, r);
      item->setSizeHint(0, QSize(0, 44));
      _table->setItemWidget(item, 0, makeCell(commandAt(s, r)));
    }
    // A top-level item's rows show only while it is expanded.
    header->setExpanded(true);
  }
}

void UIDeviceActionsViewController::onSwitchValueChanged(QAbstractButton* control) {
  // The queued task holds its own copy of the channel pointer, so it keeps that channel even if
  // the panel takes another one or is deleted before the task runs.
  const auto channel = _selectedChannel;
  if (!channel || !control) return;
  for (int s = 0; s < _table->topLevelItemCount(); ++s) {
    QTreeWidgetItem* header = _table->topLevelItem(s);
    for (int r = 0; r < header->childCount(); ++r) {
      // The switch was made as a child of its cell, so the row whose item widget is that parent is
      // the switch's row.
      if (_table->itemWidget(header->child(r), 0) != control->parentWidget()) continue;
      const std::string name = commandAt(s, r);
      // clicked fires after the state changed, so "value" is the state the user switched to.
      const core::CommandParams params{{"value", control->isChecked()}};
      ChannelCommandQueue::run(channel, [channel, name, params] { channel->executeCommand(name, &params); });
      return;
    }
  }
}

void UIDeviceActionsViewController::didSelectRow(int section, int row) {
  const auto channel = _selectedChannel;
  const std::string name = commandAt(section, row);
  if (channel && !name.empty()) {
    // Queued with no parameters. The panel closes whether or not a command was found, and also
    // without a channel.
    ChannelCommandQueue::run(channel, [channel, name] { channel->executeCommand(name, nullptr); });
  }
  popSelf();
  // The QPointer copy reads null for a popover already deleted, which is then skipped.
  if (QPointer<Popover> popover = _popoverController) {
    // The popover's owner hears of the dismissal through the popover.
    popover->dismiss();
  }
}

void UIDeviceActionsViewController::navigator() {
  popSelf();
}

void UIDeviceActionsViewController::popSelf() {
  // Popping only when this panel is on top keeps a click from popping a screen pushed above it,
  // and does nothing inside a popover that has no stack.
  if (NavigationStack* stack = navigationStack(); stack && stack->topScreen() == this) stack->pop();
}

}  // namespace ui
