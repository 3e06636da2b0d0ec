#include "platform/wsq/internal/entropy_coder.h"

#include <algorithm>
#include <cstdlib>

namespace platform::wsq::internal {

namespace {

constexpr int kMaxShortRun = 100;
constexpr uint8_t kPos8 = 101, kNeg8 = 102, kPos16 = 103, kNeg16 = 104;
constexpr uint8_t kRun8 = 105, kRun16 = 106;
constexpr int kIndexOffset = 180;
constexpr int kMinInlineIndex = -73, kMaxInlineIndex = 74;
constexpr uint8_t kMinIndexSymbol = 107, kMaxIndexSymbol = 254;
constexpr uint32_t kMaxRun = 0xFFFF;
constexpr uint8_t kMarkerPrefixByte = 0xFF;

void AddRun(uint32_t run, std::vector<Token>& tokens) {
  while (run > 0) {
    const uint32_t n = run > kMaxRun ? kMaxRun : run;
    if (n <= kMaxShortRun) {
      tokens.push_back({static_cast<uint8_t>(n), 0, 0});
    } else if (n <= 0xFF) {
      tokens.push_back({kRun8, 8, static_cast<uint16_t>(n)});
    } else {
      tokens.push_back({kRun16, 16, static_cast<uint16_t>(n)});
    }
    run -= n;
  }
}

Token IndexToken(int v) {
  if (v >= kMinInlineIndex && v <= kMaxInlineIndex) {
    return {static_cast<uint8_t>(v + kIndexOffset), 0, 0};
  }
  const unsigned mag = static_cast<unsigned>(std::abs(v));
  if (mag <= 0xFF) return {v > 0 ? kPos8 : kNeg8, 8, static_cast<uint16_t>(mag)};
  return {v > 0 ? kPos16 : kNeg16, 16, static_cast<uint16_t>(mag)};
}

class BitWriter {
 public:
  explicit BitWriter(ByteWriter& out) : out_(out) {}
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>((byte_ << 1) | ((value >> i) & 1u));
      if (++filled_ == 8) Emit();
    }
  }
  void PadToByte() {
    while (filled_ != 0) Put(1, 1);
  }

 private:
  void Emit() {
    out_.U8(byte_);
    if (byte_ == 0xFF) out_.U8(0x00);  // keep data bytes from looking like markers
    byte_ = 0;
    filled_ = 0;
  }
  ByteWriter& out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// Bit source over byte-stuffed entropy data. NextBit() returns 0 or 1,
// kMarker when a marker begins (the reader is left on it) and kTruncated at
// the end of the data.
class BitReader {
 public:
  static constexpr int kMarker = -2;
  static constexpr int kTruncated = -3;

  explicit BitReader(ByteReader& in) : in_(in) {}

  int NextBit() {
    if (left_ == 0) {
      const int status = Fill();
      if (status < 0) return status;
    }
    --left_;
    return (byte_ >> left_) & 1;
  }

  // Drops buffered bits (at a restart marker).
  void Reset() { left_ = 0; }

 private:
  int Fill() {
    uint8_t b = 0, next = 0;
    if (!in_.Peek(0, b)) return kTruncated;
    if (b == 0xFF) {
      if (!in_.Peek(1, next)) return kTruncated;
      if (next != 0x00) return kMarker;
      (void)in_.Skip(2);
    } else {
      (void)in_.Skip(1);
    }
    byte_ = b;
    left_ = 8;
    return 0;
  }
  ByteReader& in_;
  uint8_t byte_ = 0;
  int left_ = 0;
};

// Reads `count` payload bits; a marker here is an error.
bool ReadExtra(BitReader& bits, int count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    const int b = bits.NextBit();
    if (b < 0) return false;
    value = (value << 1) | static_cast<uint32_t>(b);
  }
  return true;
}

constexpr uint8_t kFirstRestart = 0xB0;  // RST0; RST7 is 0xB7
constexpr int kRestartCycle = 8;

bool IsRestartCode(uint8_t code) {
  return code >= kFirstRestart && code < kFirstRestart + kRestartCycle;
}

enum class Boundary { kRestarted, kBlockEnd };

// Where a full interval ends: the next thing must be restart marker
// `expected` (consumed) or the marker that ends the block (left in place).
// Data bytes here mean the writer went on without a restart; another
// restart number means an interval was lost or repeated.
WsqStatus CrossBoundary(ByteReader& in, int& expected, Boundary& boundary) {
  uint8_t prefix = 0, code = 0;
  if (!in.Peek(0, prefix) || !in.Peek(1, code)) return WsqStatus::kTruncated;
  if (prefix != kMarkerPrefixByte || code == 0x00) return WsqStatus::kBadRestart;
  if (!IsRestartCode(code)) {
    boundary = Boundary::kBlockEnd;
    return WsqStatus::kOk;
  }
  if (code != kFirstRestart + expected) return WsqStatus::kRestartOutOfSequence;
  (void)in.Skip(2);
  expected = (expected + 1) % kRestartCycle;
  boundary = Boundary::kRestarted;
  return WsqStatus::kOk;
}

}  // namespace

