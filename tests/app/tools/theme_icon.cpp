// Looks an icon up by name in the hicolor icon theme, as a desktop's launcher
// does: in the icons folders of $XDG_DATA_DIRS, through the theme's index.
// Prints one line per size found ("48x48") and ends with status 1 when the
// name is not found.
//
//   theme_icon NAME
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: theme_icon NAME\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QStringList paths;
  for (const QString& folder : qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts))
    paths << folder + "/icons";
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName("hicolor");
  const QString name = QString::fromLocal8Bit(argv[1]);
  if (!QIcon::hasThemeIcon(name)) return 1;
  for (const QSize& size : QIcon::fromTheme(name).availableSizes())
    std::printf("%dx%d\n", size.width(), size.height());
  return 0;
}
