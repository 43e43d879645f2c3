#pragma once
// An event-driven XML parser over a document held in memory: the start of the
// document, the start of each element with its attributes, text content and the
// end of each element, in document order, to a delegate.
//
// Text: adjacent pieces of text (plain text, CDATA sections, character and
// entity references) are merged into one `parserFoundCharacters` call; white
// space between elements is text too. A comment or processing instruction ends
// a piece of text.
//
// Safety: no external entity is ever loaded and no DTD is fetched; internal
// entity expansion is bounded (a document that expands beyond the bound is a
// parse error). A document deeper than `kMaxDepth` elements or longer than
// `kMaxDocument` bytes is refused as a parse error.
//
// Errors: `parse` answers false for a document that is not well-formed, even
// when callbacks already ran for its beginning (so a delegate must not trust
// what it collected unless `parse` answers true); `parserError` says why and
// where (line and column).
//
// Threads: one parser belongs to the thread that calls `parse`; every callback
// arrives on that thread, from inside `parse`. Different parsers may run on
// different threads at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class XmlParser;

// The attributes of one element, in document order (qualified names).
struct XmlAttributes {
  std::vector<std::pair<std::string, std::string>> items;

  // The value of the attribute with exactly this name, or none.
  std::optional<std::string> value(std::string_view name) const;
};

// Every callback is optional.
class XmlParserDelegate {
 public:
  virtual ~XmlParserDelegate() = default;
  virtual void parserDidStartDocument(XmlParser& parser) { (void)parser; }
  virtual void parserDidStartElement(XmlParser& parser, const std::string& elementName,
                                     const XmlAttributes& attributes) {
    (void)parser, (void)elementName, (void)attributes;
  }
  virtual void parserFoundCharacters(XmlParser& parser, const std::string& text) { (void)parser, (void)text; }
  virtual void parserDidEndElement(XmlParser& parser, const std::string& elementName) {
    (void)parser, (void)elementName;
  }
  // Only after a document that parsed without error.
  virtual void parserDidEndDocument(XmlParser& parser) { (void)parser; }
};

class XmlParser {
 public:
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kMaxDocument = 1u << 20;  // a reply head or document: 1 MiB

  explicit XmlParser(std::vector<uint8_t> data);
  explicit XmlParser(std::string_view text);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Not owned; must outlive `parse`.
  void setDelegate(XmlParserDelegate* delegate) { _delegate = delegate; }
  XmlParserDelegate* delegate() const { return _delegate; }

  // Parses the whole document, calling the delegate; true when it is well-formed.
  // A parser parses once: a second call answers the first call's result.
  bool parse();
  // Why the parse failed; empty after a successful parse.
  const std::string& parserError() const { return _error; }

 private:
  std::vector<uint8_t> _data;
  XmlParserDelegate* _delegate = nullptr;
  std::optional<bool> _result;
  std::string _error;
};

}  // namespace platform
