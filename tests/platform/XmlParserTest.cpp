/*
 * Tests XmlParser through a delegate that turns each callback into one line of text, so a test can
 * compare the whole event sequence at once. The tests cover the order of events, the merging of
 * text pieces from entities, CDATA and character references, a comment splitting text, and
 * failures that come after some callbacks without an end-document event. They also cover external
 * entities, the depth and entity-expansion limits, a second parse, exact attribute lookup and the
 * one-mebibyte size cap.
 */
#include "platform/XmlParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Writes every event as a line, so a test compares the whole sequence.
class Recorder : public platform::XmlParserDelegate {
 public:
  std::vector<std::string> events;

  void parserDidStartDocument(platform::XmlParser&) override { events.push_back("start-document"); }
  void parserDidStartElement(platform::XmlParser&, const std::string& name,
                             const platform::XmlAttributes& attributes) override {
    std::string line = "<" + name;
    // Attributes are written in the order of items, so the expected lines depend on the order in
    // which the parser lists them.
    for (const auto& [key, value] : attributes.items) line += " " + key + "=" + value;
    events.push_back(line + ">");
  }
  void parserFoundCharacters(platform::XmlParser&, const std::string& text) override {
    events.push_back("text[" + text + "]");
  }
  void parserDidEndElement(platform::XmlParser&, const std::string& name) override {
    events.push_back("</" + name + ">");
  }
  void parserDidEndDocument(platform::XmlParser&) override { events.push_back("end-document"); }
};

// Checks that parse returns expectOk, printing the document and parserError on a mismatch. The
// events are returned even when parsing fails, so a caller can see the callbacks made before the
// error.
std::vector<std::string> parse(const std::string& document, bool expectOk = true) {
  Recorder recorder;
  platform::XmlParser parser(document);
  parser.setDelegate(&recorder);
  EXPECT_EQ(parser.parse(), expectOk) << document << " -> " << parser.parserError();
  return recorder.events;
}

TEST(XmlParserTest, ReportsElementsAttributesAndTextInOrder) {
  using V = std::vector<std::string>;
  // The line break between </b> and <c/> arrives as its own text event, and the empty element <c/>
  // still gives both a start and an end event.
  EXPECT_EQ(parse("<a x=\"1\" y='two'><b>hi</b>\n<c/></a>"),
            (V{"start-document", "<a x=1 y=two>", "<b>", "text[hi]", "</b>", "text[\n]", "<c>", "</c>",
               "</a>", "end-document"}));
}

TEST(XmlParserTest, MergesAdjacentTextPieces) {
  struct Case {
    std::string document;
    std::string text;
  };
  const Case cases[] = {
      {"<a>one &amp; two</a>", "one & two"}, {"<a>x<![CDATA[<y>]]>z</a>", "x<y>z"},
      {"<a>&#65;&#x42;C</a>", "ABC"},        {"<!DOCTYPE a [<!ENTITY e \"EE\">]><a>1&e;2</a>", "1EE2"},
      {"<a>caf\xC3\xA9</a>", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto events = parse(c.document);
    std::vector<std::string> texts;
    // rfind with position 0 tests only for the "text[" prefix. Exactly one such event means all
    // the pieces were merged into one callback.
    for (const auto& e : events)
      if (e.rfind("text[", 0) == 0) texts.push_back(e);
    ASSERT_EQ(texts.size(), 1u) << c.document;
    EXPECT_EQ(texts[0], "text[" + c.text + "]") << c.document;
  }
}

TEST(XmlParserTest, CommentEndsAPieceOfText) {
  using V = std::vector<std::string>;
  // The text before and after the comment arrives as two separate events.
  EXPECT_EQ(parse("<a>1<!-- c -->2</a>"),
            (V{"start-document", "<a>", "text[1]", "text[2]", "</a>", "end-document"}));
}

TEST(XmlParserTest, ErrorAfterCallbacksIsAFailure) {
  const char* bad[] = {
      "<a><b>text</a>",        // mismatched end tag, after callbacks
      "<a>",                   // premature end
      "",                      // no document
      "<a>&undefined;</a>",    // undeclared entity
      "<a></a><b></b>",        // two roots
      "<a x=\"1\" x=\"2\"/>",  // repeated attribute
  };
  // Each bad document must make parse return false and leave an error message, and no end-document
  // event may be reported.
  for (const char* document : bad) {
    Recorder recorder;
    platform::XmlParser parser{std::string_view(document)};
    parser.setDelegate(&recorder);
    EXPECT_FALSE(parser.parse()) << document;
    EXPECT_FALSE(parser.parserError().empty()) << document;
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "end-document"), 0) << document;
  }
  // The mismatched end tag comes after "text", so that text event is kept even though parse
  // returns false.
  auto events = parse("<a><b>text</a>", false);
  EXPECT_NE(std::find(events.begin(), events.end(), "text[text]"), events.end());
}

