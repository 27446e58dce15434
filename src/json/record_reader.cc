#include "json/record_reader.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex.h"
#include "json/display_text.h"

namespace orvik::json {

std::string ReadError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Containers nested this deep are refused, so hostile input cannot exhaust the
// stack of the recursive parser underneath.
constexpr std::size_t kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// RapidJSON input stream over the caller's text. Strings are decoded as if in
// place (so the parser never needs its internal stack), but into a scratch
// area that mirrors the text's offsets, made on the first string: the text
// itself is neither copied nor changed. Past the end it reads '\0', which the
// parser takes as the end of input; an embedded '\0' is told apart by its
// offset. Tell() is the read offset, which is also the offset in the caller's
// text.
class ByteStream {
 public:
  using Ch = char;
  explicit ByteStream(std::string_view text) : text_(text) {}
  Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  Ch Take() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  std::size_t Tell() const { return pos_; }
  // Moves the read position forward to `pos` (text the caller has read itself).
  void SkipTo(std::size_t pos) { pos_ = pos; }
  Ch* PutBegin() {
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<Ch[]>(text_.size() + 1);
    dst_ = pos_;
    return scratch_.get() + dst_;
  }
  void Put(Ch c) {
    // The parser may put what it "took" past the end (reads there give
    // '\0' without moving); that input is refused anyway.
    if (dst_ < text_.size()) scratch_[dst_++] = c;
  }
  void Flush() {}
  std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(scratch_.get() + dst_ - begin); }

 private:
  std::string_view text_;
  std::unique_ptr<Ch[]> scratch_;
  std::size_t pos_ = 0;
  std::size_t dst_ = 0;
};

// A JSON number as the record rules see it.
struct Number {
  enum Kind { kUnsigned, kSigned, kFloat } kind = kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  bool out_of_range = false;

  std::string describe() const {
    switch (kind) {
      case kUnsigned: return "integer `" + std::to_string(u) + "`";
      case kSigned: return "integer `" + std::to_string(i) + "`";
      case kFloat: break;
    }
    return "floating point `" + float64_display_text(f) + "`";
  }
};

// Classifies the raw text of a number (already checked against the JSON
// grammar). Integers that fit an unsigned 64-bit stay integers, negative ones
// that fit a signed 64-bit too; -0, fractions, exponents and everything out of
// those ranges become floating point.
Number classify_number(std::string_view text) {
  Number n;
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) {
        n.kind = Number::kUnsigned;
        n.u = u;
        return n;
      }
      const auto neg = static_cast<std::int64_t>(std::uint64_t{0} - u);
      if (neg < 0) {
        n.kind = Number::kSigned;
        n.i = neg;
      } else {
        n.kind = Number::kFloat;
        n.f = -static_cast<double>(u);
      }
      return n;
    }
  }
  n.kind = Number::kFloat;
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the text.
    long exp10 = 0;
    const std::size_t e = digits.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view es = digits.substr(e + 1);
      const bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
      long v = 0;
      for (char c : es) v = v > 100000 ? v : v * 10 + (c - '0');
      exp10 = eneg ? -v : v;
    }
    const std::string_view mant = digits.substr(0, e);
    const std::size_t dot = mant.find('.');
    const std::string_view int_part = mant.substr(0, dot);
    if (int_part != "0") {
      exp10 += static_cast<long>(int_part.size()) - 1;
    } else {
      exp10 -= 1;  // 0.xxx: below one, so an underflow
    }
    if (exp10 > 0) {
      n.out_of_range = true;
    } else {
      n.f = negative ? -0.0 : 0.0;
    }
    return n;
  }
  n.f = d;
  return n;
}

// What a refusal says was found, made only when there is a refusal: a fixed
// text, a string or a number.
struct Found {
  const char* fixed = nullptr;
  const std::string_view* str = nullptr;
  const Number* num = nullptr;

