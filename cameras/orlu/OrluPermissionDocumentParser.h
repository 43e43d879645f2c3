#pragma once
// Reads an Orlu recorder's permission document ("/cgi-bin/permission?action=load")
// into a map from deciphered user name to `OrluUserInfo`.
//
// It looks only at two element names and at text, wherever they stand:
// - "User" with "id" and "name": the name is deciphered (`Decypte`); a user
//   lacking "id" or whose name cannot be deciphered is skipped; otherwise it is
//   stored under its deciphered name (a later one with the same name replaces
//   the earlier) and becomes the current user;
// - "Permission" with "id" and "name": a channel added to the current user (none
//   when no user was read yet); it becomes the current channel;
// - each token of text replaces the current channel's permissions with the text
//   split at ",".
//
// User names are Base64 text of DES (ECB, no padding) cipher text. The key is
// the user default "OrluUserNameKey" (an 8-character text; "&!Qm7@~+" unless
// set). Deciphering fills a zeroed buffer of (n + 8) rounded down to whole
// blocks, so the name keeps the zero characters that follow its text.
//
// Bounds: at most `kMaxUsers` users and `kMaxDevicesPerUser` channels per user
// are kept; the document is bounded by the URL loader (16 MiB).
//
// Threads: see OrluDocumentParser.h.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cameras/orlu/OrluDocumentParser.h"
#include "cameras/orlu/OrluUserInfo.h"
#include "core/Text.h"

namespace cameras {

class OrluPermissionDocumentParser : public OrluDocumentParser {
 public:
  using UserMap = std::map<std::string, std::shared_ptr<OrluUserInfo>>;

  static constexpr size_t kMaxUsers = 4096;
  static constexpr size_t kMaxDevicesPerUser = 4096;
  static constexpr const char* kDefaultKey = "&!Qm7@~+";
  static constexpr const char* kKeyDefaultName = "OrluUserNameKey";

  // Fetches and reads the document; none when it cannot be fetched or parsed.
  std::optional<UserMap> parse(const std::string& url);
  // Reads a document already fetched.
  std::optional<UserMap> parseData(std::vector<uint8_t> document);

  // Base64-decodes then deciphers; none when the text is not Base64 or the
  // result is not UTF-8. Carriage returns are trimmed at both ends.
  static core::OptString Decypte(const std::string& cipherText, const std::string& key);
  // The key from the user defaults (the built-in one when unset or not 8 bytes).
  static std::string userNameKey();

  // XmlParserDelegate
  void parserDidStartDocument(platform::XmlParser& parser) override;
  void parserDidStartElement(platform::XmlParser& parser, const std::string& elementName,
                             const platform::XmlAttributes& attributes) override;
  void parserFoundCharacters(platform::XmlParser& parser, const std::string& text) override;

 private:
  std::shared_ptr<OrluUserInfo> CurrentUserInfo;
  std::shared_ptr<OrluDeviceInfo> CurrentDeviceInfo;
  UserMap CurrentOutput;
  std::string _key;
};

// Splits at every "," (empty tokens kept, as the platform splits).
std::vector<std::string> splitAtComma(const std::string& text);

}  // namespace cameras
