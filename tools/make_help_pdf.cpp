// Build-time tool: renders a help document written in HTML into a PDF file, so
// the help documents stay editable as text.
//
//   make_help_pdf INPUT.html OUTPUT.pdf
//
// Runs without a display (QT_QPA_PLATFORM=offscreen).
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_help_pdf INPUT.html OUTPUT.pdf\n");
    return 2;
  }
  QFile input(QString::fromLocal8Bit(argv[1]));
  if (!input.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "make_help_pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString html = QString::fromUtf8(input.readAll());

  const QString output = QString::fromLocal8Bit(argv[2]);
  const QString partial = output + QStringLiteral(".part");
  {
    QPdfWriter writer(partial);
    writer.setCreator(QStringLiteral("make_help_pdf"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait,
                                     QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    QTextDocument document;
    // Laid out for the writer's page: without a page size the document would
    // add margins of its own inside the page's.
    document.documentLayout()->setPaintDevice(&writer);
    document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
    document.setDocumentMargin(0);
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    document.setHtml(html);
    writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    document.print(&writer);
  }
  QFile::remove(output);
  if (!QFile::rename(partial, output)) {
    std::fprintf(stderr, "make_help_pdf: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
