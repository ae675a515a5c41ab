// arbo-lines: writes the text lines of an area file from the doubles rasters_to_area.py
// hands it, exactly as Python's repr() writes each number, at C++ speed.
//
//   arbo-lines COLUMNS OUTFILE    reads doubles (native byte order, COLUMNS per line) from
//                                 stdin until its end; writes one tab-separated line each
//
// Status 0 when every line is written, 1 (with one line on stderr) otherwise.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Python's repr of a double: the shortest digits that read back as the same double (the
// same digits std::to_chars gives: shortest, then closest), laid out as CPython's
// float_repr does: fixed notation for decimal exponents -4 <= e < 16 with at least one
// digit after the point, else d.ddde+XX with at least two exponent digits.
char* put_repr(char* out, double value) {
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    if (value < 0) *out++ = '-';
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  char sci[64];
  std::to_chars_result r = std::to_chars(sci, sci + sizeof sci - 1, value, std::chars_format::scientific);
  *r.ptr = 0;
  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  char digits[32] = {0};
  int count = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = std::atoi(p + 1);  // value = d.ddd x 10^exponent
  int point = exponent + 1;         // digits before the decimal point
  if (exponent < -4 || exponent >= 16) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude < 10) *out++ = '0';
    std::to_chars_result e = std::to_chars(out, out + 4, magnitude);
    return e.ptr;
  }
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int k = 0; k < -point; ++k) *out++ = '0';
    std::memcpy(out, digits, count);
    return out + count;
  }
  if (point >= count) {
    std::memcpy(out, digits, count);
    out += count;
    for (int k = count; k < point; ++k) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  std::memcpy(out, digits, point);
  out += point;
  *out++ = '.';
  std::memcpy(out, digits + point, count - point);
  return out + count - point;
}

}  // namespace

int main(int argc, char** argv) {
  long columns = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (columns < 1 || columns > 1000) {
    std::fprintf(stderr, "usage: arbo-lines COLUMNS OUTFILE\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "arbo-lines: cannot open %s for writing\n", argv[2]);
    return 1;
  }
  const size_t rows_at_once = 4096;
  std::vector<double> values(rows_at_once * columns);
  // at most 25 characters a number (sign, 17 digits, point, e-308) and a separator
  std::vector<char> text(rows_at_once * columns * 26 + 16);
  size_t held = 0;  // bytes of a partial read kept for the next one
  char* raw = reinterpret_cast<char*>(values.data());
  const size_t row_bytes = columns * sizeof(double);
  for (;;) {
    size_t got = std::fread(raw + held, 1, values.size() * sizeof(double) - held, stdin);
    held += got;
    size_t rows = held / row_bytes;
    char* end = text.data();
    for (size_t i = 0; i < rows; ++i) {
      for (long c = 0; c < columns; ++c) {
        end = put_repr(end, values[i * columns + c]);
        *end++ = c + 1 < columns ? '\t' : '\n';
      }
    }
    if (end > text.data() && std::fwrite(text.data(), 1, end - text.data(), out) != size_t(end - text.data())) {
      std::fprintf(stderr, "arbo-lines: cannot write %s\n", argv[2]);
      return 1;
    }
    std::memmove(raw, raw + rows * row_bytes, held - rows * row_bytes);
    held -= rows * row_bytes;
    if (got == 0) break;
  }
  if (held != 0) {
    std::fprintf(stderr, "arbo-lines: input ends inside a line\n");
    return 1;
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "arbo-lines: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
