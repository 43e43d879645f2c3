/*
 * Fetches an XML document over HTTP and runs the platform parser over it with the subclass as
 * delegate. Subclasses call `fetchDocument`, then `parseDocument`, and read what their callbacks
 * gathered once parse returns.
 */
#include "cameras/orlu/OrluDocumentParser.h"

#include "platform/Log.h"
#include "platform/Timing.h"
#include "platform/UrlLoader.h"

namespace cameras {

std::optional<std::vector<uint8_t>> OrluDocumentParser::fetchDocument(const std::string& url) {
  platform::UrlRequest request(url);
  // Ignoring the local cache makes each sync read the recorder's current document.
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("orlu.documentTimeout", platform::Duration(30.0));
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  if (!reply.ok) {
    platform::log("Orlu document failed: " + platform::redactCredentials(url) + ": " + reply.error);
    return std::nullopt;
  }
  if (reply.response.statusCode != 200) {
    platform::log("Orlu document answered " + std::to_string(reply.response.statusCode) + ": " +
                  platform::redactCredentials(url));
    return std::nullopt;
  }
  return std::move(reply.body);
}

bool OrluDocumentParser::parseDocument(std::vector<uint8_t> bytes) {
  platform::XmlParser parser(std::move(bytes));
  parser.setDelegate(this);
  // parse runs synchronously inside this call, so this object outlives every callback; the result
  // is the parser's own success flag.
  return parser.parse();
}

}  // namespace cameras
