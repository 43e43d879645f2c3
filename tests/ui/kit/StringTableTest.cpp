/*
 * Checks the string table's lookup and formatting: text for a key in the chosen language, English
 * for a language or key it lacks, the bare key when no table has it, every Spanish key also
 * present in English, and printf-style conversions filled from a list of strings. The chosen
 * language is global state, so the fixture saves it before each test and restores it after;
 * without that, a test that switches to Spanish would leave Spanish in place for whichever test
 * runs next.
 */
#include "ui/kit/StringTable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ui::StringTable;

class StringTableTest : public ::testing::Test {
 protected:
  // Read before any case calls setLanguage, so TearDown can put back exactly what the previous
  // test left.
  void SetUp() override { _saved = StringTable::language(); }
  void TearDown() override { StringTable::setLanguage(_saved); }

 private:
  QString _saved;
};

TEST_F(StringTableTest, ALanguageFallsBackToEnglishAndAMissingKeyShowsItself) {
  ASSERT_TRUE(StringTable::languages().contains("en"));
  ASSERT_TRUE(StringTable::languages().contains("es"));
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"en", "SettingAlertNotice", "Notice"},
      {"es", "SettingAlertNotice", "Aviso"},
      {"en", "Add Connection", "Add Connection"},
      {"es", "Add Connection", "Añadir conexión"},
      {"en", "NoSuchKey", "NoSuchKey"},
      {"es", "NoSuchKey", "NoSuchKey"},
      {"de", "Loading", "Loading"},  // a language that does not ship: English
      {"en", "", ""},
  };
  // Each case sets the language anew; "de" is not among the shipped languages, so its case shows
  // the English text, and the empty key comes back as the empty string.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.key);
    StringTable::setLanguage(c.language);
    EXPECT_EQ(StringTable::text(c.key), QString::fromUtf8(c.text));
  }
}

TEST_F(StringTableTest, EnglishHasEveryKeyAnotherLanguageHas) {
  // Spanish keys come from the English table; a key only in Spanish would be a
  // typo that English users would see as the bare key.
  QFile spanish(":/strings/es.json");
  ASSERT_TRUE(spanish.open(QIODevice::ReadOnly));
  const QJsonObject table = QJsonDocument::fromJson(spanish.readAll()).object();
  ASSERT_FALSE(table.isEmpty());
  // Iterating the Spanish table's keys (not the English ones) is what catches a key spelled
  // differently in Spanish.
  for (const QString& key : table.keys()) EXPECT_TRUE(StringTable::has("en", key)) << key.toStdString();
}

TEST_F(StringTableTest, FormatsWithThePlatformsConversions) {
  struct Case {
    const char* format;
    QStringList args;
    const char* text;
  };
  // Covers %i, %lld, %@, zero padding as in %02d (1 becomes "01"), %% as a literal percent, a
  // conversion with no argument left kept verbatim, and an argument with no conversion ignored.
  const Case cases[] = {
      {"%i Connections Limited.", {"32"}, "32 Connections Limited."},
      {"Page %lld of %lld", {"1", "2"}, "Page 1 of 2"},
      {"Host: %@", {"10.0.0.2"}, "Host: 10.0.0.2"},
      {"%02d:%02d:%02d", {"1", "2", "33"}, "01:02:33"},
      {"100%% of %@", {"x"}, "100% of x"},
      {"%@ and %@", {"one"}, "one and %@"},  // a missing argument stays as written
      {"no conversions", {"unused"}, "no conversions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(StringTable::format(c.format, c.args), c.text);
  }
}

}  // namespace
