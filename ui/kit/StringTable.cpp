/*
 * Looks up localized strings in JSON tables under :/strings, one per language code. Tables are
 * loaded lazily and cached in one process-wide map behind one mutex. The language is chosen from
 * the system's UI languages on first need unless set. text falls back to English and then to the
 * key; format fills printf-style conversions with ready-made text.
 */
#include "ui/kit/StringTable.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <map>
#include <mutex>

#include "platform/Log.h"

namespace ui {
namespace {

using Table = QHash<QString, QString>;

struct Tables {
  std::mutex mutex;
  std::map<QString, Table> byLanguage;  // loaded on first use
  QString language;                     // empty until chosen
};

Tables& tables() {
  // Never freed, so lookups stay valid for the whole life of the process.
  static Tables* shared = new Tables();
  return *shared;
}

Table load(const QString& language) {
  Table table;
  QFile file(QStringLiteral(":/strings/%1.json").arg(language));
  // A missing or unparsable file gives an empty table, which is cached like any other, so the file
  // is not read again.
  if (!file.open(QIODevice::ReadOnly)) return table;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (!document.isObject()) {
    platform::log("String table " + language.toStdString() + ": " + error.errorString().toStdString());
    return table;
  }
  const QJsonObject object = document.object();
  // Values that are not strings become empty strings.
  for (auto it = object.begin(); it != object.end(); ++it) table.insert(it.key(), it.value().toString());
  return table;
}

// Callers hold the mutex.
const Table& tableOf(Tables& all, const QString& language) {
  auto found = all.byLanguage.find(language);
  if (found == all.byLanguage.end()) found = all.byLanguage.emplace(language, load(language)).first;
  return found->second;
}

QString chooseLanguage() {
  const QStringList shipped = StringTable::languages();
  for (const QString& preferred : QLocale::system().uiLanguages()) {
    // Only the language part of a tag is compared: en-GB and en_US both become en.
    const QString code = preferred.section(QRegularExpression("[-_]"), 0, 0).toLower();
    if (shipped.contains(code)) return code;
  }
  return QStringLiteral("en");
}

}  // namespace

QString StringTable::text(const QString& key) {
  // Resolved before taking the lock, because language() locks the same non-recursive mutex.
  QString language = StringTable::language();
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  // A key found in neither table comes back as the key itself.
  for (const QString& code : {language, QStringLiteral("en")}) {
    const Table& table = tableOf(all, code);
    auto found = table.constFind(key);
    if (found != table.constEnd()) return *found;
  }
  return key;
}

QString StringTable::language() {
  {
    Tables& all = tables();
    std::lock_guard lock(all.mutex);
    if (!all.language.isEmpty()) return all.language;
  }
  // Chosen outside the lock; if another thread set a language meanwhile, that one is kept.
  const QString chosen = chooseLanguage();
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  if (all.language.isEmpty()) all.language = chosen;
  return all.language;
}

void StringTable::setLanguage(const QString& code) {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  all.language = code;
}

QStringList StringTable::languages() {
  QStringList codes;
  for (const QString& file : QDir(":/strings").entryList({"*.json"}, QDir::Files, QDir::Name))
    codes << file.chopped(5);
  return codes;
}

bool StringTable::has(const QString& language, const QString& key) {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  return tableOf(all, language).contains(key);
}

QString StringTable::format(const QString& format, const QStringList& args) {
  // Matches %%, %@ and integer conversions with an optional zero flag, width and l or ll, such as
  // %03d or %lu.
  static const QRegularExpression conversion(QStringLiteral("%(%|@|(0?)(\\d*)(ll|l)?([diu]))"));
  QString out;
  qsizetype last = 0;
  qsizetype next = 0;
  auto it = conversion.globalMatch(format);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    out += format.mid(last, match.capturedStart() - last);
    last = match.capturedEnd();
    if (match.captured(1) == QLatin1String("%")) {
      out += QLatin1Char('%');
    } else if (next >= args.size()) {
      // Conversions beyond the given arguments stay in the output as written.
      out += match.captured(0);
    } else {
      const QString& arg = args.at(next++);
      const int width = match.captured(3).toInt();
      const QChar fill = match.captured(2).isEmpty() ? QLatin1Char(' ') : QLatin1Char('0');
      // Arguments are already text: %@ inserts it as is, and an integer conversion right-justifies
      // it. With argument 7, %03d gives 007 and %d gives 7.
      out += match.captured(1) == QLatin1String("@") ? arg : arg.rightJustified(width, fill);
    }
  }
  out += format.mid(last);
  return out;
}

}  // namespace ui
