// A fast 64-bit checksum of a byte stream, for telling whether a file is the
// one a record was made from (not a defence against a deliberate forgery):
// FNV-1a taken over 8-byte little-endian words instead of single bytes, the
// last 0 to 7 bytes one at a time. The value does not depend on how the
// stream is cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct ContentHash {
  static constexpr std::uint64_t prime = 1099511628211ull;
  std::uint64_t hash = 14695981039346656037ull;
  unsigned char tail[8] = {};
  std::size_t tail_size = 0;

  void add(const void* bytes, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (tail_size > 0 && tail_size < 8 && size > 0) {
      tail[tail_size++] = *p++;
      --size;
    }
    if (tail_size > 0) {
      if (tail_size < 8) return;  // the piece ended inside the word
      word(tail);
      tail_size = 0;
    }
    for (; size >= 8; p += 8, size -= 8) word(p);
    std::memcpy(tail, p, size);
    tail_size = size;
  }

  std::uint64_t value() const {
    std::uint64_t h = hash;
    for (std::size_t i = 0; i < tail_size; ++i) h = (h ^ tail[i]) * prime;
    return h;
  }

 private:
  void word(const unsigned char* p) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];  // little-endian on every machine
    hash = (hash ^ w) * prime;
  }
};

// A stream's checksum with its size and line feeds, for a copy that reads
// its source once as for a whole file.
struct ContentSummary {
  ContentHash hash;
  std::uint64_t bytes = 0;
  long long lines = 0;
  void add(const void* data, std::size_t size);
};

// The whole file at `path`, read in large blocks. 0; 1 when it cannot be
// opened, 2 when a read failed (errno set; `summary` holds what was read).
int summarize_content(const std::string& path, ContentSummary& summary);

// A checksum as the records write it: 16 lower-case hexadecimal digits.
std::string hash_hex(std::uint64_t hash);
