// A fast 64-bit checksum of bytes (FNV-1a), for telling whether a file is the
// one a record was made from; not a defence against a deliberate forgery.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t content_hash_start = 14695981039346656037ull;

inline std::uint64_t content_hash(std::uint64_t hash, const void* bytes, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 1099511628211ull;
  }
  return hash;
}
