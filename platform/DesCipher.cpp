/*
 * DES in ECB mode through OpenSSL, using a private library context with the legacy and default
 * providers, made once with the cipher fetched. `run` checks the key and block sizes, then makes a
 * fresh cipher context each call with padding off, so output is exactly as long as input.
 */
#include "platform/DesCipher.h"

#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace platform {
namespace {

struct DesLibrary {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* cipher = nullptr;
  std::string error;
};

// Made once and kept for the life of the process.
const DesLibrary& library() {
  // Built on first call by the lambda and never freed; any failure is kept in `error` and reported
  // on every later call.
  static const DesLibrary* instance = [] {
    auto* lib = new DesLibrary;
    lib->context = OSSL_LIB_CTX_new();
    if (!lib->context) {
      lib->error = "cannot make an OpenSSL library context";
      return lib;
    }
    // The fetch below looks only in this private context, so both providers must load into it.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib->context, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(lib->context, "default");
    if (!legacy || !standard) {
      lib->error = "cannot load the OpenSSL legacy provider";
      return lib;
    }
    lib->cipher = EVP_CIPHER_fetch(lib->context, "DES-ECB", nullptr);
    if (!lib->cipher) lib->error = "OpenSSL offers no DES-ECB";
    return lib;
  }();
  return *instance;
}

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::vector<uint8_t>> run(bool encrypt, std::span<const uint8_t> key,
                                        std::span<const uint8_t> input, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::vector<uint8_t>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (key.size() != DesCipher::kKeyLength) return fail("a DES key is 8 bytes");
  if (input.size() % DesCipher::kBlockLength != 0) return fail("DES input must be whole 8-byte blocks");
  // Empty input gives an empty result without touching OpenSSL.
  if (input.empty()) return std::vector<uint8_t>();
  const DesLibrary& lib = library();
  if (!lib.cipher) return fail(lib.error);
  // Keeps the length within the `int` that `EVP_CipherUpdate` takes.
  if (input.size() > static_cast<size_t>(INT32_MAX - 16)) return fail("DES input too long");

  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return fail("cannot make a cipher context");
  if (EVP_CipherInit_ex2(context.get(), lib.cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1)
    return fail("cannot start DES");
  // Padding off: 16 bytes in give 16 bytes out, and Final adds none.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  // One spare block of room, as the update may write up to the input length plus one block.
  std::vector<uint8_t> output(input.size() + DesCipher::kBlockLength);
  int produced = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &produced, input.data(),
                       static_cast<int>(input.size())) != 1)
    return fail("DES failed");
  int tail = 0;
  if (EVP_CipherFinal_ex(context.get(), output.data() + produced, &tail) != 1) return fail("DES failed");
  // Trimmed to what update and final wrote together.
  output.resize(static_cast<size_t>(produced + tail));
  return output;
}

}  // namespace

std::optional<std::vector<uint8_t>> DesCipher::decryptEcb(std::span<const uint8_t> key,
                                                          std::span<const uint8_t> input,
                                                          std::string* error) {
  return run(false, key, input, error);
}

std::optional<std::vector<uint8_t>> DesCipher::encryptEcb(std::span<const uint8_t> key,
                                                          std::span<const uint8_t> input,
                                                          std::string* error) {
  return run(true, key, input, error);
}

}  // namespace platform
