#pragma once
// The application's string table: key to text per language, shipped as
// resources (":/strings/<language>.json", one object of key and text each).
// Keys are English sentences ("Add Connection") or identifiers
// ("SettingAlertTitle"). A key missing from the language in use is looked up in
// English; a key missing there too shows as itself.
//
// The language is chosen once, from the system's preferred languages, among
// those that ship (English otherwise); tests may set it.
//
// Threads: any thread.
#include <QString>
#include <QStringList>

namespace ui {

class StringTable {
 public:
  static QString text(const QString& key);
  // The language in use, as a code such as "en" or "es".
  static QString language();
  static void setLanguage(const QString& code);
  // The languages that ship, sorted.
  static QStringList languages();
  // Whether `language` has a text of its own for `key`.
  static bool has(const QString& language, const QString& key);

  // Fills a text written with the platform's format conversions (%@, %i, %d,
  // %u, %ld, %lld, with an optional zero-padded width such as %02d, and %%) with
  // `args` in order; a conversion without an argument is left as written.
  static QString format(const QString& format, const QStringList& args);
};

// The text of `key` (StringTable::text).
inline QString localized(const QString& key) {
  return StringTable::text(key);
}

}  // namespace ui