  std::string text() const {
    if (str) return "string " + quoted_for_display(*str);
    if (num) return num->describe();
    return fixed;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes as many leading "d,d,d,d," groups (one-digit elements, each with its
// comma) as there are at `t`, at most `n` bytes; writes their values at `out`.
// Returns the bytes consumed (a multiple of 8); the rest is left to the
// element-by-element reading.
std::size_t take_one_digit_runs(const char* t, std::size_t n, std::uint8_t* out) {
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi16(0x2C30);  // "0," in memory order
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i nine = _mm_set1_epi16(9);
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
    const __m128i x = _mm_xor_si128(v, pattern);  // digits -> 0..9, commas -> 0
    // Every comma byte must be zero and every digit lane at most 9.
    const __m128i bad = _mm_or_si128(_mm_andnot_si128(low_bytes, x), _mm_cmpgt_epi16(x, nine));
    if (_mm_movemask_epi8(bad) != 0) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(x, x));
    out += 8;
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, t + pos, 8);
    if constexpr (std::endian::native != std::endian::little) break;
    const std::uint64_t x = w ^ 0x2C302C302C302C30ull;
    if ((x & 0xFF00FF00FF00FF00ull) != 0) break;
    if (((x + 0x0076007600760076ull) | x) & 0x0080008000800080ull) break;
    out[0] = static_cast<std::uint8_t>(x);
    out[1] = static_cast<std::uint8_t>(x >> 16);
    out[2] = static_cast<std::uint8_t>(x >> 32);
    out[3] = static_cast<std::uint8_t>(x >> 48);
    out += 4;
    pos += 8;
  }
  return pos;
}

// Reads a byte array that is nothing but plain integers 0..255 (no sign,
// fraction, exponent or leading zero), starting just after its '['. On success
// fills `out` and returns the position of the closing ']'; on anything else
// returns nothing, and the general parser reads the array with its exact
// refusals.
std::optional<std::size_t> read_plain_bytes(std::string_view text, std::size_t pos, std::vector<std::uint8_t>& out) {
  const std::size_t n = text.size();
  const char* t = text.data();
  auto skip_ws = [&](std::size_t p) {
    while (p < n && is_ws(t[p])) ++p;
    return p;
  };
  pos = skip_ws(pos);
  if (pos >= n || t[pos] == ']') return std::nullopt;  // empty or cut: the general way
  // Every element takes at least two bytes ("0," or "0]").
  out.resize((n - pos) / 2 + 1);
  std::uint8_t* const first = out.data();
  std::uint8_t* o = first;
  for (;;) {
    const std::size_t taken = take_one_digit_runs(t + pos, n - pos, o);
    o += taken / 2;
    pos += taken;
    if (pos >= n || !is_digit(t[pos])) return std::nullopt;
    unsigned value = static_cast<unsigned>(t[pos++] - '0');
    if (value != 0) {
      for (int extra = 0; extra < 2 && pos < n && is_digit(t[pos]); ++extra) {
        value = value * 10 + static_cast<unsigned>(t[pos++] - '0');
      }
    }
    if (value > 255) return std::nullopt;
    if (pos < n && (is_digit(t[pos]) || t[pos] == '.' || t[pos] == 'e' || t[pos] == 'E')) return std::nullopt;
    *o++ = static_cast<std::uint8_t>(value);
    pos = skip_ws(pos);
    if (pos >= n) return std::nullopt;
    if (t[pos] == ']') {
      out.resize(static_cast<std::size_t>(o - first));
      return pos;
    }
    if (t[pos] != ',') return std::nullopt;
    pos = skip_ws(pos + 1);
    if (pos >= n || t[pos] == ']') return std::nullopt;  // trailing comma
  }
}

// A string decoded from \u escapes may hold a lone surrogate, which the
// parser underneath encodes as ED A0..BF xx; such text is refused.
bool holds_surrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(s[i + 1]) <= 0xBF) {
      return true;
    }
  }
  return false;
}

class RecordHandler {
 public:
  enum class Mode { kRecord, kList };