TEST(XmlParserTest, NeverLoadsExternalEntities) {
  // An external entity is not fetched: its reference expands to nothing or fails,
  // and never to the file's contents.
  const std::string document = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>[&x;]</a>";
  Recorder recorder;
  platform::XmlParser parser(document);
  parser.setDelegate(&recorder);
  // The result of parse is left unchecked, since both a failure and an expansion to nothing are
  // accepted. The brackets arrive merged as "[]" or split as "[" and "]".
  parser.parse();
  for (const auto& e : recorder.events) {
    if (e.rfind("text[", 0) == 0) {
      EXPECT_TRUE(e == "text[[]]" || e == "text[[]" || e == "text[]]") << e;
    }
  }
}

TEST(XmlParserTest, BoundsNestingAndEntityExpansion) {
  std::string deep;
  // Nests one element more than kMaxDepth allows.
  for (size_t i = 0; i < platform::XmlParser::kMaxDepth + 1; ++i) deep += "<a>";
  for (size_t i = 0; i < platform::XmlParser::kMaxDepth + 1; ++i) deep += "</a>";
  parse(deep, false);

  // e0 holds 10 characters and each following entity holds ten references to the one before it, so
  // e9 would expand to 10^10 characters. Parsing must fail instead.
  std::string bomb = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 10; ++i)
    bomb += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&e" + std::to_string(i - 1) + ";";
      return s;
    }() + "\">";
  bomb += "]><a>&e9;</a>";
  parse(bomb, false);
}

TEST(XmlParserTest, ParsesOnceAndWorksWithoutDelegate) {
  platform::XmlParser parser(std::string_view("<a/>"));
  EXPECT_TRUE(parser.parse());
  // A second call returns true again with no delegate set, and leaves no error.
  EXPECT_TRUE(parser.parse());
  EXPECT_TRUE(parser.parserError().empty());
}

TEST(XmlParserTest, AttributeLookupIsExact) {
  // Lookup is case-sensitive: "name" does not find "Name".
  platform::XmlAttributes attributes{{{"id", "1"}, {"Name", "n"}}};
  EXPECT_EQ(attributes.value("id"), "1");
  EXPECT_EQ(attributes.value("name"), std::nullopt);
  EXPECT_EQ(attributes.value("Name"), "n");
}

}  // namespace

TEST(XmlParserTest, DocumentsAreCappedAtOneMebibyte) {
  struct Case {
    size_t size;
    bool accepted;
  };
  const Case cases[] = {{1u << 20, true}, {(1u << 20) + 1, false}, {2u << 20, false}};
  for (const auto& c : cases) {
    // An element padded with characters to exactly the size.
    std::string document = "<a>";
    // 7 is the length of "<a>" plus "</a>", so the document is exactly c.size bytes. For 1 MiB,
    // that is 1048569 padding characters.
    document += std::string(c.size - 7, 'x');
    document += "</a>";
    ASSERT_EQ(document.size(), c.size);
    platform::XmlParser parser(document);
    EXPECT_EQ(parser.parse(), c.accepted) << c.size;
  }
}
