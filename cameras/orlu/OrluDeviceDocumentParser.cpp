/*
 * Turns the recorder's device-group XML into a map of channel entries. `parse` fetches the
 * document and hands the bytes to `parseData`, which resets the state and runs the base class's
 * XML pass. The three delegate callbacks share two flags that mark when the parser is inside the
 * "Items" of group "0", and only text seen there fills AllDevices.
 */
#include "cameras/orlu/OrluDeviceDocumentParser.h"

#include <algorithm>

#include "cameras/orlu/OrluPermissionDocumentParser.h"
#include "platform/NumberText.h"

namespace cameras {

std::optional<OrluDeviceDocumentParser::DeviceMap> OrluDeviceDocumentParser::parse(const std::string& url) {
  auto document = fetchDocument(url);
  if (!document) return std::nullopt;
  return parseData(std::move(*document));
}

std::optional<OrluDeviceDocumentParser::DeviceMap> OrluDeviceDocumentParser::parseData(
    std::vector<uint8_t> document) {
  // Resetting here keeps the previous call's channels and flags out of this pass.
  AllDevices.clear();
  isAllDevicesGroup = false;
  isGroupItemElement = false;
  const bool ok = parseDocument(std::move(document));
  DeviceMap output;
  // The swap leaves AllDevices empty whatever the outcome, so a failed pass returns none and holds
  // nothing over.
  output.swap(AllDevices);
  if (!ok) return std::nullopt;
  return output;
}

void OrluDeviceDocumentParser::parserDidStartElement(platform::XmlParser&, const std::string& elementName,
                                                     const platform::XmlAttributes& attributes) {
  if (elementName == "Group") {
    isAllDevicesGroup = attributes.value("id") == std::optional<std::string>("0");
  } else if (elementName == "Items" && isAllDevicesGroup) {
    isGroupItemElement = true;
  }
}

void OrluDeviceDocumentParser::parserDidEndElement(platform::XmlParser&, const std::string& elementName) {
  if (elementName == "Group") {
    isAllDevicesGroup = false;
    isGroupItemElement = false;
  } else if (elementName == "Items") {
    isGroupItemElement = false;
  }
}

void OrluDeviceDocumentParser::parserFoundCharacters(platform::XmlParser&, const std::string& text) {
  if (!isGroupItemElement) return;
  auto tokens = splitAtComma(text);
  // Truncation comes before sorting, so the first 1024 tokens in text order are kept, not the 1024
  // smallest.
  if (tokens.size() > kMaxChannels) tokens.resize(kMaxChannels);
  std::vector<std::pair<int64_t, std::string>> keyed;
  keyed.reserve(tokens.size());
  for (auto& token : tokens) keyed.emplace_back(platform::integerValue(token), std::move(token));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  DeviceMap devices;
  // Example: the text "3,1,2" sorts to 1, 2, 3 and gives 0 → "1"/"Channel 1", 1 → "2"/"Channel 2",
  // 2 → "3"/"Channel 3".
  for (size_t i = 0; i < keyed.size(); ++i)
    devices[static_cast<int64_t>(i)] =
        std::make_shared<OrluDeviceInfo>(keyed[i].second, "Channel " + keyed[i].second);
  AllDevices = std::move(devices);
}

}  // namespace cameras
