/*
 * Drives the navigation kit through Probe screens that write their lifecycle and segue calls into
 * a shared journal, so each test can check both widget state and the order of callbacks. Tests
 * build a NavigationStack, or a SplitView of two stacks, around Probe screens and show it in a
 * real window. They then act through bar buttons, mouse clicks or direct calls, and assert on bar
 * contents, geometry, the modal presenter, popovers and signals. Appearance callbacks can arrive
 * after the triggering call returns, so tests wait on them with waitUntil. Popped or dismissed
 * objects are held in QPointer and checked with deletedSoon.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/support/EventLoop.h"
#include "tests/support/PlainText.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/Screen.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/SplitView.h"

using namespace testsupport;

namespace {

// A screen that writes down its appearance calls and its segue preparations.
class Probe : public ui::Screen {
 public:
  // The journal is optional; without one, note() writes nothing. The title is set to the name so
  // bar assertions can compare against it.
  explicit Probe(QString name, QStringList* journal = nullptr) : _name(std::move(name)), _journal(journal) {
    setTitle(_name);
  }
  // Hooks a test may set: allow answers shouldPerformSegue, and when it is unset every segue is
  // allowed. prepare runs inside prepareForSegue after the journal entry.
  std::function<bool(const QString&, const std::any&)> allow;
  std::function<void(ui::Segue&, const std::any&)> prepare;

 protected:
  // Each override adds "<name> <event>" to the journal; for example, Root's viewDidAppear adds
  // "Root didAppear", which tests find with contains or filter.
  void viewDidLoad() override { note("load"); }
  void viewWillAppear() override { note("willAppear"); }
  void viewDidAppear() override { note("didAppear"); }
  void viewWillDisappear() override { note("willDisappear"); }
  void viewDidDisappear() override { note("didDisappear"); }
  bool shouldPerformSegue(const QString& identifier, const std::any& sender) override {
    return allow ? allow(identifier, sender) : true;
  }
  // The journal entry comes before the hook, so a test can compare its index with the
  // destination's "load" entry.
  void prepareForSegue(ui::Segue& segue, const std::any& sender) override {
    note("prepare " + segue.identifier);
    if (prepare) prepare(segue, sender);
  }

 private:
  void note(const QString& what) {
    if (_journal) *_journal << _name + " " + what;
  }
  QString _name;
  // Not owned; tests declare the journal before the stack so it outlives the screens writing to
  // it.
  QStringList* _journal;
};

// ASSERT_TRUE returns only from this void helper, so an unexposed window is recorded as a failure
// of the calling test, which then goes on.
void showWindow(QWidget& window, QSize size = {480, 640}) {
  window.resize(size);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Deleted by a deferred delete: the tests turn no event loop of their own, so
// they deliver deferred deletions themselves.
template <class T>
bool deletedSoon(const QPointer<T>& object) {
  return waitUntil([&] {
    // Each poll delivers pending DeferredDelete events for every receiver, then reports whether
    // the QPointer was cleared by the deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
  });
}

}  // namespace

TEST(Navigation, PushPopAndTheBackButtonKeepBarAndAppearanceInStep) {
  QStringList journal;
  auto* root = new Probe("Root", &journal);
  // The stack takes the root screen; the raw root pointer is compared with topScreen after the
  // pop.
  ui::NavigationStack stack(root);
  showWindow(stack);
  // Appearance completes after show, so the test waits for didAppear before checking the full
  // journal order.
  ASSERT_TRUE(waitUntil([&] { return journal.contains("Root didAppear"); }));
  EXPECT_EQ(journal, QStringList({"Root load", "Root willAppear", "Root didAppear"}));
  EXPECT_FALSE(stack.bar()->backButton()->isVisible());
  EXPECT_EQ(stack.bar()->shownTitle(), "Root");

  journal.clear();
  // The spy starts after the root has appeared, so its count covers only the push.
  QSignalSpy shown(&stack, &ui::NavigationStack::didShowScreen);
  // The QPointer becomes null once the stack deletes the popped screen, which deletedSoon waits
  // for.
  QPointer<Probe> detail = new Probe("Detail", &journal);
  stack.push(detail);
  ASSERT_TRUE(waitUntil([&] { return journal.contains("Detail didAppear"); }));
  // Filtering per screen makes the checks hold however Root's and Detail's events interleave.
  EXPECT_EQ(journal.filter("Root"), QStringList({"Root willDisappear", "Root didDisappear"}));
  EXPECT_EQ(journal.filter("Detail"), QStringList({"Detail load", "Detail willAppear", "Detail didAppear"}));
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(stack.topScreen(), detail.data());
  EXPECT_EQ(detail->navigationStack(), &stack);
  EXPECT_EQ(stack.bar()->shownTitle(), "Detail");
  ASSERT_TRUE(stack.bar()->backButton()->isVisible());
  EXPECT_TRUE(stack.bar()->backButton()->text().contains("Root"));

  // A screen with left items of its own shows them in place of the back button.
  QAction left("Cancel");
  detail->setLeftItems({&left});
  EXPECT_FALSE(stack.bar()->backButton()->isVisible());
  ASSERT_NE(stack.bar()->buttonFor(&left), nullptr);
  detail->setLeftItems({});
  ASSERT_TRUE(stack.bar()->backButton()->isVisible());

  journal.clear();
  // The click pops at once: topScreen, the bar and Detail's didDisappear are already updated when
  // it returns, while Root's didAppear still has to be awaited.
  QTest::mouseClick(stack.bar()->backButton(), Qt::LeftButton);
  EXPECT_EQ(stack.topScreen(), root);
  EXPECT_EQ(stack.screens().size(), 1);
  EXPECT_EQ(stack.bar()->shownTitle(), "Root");
  EXPECT_FALSE(stack.bar()->backButton()->isVisible());
  EXPECT_TRUE(journal.contains("Detail didDisappear"));
  ASSERT_TRUE(waitUntil([&] { return journal.contains("Root didAppear"); }));
  EXPECT_TRUE(deletedSoon(detail)) << "a popped screen is deleted";
  // Popping a one-screen stack returns nullptr and leaves the root on top.
  EXPECT_EQ(stack.pop(), nullptr) << "the root stays";
}

TEST(Navigation, BarItemsFollowTheirActionsAndTheTitleView) {
  auto* root = new Probe("Root");
  ui::NavigationStack stack(root);
  showWindow(stack);
  QAction snapshot("Snapshot");
  QAction mail("Mail");
  int mailed = 0;
  // The counter shows whether a click on the bar button reached the action.
  QObject::connect(&mail, &QAction::triggered, [&] { ++mailed; });
  root->setRightItems({&snapshot, &mail});
  QToolButton* mailButton = stack.bar()->buttonFor(&mail);
  ASSERT_NE(mailButton, nullptr);
  QTest::mouseClick(mailButton, Qt::LeftButton);
  EXPECT_EQ(mailed, 1);
  mail.setEnabled(false);
  QTest::mouseClick(mailButton, Qt::LeftButton);
  EXPECT_EQ(mailed, 1) << "a disabled item does nothing";

  auto* hidden = new QLabel;
  // While a title view is set, shownTitle is empty; setting nullptr brings back the screen's own
  // title.
  root->setTitleView(hidden);
  EXPECT_EQ(stack.bar()->shownTitle(), "");
  root->setTitleView(nullptr);
  EXPECT_EQ(stack.bar()->shownTitle(), "Root");

  // Hiding the bar hides the bar widget itself, and unhiding shows it again.
  stack.setBarHidden(true);
  EXPECT_FALSE(stack.bar()->isVisible());
  stack.setBarHidden(false);
  EXPECT_TRUE(stack.bar()->isVisible());
}

TEST(Navigation, ATitleNamingADeviceIsShownAsItsCharacters) {
  auto* root = new Probe(testsupport::markupName());
  ui::NavigationStack stack(root);
  showWindow(stack);
  // Exactly one bar label may show the name, and it must render it as plain text.
  const auto labels = testsupport::labelsShowingMarkup(*stack.bar());
  ASSERT_EQ(labels.size(), 1);
  EXPECT_TRUE(testsupport::rendersAsPlainText(*labels[0]));
}

TEST(Navigation, ModalPresentationCoversTheWindowUntilDismissed) {
  QStringList journal;
  auto* root = new Probe("Root", &journal);
  ui::NavigationStack stack(root);
  showWindow(stack);
  // The QPointer lets the test see the presented stack deleted after dismiss.
  QPointer<ui::NavigationStack> help = new ui::NavigationStack(new Probe("Help", &journal));
  root->presentModally(help);
  ASSERT_TRUE(waitUntil([&] { return journal.contains("Help didAppear"); }));
  EXPECT_EQ(ui::ModalPresenter::presentedOver(&stack), help.data());
  // The presented stack's parent covers the presenting window; the resize that follows checks that
  // it keeps matching.
  EXPECT_EQ(help->parentWidget()->geometry(), stack.rect());
  stack.resize(600, 500);
  EXPECT_EQ(help->parentWidget()->geometry(), stack.rect()) << "the presentation follows the window";

  help->dismiss();
  EXPECT_TRUE(journal.contains("Help didDisappear"));
  EXPECT_EQ(ui::ModalPresenter::presentedOver(&stack), nullptr);
  EXPECT_TRUE(deletedSoon(help));
  // dismiss returns false when nothing is presented over the given screen.
  EXPECT_FALSE(ui::ModalPresenter::dismiss(root)) << "nothing presented holds the root";
}

TEST(Navigation, PopoverClosesOnATapOutsideButNotInside) {
  auto* root = new Probe("Root");
  ui::NavigationStack stack(root);
  showWindow(stack);
  QAction item("Actions");
  root->setRightItems({&item});
  auto* content = new QLabel("inside");
  QPointer<ui::Popover> popover = new ui::Popover(content);
  popover->setContentSize({200, 150});
  QSignalSpy byUser(popover.data(), &ui::Popover::dismissedByUser);
  // Anchors the popover to the bar button that shows item on root's stack.
  popover->presentFrom(&item, root);
  ASSERT_TRUE(popover->isVisible());

  QToolButton* anchor = stack.bar()->buttonFor(&item);
  const QRect panel = popover->panel()->geometry();
  const QRect anchorRect(anchor->mapTo(&stack, QPoint(0, 0)), anchor->size());
  EXPECT_GE(panel.top(), anchorRect.bottom()) << "the panel hangs below its item";
  EXPECT_TRUE(stack.rect().contains(panel)) << "and stays inside the window";

  // Clicks on the content, and on the panel at (2,2), count as inside. Only the click on the
  // popover's backdrop near the window's bottom-left dismisses it.
  QTest::mouseClick(content, Qt::LeftButton);
  EXPECT_TRUE(popover->isPresented());
  QTest::mouseClick(popover->panel(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(popover->isPresented()) << "a tap on the panel's own edge is inside";

  QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(5, stack.height() - 5));
  EXPECT_FALSE(popover->isPresented());
  EXPECT_EQ(byUser.count(), 1);
  EXPECT_TRUE(deletedSoon(popover)) << "a dismissed popover goes with its content";
}

TEST(Navigation, PopoverDismissedByCodeDoesNotReportAUserDismissal) {
  ui::NavigationStack stack(new Probe("Root"));
  showWindow(stack);
  QPointer<ui::Popover> popover = new ui::Popover(new QLabel("x"));
  QSignalSpy byUser(popover.data(), &ui::Popover::dismissedByUser);
  QSignalSpy closed(popover.data(), &ui::Popover::dismissed);
  popover->presentFrom(stack.bar());
  // A second dismiss emits nothing more, and neither call counts as a user dismissal.
  popover->dismiss();
  popover->dismiss();
  EXPECT_EQ(byUser.count(), 0);
  EXPECT_EQ(closed.count(), 1);
}

namespace {

// Records delegate calls. Hiding is asked for when upright or when alwaysHide is set. A hide keeps
// the item and popover the split view hands over; a show keeps the item and clears the popover.
struct SplitJournal : ui::SplitViewDelegate {
  bool alwaysHide = false;
  QStringList calls;
  QAction* item = nullptr;
  ui::Popover* popover = nullptr;
  bool splitViewShouldHideMaster(bool upright) override { return alwaysHide || upright; }
  void splitViewWillHideMaster(QAction* i, ui::Popover* p) override {
    calls << "hide";
    item = i;
    popover = p;
  }
  void splitViewWillShowMaster(QAction* i) override {
    calls << "show";
    item = i;
    popover = nullptr;
  }
};

}  // namespace

TEST(Navigation, SplitViewPlacesTheMasterBesideWhenWideAndInAPopoverWhenUpright) {
  auto* list = new Probe("Connections");
  auto* summary = new Probe("Summary");
  auto* master = new ui::NavigationStack(list);
  auto* detail = new ui::NavigationStack(summary);
  ui::SplitView split(master, detail);
  SplitJournal delegate;
  split.setDelegate(&delegate);
  // At 1024x768 the layout is wide: the master is kMasterWidth wide and 768 high at the left, and
  // the detail runs from its right edge to x=1023.
  showWindow(split, {1024, 768});
  EXPECT_FALSE(split.isMasterHidden());
  EXPECT_TRUE(master->isVisible());
  EXPECT_EQ(master->geometry(), QRect(0, 0, ui::SplitView::kMasterWidth, 768));
  EXPECT_GT(detail->geometry().left(), master->geometry().right());
  EXPECT_EQ(detail->geometry().right(), 1023);
  EXPECT_EQ(delegate.calls, QStringList({"show"}));

  // At 768x1024 the delegate's shouldHide gets true, so the master moves into the popover and the
  // detail fills the whole window.
  split.resize(768, 1024);
  ASSERT_TRUE(split.isMasterHidden());
  EXPECT_EQ(delegate.calls, QStringList({"show", "hide"}));
  EXPECT_FALSE(master->isVisible());
  EXPECT_EQ(detail->geometry(), split.rect());
  ASSERT_NE(delegate.popover, nullptr);
  EXPECT_EQ(delegate.popover->content(), master);
  // The delegate puts the item on the detail's bar; the item opens the master there.
  summary->setLeftItems({delegate.item});
  QToolButton* masterButton = detail->bar()->buttonFor(delegate.item);
  ASSERT_NE(masterButton, nullptr);
  EXPECT_TRUE(masterButton->isVisible());
  EXPECT_GT(masterButton->width(), 20) << "an item put on a shown bar takes its room at once";
  QTest::mouseClick(masterButton, Qt::LeftButton);
  EXPECT_TRUE(delegate.popover->isPresented());
  EXPECT_GE(delegate.popover->panel()->geometry().top(),
            masterButton->mapTo(&split, QPoint(0, 0)).y() + masterButton->height())
      << "the master hangs below its item";
  EXPECT_TRUE(master->isVisible());
  // (760,1010) lies near the bottom-right corner of the 768x1024 window, away from the panel
  // hanging below the button, so it is a tap outside.
  QTest::mouseClick(delegate.popover, Qt::LeftButton, {}, QPoint(760, 1010));
  EXPECT_FALSE(delegate.popover->isPresented());
  QTest::mouseClick(masterButton, Qt::LeftButton);
  EXPECT_TRUE(delegate.popover->isPresented()) << "the master's popover opens again and again";

  // Back to wide, the master returns to the split view as a child at its fixed width.
  split.resize(1024, 768);
  EXPECT_FALSE(split.isMasterHidden());
  EXPECT_EQ(delegate.calls, QStringList({"show", "hide", "show"}));
  EXPECT_EQ(master->parentWidget(), &split);
  EXPECT_TRUE(master->isVisible());
  EXPECT_EQ(master->geometry().width(), ui::SplitView::kMasterWidth);

  // A delegate that always hides the master keeps it in the popover when wide too.
  delegate.alwaysHide = true;
  // Setting the delegate again makes the split view ask it anew, so alwaysHide takes effect
  // without a resize.
  split.setDelegate(&delegate);
  EXPECT_TRUE(split.isMasterHidden());
  EXPECT_EQ(delegate.calls.last(), "hide");
}

TEST(Navigation, SeguesRunByNameWithThePrepareStepOnTheSource) {
  QStringList journal;
  auto* source = new Probe("Viewer", &journal);
  ui::NavigationStack stack(source);
  showWindow(stack);
  QAction archive("Archive");
  source->setRightItems({&archive});

  QStringList followed;
  // The stack is the context of both connections. followed gets performed identifiers as they are,
  // and refused ones with a "refused " prefix.
  QObject::connect(&ui::SegueRouter::instance(), &ui::SegueRouter::performed, &stack,
                   [&](const ui::Segue& segue) { followed << segue.identifier; });
  QObject::connect(&ui::SegueRouter::instance(), &ui::SegueRouter::refused, &stack,
                   [&](const QString& identifier, ui::Screen*) { followed << "refused " + identifier; });

  QPointer<Probe> pushed, popped, presented;
  // Each factory stores its new screen in a QPointer so the test can reach it and see it deleted.
  source->addSegue("ConnectChannel", ui::SegueKind::Push,
                   [&] { return pushed = new Probe("Channel", &journal); });
  source->addSegue("doPlayback2", ui::SegueKind::Popover,
                   [&] { return popped = new Probe("Selector", &journal); });
  source->addSegue("Help", ui::SegueKind::Modal, [&] { return presented = new Probe("Help", &journal); });
  QPointer<ui::Popover> lastPopover;
  // A QString sender becomes the destination's title. A popover segue must carry its popover,
  // which is kept for later checks.
  source->prepare = [&](ui::Segue& segue, const std::any& sender) {
    EXPECT_EQ(segue.source, source);
    if (const auto* name = std::any_cast<QString>(&sender)) segue.destination->setTitle(*name);
    if (segue.kind == ui::SegueKind::Popover) {
      EXPECT_NE(segue.popover, nullptr);
      lastPopover = segue.popover;
    }
    // The destination is not loaded yet: it sees what the prepare step set.
    EXPECT_FALSE(segue.destination->isViewLoaded());
  };

  // The prepare step sets title "CH3" before the destination loads, as the journal order then
  // confirms.
  ASSERT_TRUE(source->performSegue("ConnectChannel", QString("CH3")));
  EXPECT_EQ(stack.topScreen(), pushed.data());
  EXPECT_EQ(pushed->title(), "CH3");
  EXPECT_LT(journal.indexOf("Viewer prepare ConnectChannel"), journal.indexOf("Channel load"));
  stack.pop();

  // The QAction sender anchors the popover below that action's bar button.
  ASSERT_TRUE(source->performSegue("doPlayback2", &archive));
  ASSERT_NE(lastPopover, nullptr);
  EXPECT_TRUE(lastPopover->isPresented());
  EXPECT_EQ(popped->popover(), lastPopover.data());
  const QRect itemRect(stack.bar()->buttonFor(&archive)->mapTo(&stack, QPoint(0, 0)),
                       stack.bar()->buttonFor(&archive)->size());
  EXPECT_GE(lastPopover->panel()->geometry().top(), itemRect.bottom()) << "anchored to the sender item";

  // The source refuses segues while its popover is open, and closes it instead.
  source->allow = [&](const QString&, const std::any&) {
    if (!lastPopover || !lastPopover->isPresented()) return true;
    lastPopover->dismiss();
    return false;
  };
  // The refusal closes the open popover and adds "refused doPlayback2" to followed.
  EXPECT_FALSE(source->performSegue("doPlayback2", &archive));
  EXPECT_FALSE(lastPopover && lastPopover->isPresented());
  EXPECT_TRUE(deletedSoon(popped));

  ASSERT_TRUE(source->performSegue("Help"));
  EXPECT_EQ(ui::ModalPresenter::presentedOver(&stack), presented.data());
  ui::Screen::dismissModal(presented);
  // An unknown identifier returns false, and the final list shows it emits neither signal.
  EXPECT_FALSE(source->performSegue("NoSuchSegue"));

  EXPECT_EQ(followed, QStringList({"ConnectChannel", "doPlayback2", "refused doPlayback2", "Help"}));
}

TEST(Navigation, APushSegueNeedsANavigationStack) {
  Probe loose("Loose");
  bool made = false;
  loose.addSegue("ConnectDevice", ui::SegueKind::Push, [&] {
    made = true;
    return new Probe("Viewer");
  });
  // Off a stack the push fails before the factory runs, so no destination is ever made.
  EXPECT_FALSE(loose.performSegue("ConnectDevice"));
  EXPECT_FALSE(made);
}

// The red target stands for what lay beneath the bar. White at alpha 40 over red would give red
// 255 and blue about 40, a difference near 215. A difference under 40 therefore shows the bar
// painted the whole area itself.
TEST(Navigation, ABarWithATranslucentBackgroundImageCoversWhatWasUnderIt) {
  ui::NavigationBar bar;
  bar.resize(320, 44);
  QPixmap gloss(320, 44);
  gloss.fill(QColor(255, 255, 255, 40));
  bar.setBackgroundImage(gloss);
  // What the window held there before: the bar paints over every pixel itself.
  QImage target(320, 44, QImage::Format_ARGB32);
  target.fill(Qt::red);
  bar.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
  for (const QPoint at : {QPoint(5, 5), QPoint(160, 22), QPoint(300, 40)}) {
    const QColor pixel = target.pixelColor(at);
    EXPECT_LT(pixel.red() - pixel.blue(), 40) << "stale red shows through at " << at.x() << "," << at.y();
  }
}
