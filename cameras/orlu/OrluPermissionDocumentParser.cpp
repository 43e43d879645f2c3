/*
 * Turns a fetched permission document into a user map. `parse` fetches the document. `parseData`
 * resets the per-document state and drives the XML parser, whose element callbacks fill
 * `CurrentOutput` while tracking the current user and the current channel, and whose text
 * callbacks set that channel's permissions. User names are deciphered with the key that
 * `userNameKey` reads at the start of each document. After parsing, the current user and channel
 * are dropped and the map is moved out, so the parser keeps nothing between documents.
 */
#include "cameras/orlu/OrluPermissionDocumentParser.h"

#include "core/Base64.h"
#include "platform/DesCipher.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8.h"

namespace cameras {

// Cuts at each comma with no trimming, so "a,b," gives "a", "b" and a last empty token; a text
// without a comma gives one token, the whole text.
std::vector<std::string> splitAtComma(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string OrluPermissionDocumentParser::userNameKey() {
  auto stored = platform::UserDefaults::standardUserDefaults().stringForKey(kKeyDefaultName);
  // A stored text of any other length is ignored, because the cipher needs a key of exactly
  // `kKeyLength` bytes.
  if (stored && stored->size() == platform::DesCipher::kKeyLength) return *stored;
  return kDefaultKey;
}

core::OptString OrluPermissionDocumentParser::Decypte(const std::string& cipherText, const std::string& key) {
  auto decoded = core::Base64::decode(cipherText);
  if (!decoded) return std::nullopt;
  const size_t n = decoded->size();
  // n rounded up to whole blocks, one whole block more when already whole.
  std::vector<uint8_t> buffer((n + 8) / 8 * 8, 0);
  // Deciphering runs only for a key of the cipher's length and a nonzero whole number of blocks;
  // e.g. 16 decoded bytes fill the first 16 bytes of a 24-byte buffer and leave 8 zero bytes after
  // the text.
  if (key.size() == platform::DesCipher::kKeyLength && n % 8 == 0 && n > 0) {
    auto plain = platform::DesCipher::decryptEcb(
        std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), *decoded);
    if (plain) std::copy(plain->begin(), plain->end(), buffer.begin());
  }
  // Cipher text that is not whole blocks is not deciphered: the buffer stays zero.
  std::string text(buffer.begin(), buffer.end());
  if (!platform::isValidUtf8(text)) return std::nullopt;
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == '\r') ++begin;
  while (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

std::optional<OrluPermissionDocumentParser::UserMap> OrluPermissionDocumentParser::parse(
    const std::string& url) {
  auto document = fetchDocument(url);
  if (!document) return std::nullopt;
  return parseData(std::move(*document));
}

std::optional<OrluPermissionDocumentParser::UserMap> OrluPermissionDocumentParser::parseData(
    std::vector<uint8_t> document) {
  // The key is read again for every document, so a changed user default takes effect on the next
  // parse.
  _key = userNameKey();
  CurrentUserInfo.reset();
  CurrentDeviceInfo.reset();
  CurrentOutput.clear();
  const bool ok = parseDocument(std::move(document));
  CurrentUserInfo.reset();
  CurrentDeviceInfo.reset();
  UserMap output;
  output.swap(CurrentOutput);
  if (!ok) return std::nullopt;
  return output;
}

void OrluPermissionDocumentParser::parserDidStartDocument(platform::XmlParser&) {
  CurrentOutput.clear();
}

void OrluPermissionDocumentParser::parserDidStartElement(platform::XmlParser&, const std::string& elementName,
                                                         const platform::XmlAttributes& attributes) {
  if (elementName == "User") {
    auto id = attributes.value("id");
    auto cipherName = attributes.value("name");
    if (!id || !cipherName) return;
    auto name = Decypte(*cipherName, _key);
    if (!name) return;
    // Once `kMaxUsers` names are stored, a new name is skipped, but a name already present may
    // still be replaced.
    if (CurrentOutput.size() >= kMaxUsers && !CurrentOutput.count(*name)) return;
    auto user = std::make_shared<OrluUserInfo>(*id, *name);
    CurrentOutput[*name] = user;
    CurrentUserInfo = user;
  } else if (elementName == "Permission") {
    auto id = attributes.value("id");
    auto name = attributes.value("name");
    if (!id || !name) return;
    auto device = std::make_shared<OrluDeviceInfo>(*id, *name);
    if (CurrentUserInfo && (CurrentUserInfo->RelatedDevices().size() < kMaxDevicesPerUser ||
                            CurrentUserInfo->RelatedDevices().count(*id)))
      CurrentUserInfo->addDevice(device);
    CurrentDeviceInfo = device;
  }
}

void OrluPermissionDocumentParser::parserFoundCharacters(platform::XmlParser&, const std::string& text) {
  if (CurrentDeviceInfo) CurrentDeviceInfo->setPermissions(splitAtComma(text));
}

}  // namespace cameras
