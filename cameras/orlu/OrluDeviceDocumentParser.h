#pragma once
// Reads an Orlu recorder's device-group document
// ("/cgi-bin/deviceconfig?action=loadgroup") into a map from position (0, 1, ...)
// to `OrluDeviceInfo`: the channels of the group whose "id" is "0".
//
// Only the text directly inside that group's "Items" counts (text after the
// end of "Items" is not a channel list). The text is split at ","; the tokens
// are sorted by their integer value (leading white space skipped; no digits
// counts as 0; equal values keep their order); token i becomes entry i with the
// token as identifier and "Channel <token>" as name. A later "Items" text
// replaces the map as a whole.
//
// Bounds: at most `kMaxChannels` tokens are taken.
//
// Threads: see OrluDocumentParser.h.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cameras/orlu/OrluDeviceInfo.h"
#include "cameras/orlu/OrluDocumentParser.h"

namespace cameras {

class OrluDeviceDocumentParser : public OrluDocumentParser {
 public:
  using DeviceMap = std::map<int64_t, std::shared_ptr<OrluDeviceInfo>>;

  static constexpr size_t kMaxChannels = 1024;

  std::optional<DeviceMap> parse(const std::string& url);
  std::optional<DeviceMap> parseData(std::vector<uint8_t> document);

  // XmlParserDelegate
  void parserDidStartElement(platform::XmlParser& parser, const std::string& elementName,
                             const platform::XmlAttributes& attributes) override;
  void parserDidEndElement(platform::XmlParser& parser, const std::string& elementName) override;
  void parserFoundCharacters(platform::XmlParser& parser, const std::string& text) override;

 private:
  DeviceMap AllDevices;
  bool isAllDevicesGroup = false;
  bool isGroupItemElement = false;
};

}  // namespace cameras
