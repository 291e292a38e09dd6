#pragma once
// Kerrow: ECDSA key files, key generation, the process-wide signing key,
// raw signature verification, compressed secp256k1 keys and the public key
// as C source.
//
// Other modules sign with the loaded key like this:
//   auto key = kerrow::ECCInit(args, "appkey");          // load and self-test
//   support::Bytes sig = key->sign_digest(digest).raw(key->curve().num_bytes);
// or, for the key installed last by any line, kerrow::loaded_signing_key().
// Every function here is safe to call from several threads at once; key
// generation and loading run one at a time.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "keys/ecc.h"
#include "keys/keyfile.h"

namespace kerrow {

// The self-test of a loaded key failed.
struct FLASH_API TestFailure : support::RuntimeError {
  using support::RuntimeError::RuntimeError;
  ~TestFailure() override;
};

// ---- process-wide key state

struct KeyState {
  BigNum secret;                             // scalar drawn by the last generation or load
  std::optional<BigNum> n;                   // order of the curve last used
  bool randrange = false;                    // a draw function has been installed
  std::shared_ptr<const PublicKey> pubkey;   // null until the first generation or load
  std::shared_ptr<const PrivateKey> privkey;
};

// A consistent copy of the state.
FLASH_API KeyState key_state();
// The signing key installed last, or null.
FLASH_API std::shared_ptr<const PrivateKey> loaded_signing_key();
// Signs a little-endian digest with the key installed last (fresh nonce in
// [1, n-1] of that key's curve); RuntimeError when no key is installed.
FLASH_API Signature sign_with_loaded_key(std::span<const uint8_t> digest_le);

// A key that signs or goes into a header must have the configured curve's
// width: ValueError when `got` is not `want`.
FLASH_API void CheckKeyWidth(const Curve& curve, size_t got, size_t want);

// ---- byte helpers

FLASH_API BigNum getint(std::span<const uint8_t> data);
FLASH_API std::string bytes_to_hexstring(std::span<const uint8_t> s);

// The shared secp256k1 key-file object (PEM pair files).
FLASH_API KeyFileClass& tKeyFileCls();

// ---- generation and read-back

FLASH_API void GenKeyUnion(const std::string& keyfile);
// The two below: true when the key was generated, false when a key file
// stood at a name (refused and logged; the host's answer is None either way).
FLASH_API bool GenKeyUnionGeneral(const args::Configuration& args, const std::string& keyfile);
FLASH_API void GenKeyPair(const std::string& privkeyfile, const std::string& pubkeyfile);
FLASH_API bool GenKeyPairGeneral(const args::Configuration& args, const std::string& privkeyfile,
                                 const std::string& pubkeyfile);
// x then y little-endian, or nullopt when the key file is missing.
FLASH_API std::optional<Bytes> GetPubkey(const args::Configuration& args, const std::string& keyfile);
FLASH_API std::optional<Bytes> GetPubkeyGeneral(const args::Configuration& args, const std::string& keyfile);

// ---- public key as C source; 0 or tessary::FileNotExistErr

FLASH_API int64_t GenKeyCSrcFile(const args::Args& args);

// ---- compressed secp256k1 public keys

FLASH_API Bytes compress_pubk_ecdsa256k1(std::span<const uint8_t> public_key);
// ValueError for a length other than 33 or an x without a curve point.
FLASH_API Bytes decompress_pubk_ecdsa256k1(std::span<const uint8_t> compressed_pubkey);

// ---- signing-key loading; each returns the key it installed

FLASH_API std::shared_ptr<const PrivateKey> ECCInitUnion(const std::string& keyfile);
FLASH_API std::shared_ptr<const PrivateKey> ECCInitPair(const std::string& privkeyfile,
                                                        const std::string& pubkeyfile);
FLASH_API std::shared_ptr<const PrivateKey> ECCInitUnionGeneral(const args::Configuration& args,
                                                                const std::string& keyfile);
FLASH_API std::shared_ptr<const PrivateKey> ECCInitPairGeneral(const args::Configuration& args,
                                                               const std::string& privkeyfile,
                                                               const std::string& pubkeyfile);
// keytype "appkey" or "blkey". With `files_required`, a missing key file is
// an OSError instead of a fresh random key.
FLASH_API std::shared_ptr<const PrivateKey> ECCInit(const args::Configuration& args, const std::string& keytype,
                                                    bool files_required = false);
// The files ECCInit reads the signing key `keytype` from.
FLASH_API std::vector<std::string> SigningKeyFiles(const args::Configuration& args, const std::string& keytype);

// Why the signing key `keytype` ("appkey" or "blkey") cannot come from its
// configured files as ECCInit reads them (contents no key of the configured
// curve, a private and public key that are no pair), as a text naming the
// files; nothing when it can. Reads only: nothing is installed.
FLASH_API std::optional<std::string> SigningKeyContentFault(const args::Configuration& args, const std::string& keytype);
// The same for the public key file that GetPubkeyGeneral reads into a header.
FLASH_API std::optional<std::string> PubKeyContentFault(const args::Configuration& args, const std::string& keyfile);

// ---- verification of raw little-endian signatures

FLASH_API std::optional<Signature> bytes_to_signature_raw(const std::string& curve_type,
                                                          std::span<const uint8_t> signature_bytes);
// 0 when the signature holds, tessary::ParameterError otherwise.
FLASH_API int64_t ECCRawVerifySign(const std::string& curve_type, std::span<const uint8_t> pubkey_bytes,
                                   std::span<const uint8_t> hash_bytes, std::span<const uint8_t> sign_bytes);

}  // namespace kerrow