  RecordHandler(std::string_view text, ByteStream& stream, const RecordSpec& spec, Mode mode)
      : text_(text), stream_(stream), spec_(spec), mode_(mode) {}

  // Set when a handler call refused the input.
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  std::size_t error_index() const { return error_index_; }

  std::vector<RecordValues>& records() { return records_; }

  // SAX interface (numbers arrive as RawNumber only).
  bool Null() { return scalar(Found{"null"}); }
  bool Bool(bool b) { return scalar(Found{b ? "boolean `true`" : "boolean `false`"}); }
  bool Int(int) { return true; }
  bool Uint(unsigned) { return true; }
  bool Int64(std::int64_t) { return true; }
  bool Uint64(std::uint64_t) { return true; }
  bool Double(double) { return true; }
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    // The number's text is the `length` bytes just read.
    const std::size_t end = stream_.Tell();
    const std::string_view raw = text_.substr(end - length, length);
    // Only one leading zero: "01" and "-01" are not numbers.
    const std::string_view digits = raw.substr(raw[0] == '-' ? 1 : 0);
    if (digits == "0" && end < text_.size() && text_[end] >= '0' && text_[end] <= '9') {
      return fail("invalid number", end + 1);
    }
    if (skip_value()) return true;
    const Number n = classify_number(raw);
    if (n.out_of_range) return fail("number out of range", end);
    return scalar(Found{nullptr, nullptr, &n});
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view s(str, length);
    if (skip_value()) return true;
    if (holds_surrogate(s)) return fail("lone leading surrogate in hex escape", stream_.Tell());
    return scalar(Found{nullptr, &s, nullptr});
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (skip_depth_ > 0) return true;
    const std::string_view key(str, length);
    if (holds_surrogate(key)) return fail("lone leading surrogate in hex escape", stream_.Tell());
    Frame& f = frames_.back();
    f.pending = kUnknownKey;
    for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
      if (spec_.fields[i].name != key) continue;
      if (f.seen & (std::uint64_t{1} << i)) {
        // Reported where reading stopped: after the key and any white space.
        std::size_t at = stream_.Tell();
        while (at < text_.size() && is_ws(text_[at])) ++at;
        return fail("duplicate field `" + std::string(key) + "`", at);
      }
      f.pending = static_cast<int>(i);
      break;
    }
    return true;
  }
  bool StartObject() { return start_container(/*is_array=*/false); }
  bool StartArray() { return start_container(/*is_array=*/true); }
  bool EndObject(rapidjson::SizeType) { return end_container(); }
  bool EndArray(rapidjson::SizeType) { return end_container(); }

 private:
  static constexpr int kNoKey = -1;
  static constexpr int kUnknownKey = -2;

  struct Frame {
    enum Kind { kList, kRecordObject, kRecordArray, kBytes } kind;
    std::size_t index = 0;  // array form: next field; bytes: field index
    int pending = kNoKey;   // object form: field whose value comes next
    std::uint64_t seen = 0;
  };

  // What the next value is read as.
  enum class Target { kSkip, kSkipOne, kList, kRecord, kField, kByte };

  // True when the scalar value now read belongs to nothing we keep (inside a
  // skipped container, or the value of an unknown key).
  bool skip_value() {
    if (skip_depth_ > 0) return true;
    if (target() != Target::kSkipOne) return false;
    frames_.back().pending = kNoKey;
    return true;
  }

  Target target(std::size_t* field = nullptr) const {
    if (skip_depth_ > 0) return Target::kSkip;
    if (frames_.empty()) return mode_ == Mode::kList ? Target::kList : Target::kRecord;
    const Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::kList: return Target::kRecord;
      case Frame::kRecordObject:
        if (f.pending == kUnknownKey) return Target::kSkipOne;
        if (field) *field = static_cast<std::size_t>(f.pending);
        return Target::kField;
      case Frame::kRecordArray:
        if (field) *field = f.index;
        return Target::kField;
      case Frame::kBytes: return Target::kByte;
    }
    return Target::kSkip;
  }

  std::string record_name() const { return "struct " + std::string(spec_.name); }

  bool fail(std::string message, std::size_t index) {
    failed_ = true;
    message_ = std::move(message);
    error_index_ = std::min(index, text_.size());
    return false;
  }

  bool invalid_type(const std::string& found, std::string_view expected, std::size_t index) {
    return fail("invalid type: " + found + ", expected " + std::string(expected), index);
  }
  bool invalid_type(const Found& found, std::string_view expected, std::size_t index) {
    return invalid_type(found.text(), expected, index);
  }

  // A null, boolean, string or number value.
  bool scalar(const Found& found) {
    const std::string_view* str = found.str;
    const Number* num = found.num;
    const std::size_t at = stream_.Tell();
    std::size_t field = 0;
    switch (target(&field)) {
      case Target::kSkip: return true;
      case Target::kSkipOne: frames_.back().pending = kNoKey; return true;
      case Target::kList: return invalid_type(found, "a sequence", at);
      case Target::kRecord: return invalid_type(found, record_name(), at);
      case Target::kByte: {
        if (!num) return invalid_type(found, "u8", at);
        if (num->kind == Number::kFloat) return invalid_type(found, "u8", at);
        if (num->kind == Number::kSigned || num->u > 255) {
          return fail("invalid value: " + found.text() + ", expected u8", at);
        }
        bytes_.push_back(static_cast<std::uint8_t>(num->u));
        return true;
      }
      case Target::kField: break;
    }
    const FieldSpec& spec = spec_.fields[field];
    switch (spec.kind) {
      case FieldKind::kString:
        if (!str) return invalid_type(found, spec.expecting, at);
        values_[field] = std::string(*str);
        break;
      case FieldKind::kU64:
        if (!num || num->kind == Number::kFloat) return invalid_type(found, spec.expecting, at);
        if (num->kind == Number::kSigned) {
          return fail("invalid value: " + found.text() + ", expected " + std::string(spec.expecting), at);
        }
        values_[field] = num->u;
        break;
      case FieldKind::kByteArray:
        return invalid_type(found, spec.expecting, at);
    }
    return field_done(field);
  }

  // After a field's value: mark it, and in the array form refuse a further
  // element as soon as its separator is seen.
  bool field_done(std::size_t field) {
    Frame& f = frames_.back();
    if (f.kind == Frame::kRecordObject) {
      f.seen |= std::uint64_t{1} << field;
      f.pending = kNoKey;
      return true;
    }
    ++f.index;
    if (f.index < spec_.fields.size()) return true;
    std::size_t k = stream_.Tell();
    while (k < text_.size() && is_ws(text_[k])) ++k;
    if (k >= text_.size() || text_[k] != ',') return true;
    ++k;
    while (k < text_.size() && is_ws(text_[k])) ++k;
    if (k < text_.size() && text_[k] == ']') return fail("trailing comma", k + 1);
    return fail("trailing characters", k + 1);
  }

  bool start_container(bool is_array) {
    const std::size_t at = stream_.Tell();  // just after the bracket
    if (depth_ + 1 >= kMaxDepth) return fail("recursion limit exceeded", at);
    ++depth_;
    const char* found = is_array ? "sequence" : "map";
    std::size_t field = 0;
    switch (target(&field)) {
      case Target::kSkip:
        ++skip_depth_;
        return true;
      case Target::kSkipOne:
        frames_.back().pending = kNoKey;
        skip_depth_ = 1;
        return true;
      case Target::kList:
        if (!is_array) return invalid_type(found, "a sequence", at - 1);
        frames_.push_back(Frame{Frame::kList});
        return true;
      case Target::kRecord:
        frames_.push_back(Frame{is_array ? Frame::kRecordArray : Frame::kRecordObject});
        values_.clear();
        for (const FieldSpec& fs : spec_.fields) {
          switch (fs.kind) {
            case FieldKind::kString: values_.emplace_back(std::string()); break;
            case FieldKind::kU64: values_.emplace_back(std::uint64_t{0}); break;
            case FieldKind::kByteArray: values_.emplace_back(std::vector<std::uint8_t>()); break;
          }
        }
        return true;
      case Target::kByte:
        return invalid_type(found, "u8", at - 1);
      case Target::kField:
        break;
    }
    const FieldSpec& spec = spec_.fields[field];
    if (spec.kind != FieldKind::kByteArray || !is_array) {
      return invalid_type(found, spec.expecting, at - 1);
    }
    Frame bytes{Frame::kBytes};
    bytes.index = field;
    frames_.push_back(bytes);
    bytes_.clear();
    // The common case, a long run of plain integers, is read here at once;
    // the parser then meets the closing bracket as if the array were empty.
    if (auto close = read_plain_bytes(text_, at, bytes_)) {
      stream_.SkipTo(*close);
    } else {
      bytes_.clear();
    }
    return true;
  }

  bool end_container() {
    const std::size_t at = stream_.Tell();  // just after the bracket
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Frame f = frames_.back();
    frames_.pop_back();
    switch (f.kind) {
      case Frame::kList:
        return true;
      case Frame::kBytes:
        values_[f.index] = std::move(bytes_);
        bytes_.clear();
        return field_done(f.index);
      case Frame::kRecordObject:
        for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
          if (!(f.seen & (std::uint64_t{1} << i))) {
            return fail("missing field `" + std::string(spec_.fields[i].name) + "`", at);
          }
        }
        break;
      case Frame::kRecordArray:
        if (f.index < spec_.fields.size()) {
          const std::size_t n = spec_.fields.size();
          return fail("invalid length " + std::to_string(f.index) + ", expected " + record_name() +
                          " with " + std::to_string(n) + (n == 1 ? " element" : " elements"),
                      at);
        }
        break;
    }
    records_.push_back(std::move(values_));
    values_.clear();
    return true;
  }

  std::string_view text_;
  ByteStream& stream_;
  const RecordSpec& spec_;
  Mode mode_;

  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  RecordValues values_;
  std::vector<std::uint8_t> bytes_;
  std::vector<RecordValues> records_;

  bool failed_ = false;
  std::string message_;
  std::size_t error_index_ = 0;
};