std::vector<Token> Tokenize(std::span<const int> indices) {
  std::vector<Token> tokens;
  uint32_t run = 0;
  for (int v : indices) {
    if (v == 0) {
      ++run;
      continue;
    }
    AddRun(run, tokens);
    run = 0;
    tokens.push_back(IndexToken(v));
  }
  AddRun(run, tokens);
  return tokens;
}

std::vector<std::vector<Token>> TokenizeIntervals(std::span<const int> indices, size_t interval) {
  std::vector<std::vector<Token>> pieces;
  if (interval == 0 || indices.size() <= interval) {
    pieces.push_back(Tokenize(indices));
    return pieces;
  }
  for (size_t at = 0; at < indices.size(); at += interval) {
    pieces.push_back(Tokenize(indices.subspan(at, std::min(interval, indices.size() - at))));
  }
  return pieces;
}

void CountSymbols(std::span<const Token> tokens, std::array<uint32_t, 256>& counts) {
  for (const Token& t : tokens) ++counts[t.symbol];
}

void WriteBlock(std::span<const Token> tokens, const HuffmanCodes& codes, ByteWriter& out) {
  BitWriter bits(out);
  for (const Token& t : tokens) {
    bits.Put(codes.code[t.symbol], codes.length[t.symbol]);
    if (t.extra_bits > 0) bits.Put(t.extra, t.extra_bits);
  }
  bits.PadToByte();
}

void WriteRestartMarker(int n, ByteWriter& out) {
  out.U8(kMarkerPrefixByte);
  out.U8(static_cast<uint8_t>(kFirstRestart + n % kRestartCycle));
}

WsqStatus ReadBlock(ByteReader& in, const HuffmanDecoder& decoder, size_t restart_interval,
                    std::span<int> out) {
  BitReader bits(in);
  size_t pos = 0;
  int next_restart = 0;
  // End of the interval being decoded; the whole block without restarts.
  size_t interval_end = restart_interval == 0 ? out.size() : std::min(restart_interval, out.size());
  for (;;) {
    if (pos == interval_end && pos < out.size()) {
      // The rest of the byte is padding; the next interval starts on a byte
      // after its marker with an empty bit buffer.
      bits.Reset();
      Boundary boundary = Boundary::kBlockEnd;
      if (WsqStatus s = CrossBoundary(in, next_restart, boundary); s != WsqStatus::kOk) return s;
      if (boundary == Boundary::kBlockEnd) return WsqStatus::kOk;
      interval_end = std::min(pos + restart_interval, out.size());
      continue;
    }
    const int sym = decoder.Decode(bits);
    if (sym == BitReader::kMarker) {
      uint8_t code = 0;
      // Inside an interval (or after the last) a restart marker is out of place.
      if (restart_interval != 0 && in.Peek(1, code) && IsRestartCode(code)) {
        return WsqStatus::kBadRestart;
      }
      return WsqStatus::kOk;  // the marker that ends the block
    }
    if (sym == BitReader::kTruncated) return WsqStatus::kTruncated;
    if (sym < 0) return WsqStatus::kBadEntropyData;
    uint32_t run = 0;
    int value = 0;
    uint32_t extra = 0;
    if (sym >= 1 && sym <= kMaxShortRun) {
      run = static_cast<uint32_t>(sym);
    } else if (sym >= kPos8 && sym <= kRun16) {
      const int width = (sym == kPos8 || sym == kNeg8 || sym == kRun8) ? 8 : 16;
      if (!ReadExtra(bits, width, extra)) return WsqStatus::kBadEntropyData;
      if (sym == kRun8 || sym == kRun16) {
        run = extra;
      } else {
        value =
            (sym == kNeg8 || sym == kNeg16) ? -static_cast<int>(extra) : static_cast<int>(extra);
        run = 1;
      }
    } else if (sym >= kMinIndexSymbol && sym <= kMaxIndexSymbol) {
      value = sym - kIndexOffset;  // 180 (a zero) is never written but harmless
      run = 1;
    } else {
      return WsqStatus::kBadEntropyData;  // symbols 0 and 255 do not exist
    }
    if (run > out.size() - pos) return WsqStatus::kBadEntropyData;
    if (run > interval_end - pos) return WsqStatus::kBadRestart;  // a run across a restart
    if (value != 0) {
      out[pos] = value;
    } else {
      std::fill_n(out.begin() + pos, run, 0);
    }
    pos += run;
  }
}

}  // namespace platform::wsq::internal
