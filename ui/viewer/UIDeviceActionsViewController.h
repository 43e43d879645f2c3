#pragma once
// The device actions panel: the commands and switches a channel offers
// (`AvailableCommands`), as a grouped table of one section per group, and runs
// them. A switch row ("SWH..." names) shows the channel's state of that switch
// and switches it; any other row runs its command and closes the panel (popped
// from its navigation stack, or its popover dismissed).
//
// The viewer opens it with the segue "ShowActions" for single-channel devices
// (cameras), in a popover on tablets and pushed on phones.
//
// Commands go to the channel through its command queue (ui/viewer/ChannelCommandQueue):
// a camera request may wait for the camera, so none runs on the GUI thread.
//
// Threads: GUI thread only.
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "ui/kit/Screen.h"

class QAbstractButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {

class Popover;

class UIDeviceActionsViewController : public Screen {
  Q_OBJECT

 public:
  // Identifiers of the two kinds of cell, and the tags of a switch cell's views.
  static constexpr const char* kSwitchCell = "SwitchCell";
  static constexpr const char* kCommandCell = "CommandCell";
  static constexpr int kLabelTag = 101;
  static constexpr int kSwitchTag = 102;

  explicit UIDeviceActionsViewController(QWidget* parent = nullptr);
  ~UIDeviceActionsViewController() override;

  std::shared_ptr<core::Channel> selectedChannel() const { return _selectedChannel; }
  // Stores the channel, asks it for its switch states (`sync`) and reloads the
  // table at once with the states known now.
  void setSelectedChannel(const std::shared_ptr<core::Channel>& channel);
  Popover* popoverController() const { return _popoverController; }
  void setPopoverController(Popover* popover) { _popoverController = popover; }

  // Table data source.
  int numberOfSections() const;
  int numberOfRowsInSection(int section) const;
  QString titleForHeaderInSection(int section) const;
  // The command name of a row; empty when there is no such row.
  std::string commandAt(int section, int row) const;
  // The cell of a row (its identifier in `objectName`); none when there is no such row.
  QWidget* cellForRow(int section, int row) const;
  // The switch of a switch cell, found by its tag.
  static QAbstractButton* switchOf(QWidget* cell);
  void reloadData();

  // Table delegate and actions.
  void didSelectRow(int section, int row);
  void onSwitchValueChanged(QAbstractButton* control);
  void navigator();

  // Only the upright portrait orientation (1).
  static bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }

  QTreeWidget* tableView() const { return _table; }

 protected:
  void viewWillDisappear() override;

 private:
  QWidget* makeCell(const std::string& name);
  // Pops the panel from its stack when it is the top screen.
  void popSelf();

  std::shared_ptr<core::Channel> _selectedChannel;
  QPointer<Popover> _popoverController;
  core::CommandSections _sections;
  std::vector<std::string> _sectionNames;
  QTreeWidget* _table;
};

}  // namespace ui
