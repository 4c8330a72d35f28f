// MD5 message digest (RFC 1321), for the frame checksums of `vex framemd5`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
