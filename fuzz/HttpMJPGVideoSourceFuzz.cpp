// The URL-loading source's road on arbitrary bytes, cut into pieces at places
// the input chooses: the HTTP reply parser and the multipart part reader (as
// the URL connection runs them) hand responses and part bytes to the source,
// which hands each part on with the next part's response. Never a crash or an
// overrun; every segment is a complete earlier part, in order, within the
// picture cap.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/http/HttpMJPGVideoSource.h"
#include "core/Create.h"
#include "platform/HttpReplyParser.h"
#include "platform/MultipartReader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class Segments : public core::StreamSourceDelegate {
 public:
  std::vector<std::vector<uint8_t>> segments;
  void streamSourceDidReceiveAuthenticationChallenge(
      const std::shared_ptr<core::StreamSource>&,
      const platform::AuthenticationChallenge& challenge) override {
    challenge.continueWithoutCredential();
  }
  void streamSourceDidReceiveSegment(const std::shared_ptr<core::StreamSource>&,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override {
    check(response && response->statusCode == 200);
    check(data.size() <= cameras::HttpMJPGVideoSource::kMaxCachedBytes);
    segments.emplace_back(data.begin(), data.end());
  }
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>&,
                                 const core::OptString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 97;
  std::span<const uint8_t> bytes(data + 1, size - 1);

  auto source = core::create<cameras::HttpMJPGVideoSource>();
  auto sink = std::make_shared<Segments>();
  source->setDelegate(sink);

  platform::HttpReplyParser parser;
  std::optional<platform::MultipartReader> multipart;
  int outerStatus = 0;
  std::vector<std::vector<uint8_t>> bodies;  // the non-empty part bodies, in order
  size_t plainBytes = 0;

  auto deliver = [&](const std::vector<uint8_t>& body) {
    if (multipart) {
      multipart->feed(body);
      while (auto part = multipart->takePart()) {
        platform::HttpResponse response;
        response.statusCode = outerStatus;
        response.headers = part->headers;
        source->didReceiveResponse(response);
        if (!part->body.empty()) {
          source->didReceiveData(part->body);
          bodies.push_back(std::move(part->body));
        }
      }
    } else if (!body.empty()) {
      plainBytes += body.size();
      source->didReceiveData(body);
    }
  };

  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    parser.feed(bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
    if (auto head = parser.takeHead()) {
      auto type = head->headerCaseInsensitive("Content-Type");
      auto boundary = type && platform::MultipartReader::isMixedReplace(*type)
                          ? platform::MultipartReader::boundaryParameter(*type)
                          : std::nullopt;
      if (boundary) {
        multipart.emplace(*boundary);
        outerStatus = head->statusCode;
      } else {
        source->didReceiveResponse(*head);
      }
    }
    deliver(parser.takeBody());
    check(source->cachedBytes() <= cameras::HttpMJPGVideoSource::kMaxCachedBytes);
  }

  if (multipart && outerStatus == 200) {
    // Each non-empty part went on with the response of a later part.
    check(sink->segments.size() <= bodies.size());
    for (size_t i = 0; i < sink->segments.size(); ++i) check(sink->segments[i] == bodies[i]);
    check(sink->segments.size() + 1 >= bodies.size());
  } else if (!multipart) {
    check(sink->segments.empty());
    check(source->cachedBytes() == plainBytes);
  }
  return 0;
}
