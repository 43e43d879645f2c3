#pragma once
// Base of the readers of an Orlu recorder's XML documents: fetches a document
// with a blocking request and feeds it to the platform's XML parser.
//
// Fetch: a plain GET, no credentials, idle time-out "orlu.documentTimeout"
// (30 s); only a complete reply with status 200 counts as a document.
//
// Threads: a parser is used by one thread at a time; `fetchDocument` blocks the
// calling thread (the main thread in the device's load) until the reply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/XmlParser.h"

namespace cameras {

class OrluDocumentParser : public platform::XmlParserDelegate {
 public:
  ~OrluDocumentParser() override = default;

  // The body of the document at `url`, or none (logged) when it cannot be fetched.
  static std::optional<std::vector<uint8_t>> fetchDocument(const std::string& url);

 protected:
  // Runs the XML parser over the bytes with this object as its delegate.
  bool parseDocument(std::vector<uint8_t> bytes);
};

}  // namespace cameras
