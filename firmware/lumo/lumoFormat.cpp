// printf-style formatting for the firmware (see lumoFormat.h).
#include "lumo/lumoFormat.h"

#include <stdint.h>

namespace {

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  char length = 0;  // 'H' hh, 'h', 'l', 'L' ll, 'z', 'j', 't', 'D' long double
  char conv = 0;
};

struct Out {
  lumoFormatSink sink;
  void* context;
  int count;
  void Put(char c) {
    sink(context, c);
    ++count;
  }
  void Repeat(char c, int n) {
    while (n-- > 0) Put(c);
  }
};

// Emits prefix (sign or "0x"), zero padding and digits with the field width.
void EmitNumber(Out& out, Directive const& s, char const* prefix, int prefixLen, char const* digits, int digitLen,
                int minDigits) {
  int zeros = minDigits > digitLen ? minDigits - digitLen : 0;
  int body = prefixLen + zeros + digitLen;
  int pad = s.width > body ? s.width - body : 0;
  if (!s.left && !(s.zero && s.precision < 0)) out.Repeat(' ', pad);
  for (int i = 0; i < prefixLen; ++i) out.Put(prefix[i]);
  if (!s.left && s.zero && s.precision < 0) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  for (int i = 0; i < digitLen; ++i) out.Put(digits[i]);
  if (s.left) out.Repeat(' ', pad);
}

