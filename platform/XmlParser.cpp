/*
 * Feeds the held bytes through a Qt stream reader and turns its tokens into delegate calls: start
 * and end of the document and of each element, and text gathered across adjacent character and
 * entity tokens, handed over in one piece before the next element, comment, instruction or end.
 * The outcome is cached, so `parse` reads the document only once; on error `_error` holds
 * "line:column: message".
 */
#include "platform/XmlParser.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace platform {

std::optional<std::string> XmlAttributes::value(std::string_view name) const {
  for (const auto& [key, value] : items)
    if (key == name) return value;
  return std::nullopt;
}

XmlParser::XmlParser(std::vector<uint8_t> data) : _data(std::move(data)) {}

XmlParser::XmlParser(std::string_view text) : _data(text.begin(), text.end()) {}

namespace {

std::string toUtf8(QStringView text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

bool XmlParser::parse() {
  // A second call answers the first result without reading or calling the delegate again.
  if (_result) return *_result;
  // Checked before any callback, so an overlong document produces no delegate calls at all.
  if (_data.size() > kMaxDocument) {
    _error = "document too long";
    _result = false;
    return false;
  }
  // Wraps `_data` without copying; `_data` must stay unchanged while the reader runs.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(_data.data()),
                                                   static_cast<qsizetype>(_data.size()));
  QXmlStreamReader reader(bytes);
  reader.setNamespaceProcessing(false);
  // QXmlStreamReader never loads external entities (no resolver is set), and it
  // bounds the expansion of internal ones.

  std::string text;
  bool haveText = false;
  size_t depth = 0;
  auto flushText = [&] {
    if (!haveText) return;
    haveText = false;
    // Swapping leaves `text` empty for the next run while the delegate gets the whole piece.
    std::string piece;
    piece.swap(text);
    if (_delegate) _delegate->parserFoundCharacters(*this, piece);
  };

  bool failed = false;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    switch (token) {
      case QXmlStreamReader::StartDocument:
        if (_delegate) _delegate->parserDidStartDocument(*this);
        break;
      case QXmlStreamReader::StartElement: {
        flushText();
        // The element past the limit is not reported; the raised error ends the loop below.
        if (++depth > kMaxDepth) {
          reader.raiseError(QStringLiteral("elements nested too deeply"));
          break;
        }
        XmlAttributes attributes;
        for (const auto& attribute : reader.attributes())
          attributes.items.emplace_back(toUtf8(attribute.qualifiedName()), toUtf8(attribute.value()));
        const std::string name = toUtf8(reader.qualifiedName());
        if (_delegate) _delegate->parserDidStartElement(*this, name, attributes);
        break;
      }
      case QXmlStreamReader::EndElement: {
        flushText();
        // Guarded so the count cannot wrap below zero.
        if (depth > 0) --depth;
        const std::string name = toUtf8(reader.qualifiedName());
        if (_delegate) _delegate->parserDidEndElement(*this, name);
        break;
      }
      case QXmlStreamReader::Characters:
        text += toUtf8(reader.text());
        haveText = true;
        break;
      case QXmlStreamReader::EntityReference:
        // An entity the reader could not expand itself: its text, if any.
        text += toUtf8(reader.text());
        haveText = true;
        break;
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
      case QXmlStreamReader::EndDocument:
        flushText();
        break;
      default:
        break;
    }
    if (reader.hasError()) break;
  }
  if (reader.hasError()) {
    // What was read before the error is still reported, as it would have been
    // had the document gone on.
    flushText();
    failed = true;
    // Reads like "3:14: message", built from the reader's line and column.
    _error = std::to_string(reader.lineNumber()) + ":" + std::to_string(reader.columnNumber()) + ": " +
             reader.errorString().toStdString();
  } else {
    flushText();
    // Only a document read to its end without error reports its end.
    if (_delegate) _delegate->parserDidEndDocument(*this);
  }
  _result = !failed;
  return !failed;
}

}  // namespace platform
