// MD5 message digest (RFC 1321), for the frame checksums of `vex framemd5`.
//
// Md5HexOf is what the commands use: libcrypto's assembly digest where the
// build has it (several times the speed of the portable code, which otherwise
// dominates `vex framemd5`), else the portable Md5 below, which the WebAssembly
// build uses and which the tests hold the fast one against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hex MD5 of `bytes` bytes at `data`.
std::string Md5HexOf(const void* data, size_t bytes);

// The portable digest, fed in pieces.
class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t bytes);
  // Finishes the digest; the object must not be updated afterwards.
  void Final(uint8_t digest[16]);
  // Lower-case hex of the finished digest.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes so far
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};