int ToDigits(uint64_t v, unsigned base, bool upper, char* buf /* 24+ */) {
  char tmp[24];
  int n = 0;
  char const* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

void FormatInteger(Out& out, Directive const& s, uint64_t magnitude, bool negative) {
  char digits[24];
  unsigned base = 10;
  bool upper = false;
  if (s.conv == 'x' || s.conv == 'p') base = 16;
  if (s.conv == 'X') base = 16, upper = true;
  if (s.conv == 'o') base = 8;
  int n = 0;
  if (!(magnitude == 0 && s.precision == 0)) n = ToDigits(magnitude, base, upper, digits);
  char prefix[2];
  int prefixLen = 0;
  bool isSigned = s.conv == 'd' || s.conv == 'i';
  if (isSigned) {
    if (negative)
      prefix[prefixLen++] = '-';
    else if (s.plus)
      prefix[prefixLen++] = '+';
    else if (s.space)
      prefix[prefixLen++] = ' ';
  }
  int minDigits = s.precision < 0 ? 1 : s.precision;
  if (magnitude == 0 && s.precision == 0) minDigits = 0;
  if ((s.alt && base == 16 && magnitude != 0) || s.conv == 'p') {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = upper ? 'X' : 'x';
  }
  if (s.alt && base == 8 && minDigits <= n && (n == 0 || digits[0] != '0')) minDigits = n + 1;
  EmitNumber(out, s, prefix, prefixLen, digits, n, minDigits);
}

void FormatString(Out& out, Directive const& s, char const* str) {
  if (str == nullptr) str = "(null)";
  int len = 0;
  while (str[len] != '\0' && (s.precision < 0 || len < s.precision)) ++len;
  int pad = s.width > len ? s.width - len : 0;
  if (!s.left) out.Repeat(' ', pad);
  for (int i = 0; i < len; ++i) out.Put(str[i]);
  if (s.left) out.Repeat(' ', pad);
}

// Decimal digits of a non-negative double with 'prec' fraction digits,
// rounded half away from zero; at most 20 integer digits are exact.
int FixedDigits(double v, int prec, char* buf, int cap) {
  double scale = 1.0;
  for (int i = 0; i < prec; ++i) scale *= 10.0;
  int n = 0;
  // Integer part by repeated division when it does not fit 64 bits.
  double ip = 0.0;
  double r = v;
  if (r < 1.8e19) {
    uint64_t whole = (uint64_t)r;
    double frac = r - (double)whole;
    // Round to nearest, ties to even, as the C library does.
    double x = frac * scale;
    uint64_t f = (uint64_t)x;
    double rem = x - (double)f;
    // The product's own rounding error decides a seeming tie.
    double err = __builtin_fma(frac, scale, -x);
    uint64_t last = prec == 0 ? whole : f;
    if (rem > 0.5 || (rem == 0.5 && (err > 0.0 || (err == 0.0 && (last & 1) != 0)))) {
      if (prec == 0)
        ++whole;
      else
        ++f;
    }
    if (prec > 0 && (double)f >= scale) {  // rounding carried into the integer part
      f -= (uint64_t)scale;
      ++whole;
    }
    char tmp[24];
    int k = ToDigits(whole, 10, false, tmp);
    for (int i = 0; i < k && n < cap; ++i) buf[n++] = tmp[i];
    if (prec > 0) {
      if (n < cap) buf[n++] = '.';
      char fd[24];
      int fk = ToDigits(f, 10, false, fd);
      for (int i = fk; i < prec && n < cap; ++i) buf[n++] = '0';
      for (int i = 0; i < fk && n < cap; ++i) buf[n++] = fd[i];
    }
    (void)ip;
    return n;
  }
  // Very large: exponent digits by scaling down.
  int exp10 = 0;
  while (r >= 10.0) {
    r /= 10.0;
    ++exp10;
  }
  for (int i = 0; i <= exp10 && n < cap; ++i) {
    int d = (int)r;
    buf[n++] = (char)('0' + d);
    r = (r - d) * 10.0;
  }
  if (prec > 0) {
    if (n < cap) buf[n++] = '.';
    for (int i = 0; i < prec && n < cap; ++i) buf[n++] = '0';
  }
  return n;
}

void FormatFloat(Out& out, Directive s, double v) {
  char body[400];
  int n = 0;
  bool negative = v < 0.0 || (v == 0.0 && 1.0 / v < 0.0);
  if (negative) v = -v;
  bool upper = s.conv == 'F' || s.conv == 'E' || s.conv == 'G';
  char prefix[1];
  int prefixLen = 0;
  if (negative)
    prefix[prefixLen++] = '-';
  else if (s.plus)
    prefix[prefixLen++] = '+';
  else if (s.space)
    prefix[prefixLen++] = ' ';
  if (v != v || v > 1.7976931348623157e308) {
    char const* t = v != v ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    for (int i = 0; i < 3; ++i) body[n++] = t[i];
    s.zero = false;
    EmitNumber(out, s, prefix, prefixLen, body, n, 0);
    return;
  }
  int prec = s.precision < 0 ? 6 : s.precision;
  if (prec > 60) prec = 60;
  char conv = s.conv;
  bool stripZeros = false;
  int exp10 = 0;
  double m = v;
  if (m != 0.0) {
    while (m >= 10.0) m /= 10.0, ++exp10;
    while (m < 1.0) m *= 10.0, --exp10;
  }
  if (conv == 'g' || conv == 'G') {
    int p = prec == 0 ? 1 : prec;
    // Exponent after rounding to p significant digits.
    double rounded = m;
    double half = 0.5;
    for (int i = 1; i < p; ++i) half /= 10.0;
    rounded += half;
    int x = exp10;
    if (rounded >= 10.0) ++x;
    if (x < -4 || x >= p) {
      conv = upper ? 'E' : 'e';
      prec = p - 1;
    } else {
      conv = 'f';
      prec = p - 1 - x;
    }
    stripZeros = !s.alt;
  }
  if (conv == 'f' || conv == 'F') {
    n = FixedDigits(v, prec, body, (int)sizeof(body));
  } else {
    // d.ddd e±XX
    double scale = 1.0;
    for (int i = 0; i < prec; ++i) scale *= 10.0;
    double half = 0.5 / scale;
    if (v != 0.0 && m + half >= 10.0) {
      m /= 10.0;
      ++exp10;
    }
    n = FixedDigits(m, prec, body, (int)sizeof(body) - 8);
  }
  if (stripZeros) {
    int dot = -1;
    for (int i = 0; i < n; ++i)
      if (body[i] == '.') dot = i;
    if (dot >= 0) {
      while (n > dot + 1 && body[n - 1] == '0') --n;
      if (n == dot + 1) --n;
    }
  } else if (s.alt && prec == 0) {
    body[n++] = '.';
  }
  if (conv == 'e' || conv == 'E') {
    body[n++] = conv;
    int e = exp10;
    body[n++] = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    char ed[8];
    int k = ToDigits((uint64_t)e, 10, false, ed);
    if (k < 2) body[n++] = '0';
    for (int i = 0; i < k; ++i) body[n++] = ed[i];
  }
  Directive t = s;
  t.precision = -1;  // zero padding applies to floats regardless of precision
  EmitNumber(out, t, prefix, prefixLen, body, n, 0);
}

}  // namespace