// Line (1-based) and column of the last byte read when `index` bytes of `text`
// have been read.
ReadError error_at(std::string_view text, std::string message, std::size_t index) {
  index = std::min(index, text.size());
  ReadError e;
  e.message = std::move(message);
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = index - line_start;
  return e;
}

// Turns a syntax fault of the parser underneath into our description and the
// number of bytes read when it was met.
ReadError syntax_error(std::string_view text, rapidjson::ParseErrorCode code, std::size_t off) {
  const bool at_eof = off >= text.size();
  const char c = at_eof ? '\0' : text[off];
  char prev = '\0';  // last byte before the fault that is not white space
  for (std::size_t k = off; k > 0; --k) {
    if (!is_ws(text[k - 1])) {
      prev = text[k - 1];
      break;
    }
  }
  const std::size_t next = off + 1;  // the faulty byte counts as read
  const char* control = "control character (\\u0000-\\u001F) found while parsing a string";
  using rapidjson::ParseErrorCode;
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return error_at(text, at_eof ? "EOF while parsing a value" : "expected value", next);
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return error_at(text, "trailing characters", next);
    case rapidjson::kParseErrorValueInvalid: {
      if (at_eof) {
        return error_at(text, prev == '[' ? "EOF while parsing a list" : "EOF while parsing a value",
                        next);
      }
      if ((c == ']' || c == '}') && prev == ',') return error_at(text, "trailing comma", next);
      std::size_t start = off;  // start of the token the fault is in
      while (start > 0) {
        const char p = text[start - 1];
        const bool word = (p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z') ||
                          (p >= '0' && p <= '9') || p == '-' || p == '+' || p == '.';
        if (!word) break;
        --start;
      }
      if (start == off) return error_at(text, "expected value", next);
      const char first = text[start];
      const bool number = first == '-' || (first >= '0' && first <= '9');
      return error_at(text, number ? "invalid number" : "expected ident", next);
    }
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return error_at(text, at_eof ? "EOF while parsing a value" : "invalid number", next);
    case rapidjson::kParseErrorNumberTooBig: {
      std::size_t end = off;
      while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) !=
                                      std::string_view::npos) {
        ++end;
      }
      return error_at(text, "number out of range", end);
    }
    case rapidjson::kParseErrorObjectMissName:
      if (at_eof) {
        return error_at(text, prev == ',' ? "EOF while parsing a value" : "EOF while parsing an object",
                        next);
      }
      if (c == '}' && prev == ',') return error_at(text, "trailing comma", next);
      return error_at(text, "key must be a string", next);
    case rapidjson::kParseErrorObjectMissColon:
      return error_at(text, at_eof ? "EOF while parsing an object" : "expected `:`", next);
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return error_at(text, at_eof ? "EOF while parsing an object" : "expected `,` or `}`", next);
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return error_at(text, at_eof ? "EOF while parsing a list" : "expected `,` or `]`", next);
    case rapidjson::kParseErrorStringMissQuotationMark:
      return error_at(text, at_eof ? "EOF while parsing a string" : control, next);
    case rapidjson::kParseErrorStringEscapeInvalid:
      if (c == '\\') {
        if (off + 1 >= text.size()) return error_at(text, "EOF while parsing a string", text.size());
        return error_at(text, "invalid escape", off + 2);
      }
      if (static_cast<unsigned char>(c) < 0x20) return error_at(text, control, next);
      return error_at(text, "invalid escape", next);
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: {
      // `off` is the backslash; four hex digits follow "\u".
      std::size_t k = off + 2;
      for (int n = 0; n < 4; ++n, ++k) {
        if (k >= text.size()) return error_at(text, "EOF while parsing a string", text.size());
        if (base::hex_digit_value(text[k]) < 0) return error_at(text, "invalid escape", k + 1);
      }
      return error_at(text, "invalid escape", k);
    }
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return error_at(text, "lone leading surrogate in hex escape", off + 6);
    case rapidjson::kParseErrorStringInvalidEncoding:
      if (static_cast<unsigned char>(c) < 0x20) return error_at(text, control, next);
      return error_at(text, "invalid unicode code point", next);
    default:
      return error_at(text, at_eof ? "EOF while parsing a value" : "expected value", next);
  }
}

