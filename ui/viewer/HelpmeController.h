#pragma once
// The help screen: the application's help document, a PDF file shipped as a
// resource (":/help/HelpMe_<language>.pdf"), chosen by the user's preferred
// language, shown with Qt's PDF view. The viewer presents it modally as the
// root of a navigation stack of its own; its "Done" item closes that stack.
//
// Choosing the document: "HelpMe_<L>" for the preferred language L when that
// document ships; else, for a code with a region ("de-DE"), the document of its
// language part ("HelpMe_de") when that ships; else "HelpMe_esp" when L
// contains "es-", else "HelpMe_en". A
// language code is used in a resource name only when it looks like one
// ([A-Za-z]{2,3}, optionally "-" and 2 to 8 letters or digits); anything else
// reads as English.
//
// Threads: GUI thread only.
#include <QFile>
#include <QString>
#include <functional>

#include "ui/kit/Screen.h"

class QAction;
class QPdfDocument;
class QPdfView;

namespace ui {

class HelpmeController : public Screen {
  Q_OBJECT

 public:
  explicit HelpmeController(QWidget* parent = nullptr);
  ~HelpmeController() override;

  // The first of the system's preferred languages ("en", "es-MX", ...).
  static QString preferredLanguage();
  // The language this screen chooses by; the system's preferred one unless set.
  void setPreferredLanguage(const QString& language) { _language = language; }

  // The name of the document for `language` ("HelpMe_de"), given which
  // documents ship.
  static QString documentName(const QString& language, const std::function<bool(const QString&)>& ships);
  // The resource path of a document name (":/help/HelpMe_de.pdf").
  static QString resourcePath(const QString& name);

  // The document shown (its resource path); empty before the view is made.
  QString documentPath() const { return _documentPath; }
  QPdfDocument* document() const { return _document; }
  QPdfView* webView() const { return _view; }
  QAction* doneItem() const { return _done; }

  void doneButtonTapped();
  static bool shouldAutorotateToInterfaceOrientation(int) { return true; }

 protected:
  void viewDidLoad() override;

 private:
  QString _language;
  QString _documentPath;
  QFile _file;
  QPdfDocument* _document = nullptr;
  QPdfView* _view = nullptr;
  QAction* _done = nullptr;
};

}  // namespace ui