extern "C" int lumo_vformat(lumoFormatSink sink, void* context, char const* format, va_list args) {
  Out out{sink, context, 0};
  if (format == nullptr) return 0;
  va_list ap;
  va_copy(ap, args);
  for (char const* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    char const* start = p;
    ++p;
    Directive s;
    for (;; ++p) {
      if (*p == '-')
        s.left = true;
      else if (*p == '+')
        s.plus = true;
      else if (*p == ' ')
        s.space = true;
      else if (*p == '#')
        s.alt = true;
      else if (*p == '0')
        s.zero = true;
      else
        break;
    }
    if (*p == '*') {
      s.width = va_arg(ap, int);
      if (s.width < 0) s.left = true, s.width = -s.width;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      s.precision = 0;
      if (*p == '*') {
        s.precision = va_arg(ap, int);
        if (s.precision < 0) s.precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
      }
    }
    switch (*p) {
      case 'h':
        s.length = 'h';
        if (p[1] == 'h') s.length = 'H', ++p;
        ++p;
        break;
      case 'l':
        s.length = 'l';
        if (p[1] == 'l') s.length = 'L', ++p;
        ++p;
        break;
      case 'z':
      case 'j':
      case 't': s.length = *p++; break;
      case 'L':
        s.length = 'D';
        ++p;
        break;
      default: break;
    }
    s.conv = *p;
    switch (s.conv) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (s.length) {
          case 'H': v = (signed char)va_arg(ap, int); break;
          case 'h': v = (short)va_arg(ap, int); break;
          case 'l': v = va_arg(ap, long); break;
          case 'L': v = va_arg(ap, long long); break;
          case 'z': v = (int64_t)va_arg(ap, long); break;  // ssize_t-sized
          case 'j': v = va_arg(ap, intmax_t); break;
          case 't': v = va_arg(ap, ptrdiff_t); break;
          default: v = va_arg(ap, int); break;
        }
        uint64_t mag = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        FormatInteger(out, s, mag, v < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        switch (s.length) {
          case 'H': v = (unsigned char)va_arg(ap, unsigned); break;
          case 'h': v = (unsigned short)va_arg(ap, unsigned); break;
          case 'l': v = va_arg(ap, unsigned long); break;
          case 'L': v = va_arg(ap, unsigned long long); break;
          case 'z': v = va_arg(ap, size_t); break;
          case 'j': v = va_arg(ap, uintmax_t); break;
          case 't': v = (uint64_t)va_arg(ap, ptrdiff_t); break;
          default: v = va_arg(ap, unsigned); break;
        }
        FormatInteger(out, s, v, false);
        break;
      }
      case 'p': {
        void* v = va_arg(ap, void*);
        if (v == nullptr) {
          Directive t = s;
          t.precision = -1;
          FormatString(out, t, "(nil)");
        } else {
          FormatInteger(out, s, (uint64_t)(uintptr_t)v, false);
        }
        break;
      }
      case 'c': {
        char c = (char)va_arg(ap, int);
        int pad = s.width > 1 ? s.width - 1 : 0;
        if (!s.left) out.Repeat(' ', pad);
        out.Put(c);
        if (s.left) out.Repeat(' ', pad);
        break;
      }
      case 's': FormatString(out, s, va_arg(ap, char const*)); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v = s.length == 'D' ? (double)va_arg(ap, long double) : va_arg(ap, double);
        FormatFloat(out, s, v);
        break;
      }
      case '%': out.Put('%'); break;
      case '\0':
        // A lone '%' at the end: print it as it stands.
        for (char const* q = start; q < p; ++q) out.Put(*q);
        --p;
        break;
      default:
        // Unknown conversion: print the directive unchanged.
        for (char const* q = start; q <= p; ++q) out.Put(*q);
        break;
    }
  }
  va_end(ap);
  return out.count;
}

namespace {
struct BufferSink {
  char* buffer;
  size_t size;
  size_t used;
};
void BufferPut(void* context, char c) {
  BufferSink* b = static_cast<BufferSink*>(context);
  if (b->size != 0 && b->used + 1 < b->size) b->buffer[b->used] = c;
  ++b->used;
}
}  // namespace

extern "C" int lumo_vsnprintf(char* buffer, size_t size, char const* format, va_list args) {
  BufferSink b{buffer, buffer == nullptr ? 0 : size, 0};
  int n = lumo_vformat(BufferPut, &b, format, args);
  if (b.size != 0) b.buffer[b.used < b.size ? b.used : b.size - 1] = '\0';
  return n;
}

extern "C" int lumo_snprintf(char* buffer, size_t size, char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = lumo_vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}
