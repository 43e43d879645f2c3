#include "ui/viewer/HelpmeController.h"

#include <QAction>
#include <QLocale>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "ui/kit/BarItem.h"
#include "ui/kit/NavigationStack.h"

namespace ui {

HelpmeController::HelpmeController(QWidget* parent) : Screen(parent), _language(preferredLanguage()) {}

HelpmeController::~HelpmeController() {
  // The PDF view renders on a thread of its own that it never deletes: every
  // help screen would leave one behind. Back in single-thread mode the renderer
  // stops and deletes that thread itself.
  if (_view)
    if (auto* renderer = _view->findChild<QPdfPageRenderer*>())
      renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
}

QString HelpmeController::preferredLanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  return languages.isEmpty() ? QStringLiteral("en") : languages.first();
}

QString HelpmeController::documentName(const QString& language,
                                       const std::function<bool(const QString&)>& ships) {
  // The code becomes part of a resource name: only a well-formed code may.
  static const QRegularExpression wellFormed(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})?$"));
  if (!wellFormed.match(language).hasMatch()) return QStringLiteral("HelpMe_en");
  const QString own = QStringLiteral("HelpMe_") + language;
  if (ships(own)) return own;
  // Desktops report a region with the language ("de-DE"): its language part
  // finds the document of that language.
  const qsizetype dash = language.indexOf(QLatin1Char('-'));
  if (dash > 0) {
    const QString ofLanguage = QStringLiteral("HelpMe_") + language.left(dash);
    if (ships(ofLanguage)) return ofLanguage;
  }
  return language.contains(QLatin1String("es-")) ? QStringLiteral("HelpMe_esp") : QStringLiteral("HelpMe_en");
}

QString HelpmeController::resourcePath(const QString& name) {
  return QStringLiteral(":/help/") + name + QStringLiteral(".pdf");
}

void HelpmeController::viewDidLoad() {
  const QString name =
      documentName(_language, [](const QString& each) { return QFile::exists(resourcePath(each)); });
  _documentPath = resourcePath(name);
  _document = new QPdfDocument(this);
  _file.setFileName(_documentPath);
  if (_file.open(QIODevice::ReadOnly)) _document->load(&_file);
  _view = new QPdfView(this);
  _view->setObjectName("webView");
  _view->setPageMode(QPdfView::PageMode::MultiPage);
  _view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  _view->setDocument(_document);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);
  _done = makeSystemItem(SystemItem::Done, this);
  connect(_done, &QAction::triggered, this, &HelpmeController::doneButtonTapped);
  setLeftItems({_done});
}

void HelpmeController::doneButtonTapped() {
  if (NavigationStack* stack = navigationStack()) stack->dismiss();
}

}  // namespace ui