// Runs the parser over `text`; on success the handler holds the records.
std::optional<ReadError> run(std::string_view text, RecordHandler& handler, ByteStream& stream) {
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseInsituFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (handler.failed()) return error_at(text, handler.message(), handler.error_index());
  if (result.IsError()) return syntax_error(text, result.Code(), result.Offset());
  if (stream.Tell() < text.size()) {
    // An embedded NUL looked like the end of input to the parser.
    return error_at(text, "trailing characters", stream.Tell() + 1);
  }
  return std::nullopt;
}

}  // namespace

base::expected<RecordValues, ReadError> read_record(std::string_view text, const RecordSpec& spec) {
  ByteStream stream(text);
  RecordHandler handler(text, stream, spec, RecordHandler::Mode::kRecord);
  if (auto error = run(text, handler, stream)) return base::unexpected(std::move(*error));
  return std::move(handler.records().front());
}

base::expected<std::vector<RecordValues>, ReadError> read_record_list(std::string_view text,
                                                                      const RecordSpec& spec) {
  ByteStream stream(text);
  RecordHandler handler(text, stream, spec, RecordHandler::Mode::kList);
  if (auto error = run(text, handler, stream)) return base::unexpected(std::move(*error));
  return std::move(handler.records());
}

}  // namespace orvik::json
