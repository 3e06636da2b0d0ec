/*
 * Enciphers and deciphers one Rijndael block straight from the field arithmetic, to give expected
 * values for tests. Each call expands the key into a Cipher, loads the block into a column-wise
 * State, applies the rounds and flattens the state again. The S-boxes are derived from Mul and
 * shared by all calls.
 */
#include "crypto/tests/reference_rijndael.h"

#include <algorithm>
#include <array>

namespace crypto_test {
namespace {

// Shift-and-add product in GF(2^8): a doubles each turn and is reduced by 0x1B when its top bit
// falls out. Mul(0x80, 2) skips bit 0, turns a into 0x1B and adds that for bit 1, giving 0x1B.
uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1 << bit)) p ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
  }
  return p;
}

// Zero has no inverse, so inv stays 0 and the affine step yields 0x63.
uint8_t SubByte(uint8_t x) {
  uint8_t inv = 0;
  for (int y = 1; y < 256 && x != 0; ++y) {
    if (Mul(x, static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
  }
  // Affine map: bit i = b_i + b_(i+4) + b_(i+5) + b_(i+6) + b_(i+7) + c_i, c = 0x63.
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i) {
    int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^
               (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8)) ^ (0x63 >> i)) &
              1;
    out = static_cast<uint8_t>(out | (bit << i));
  }
  return out;
}

struct Sboxes {
  std::array<uint8_t, 256> forward{}, inverse{};
  Sboxes() {
    for (int x = 0; x < 256; ++x) {
      forward[x] = SubByte(static_cast<uint8_t>(x));
      inverse[forward[x]] = static_cast<uint8_t>(x);
    }
  }
};

// Built on the first call and kept, because the inverse search is slow.
const Sboxes& Boxes() {
  static const Sboxes boxes;
  return boxes;
}

// state[row][column]; input byte r + 4c goes to row r, column c.
struct Cipher {
  int nb, nk, nr;
  std::vector<std::array<uint8_t, 4>> w;  // expanded key, one column per entry

  // Sets just the key width; Expand must run before nb, nr or w are used.
  explicit Cipher(const Bytes& key) : nb(0), nk(static_cast<int>(key.size() / 4)), nr(0) {}

  void Expand(const Bytes& key, int block_words) {
    nb = block_words;
    // The wider of block and key sets the rounds: 8 words give 14, and with an 8-word block 8 * 15
    // = 120 columns.
    nr = std::max(nb, nk) + 6;
    w.assign(nb * (nr + 1), {});
    for (int i = 0; i < nk; ++i) {
      for (int r = 0; r < 4; ++r) w[i][r] = key[4 * i + r];
    }
    uint8_t rcon = 1;
    for (int i = nk; i < nb * (nr + 1); ++i) {
      auto t = w[i - 1];
      if (i % nk == 0) {
        t = {Boxes().forward[t[1]], Boxes().forward[t[2]], Boxes().forward[t[3]],
             Boxes().forward[t[0]]};
        t[0] ^= rcon;
        rcon = Mul(rcon, 2);
      } else if (nk > 6 && i % nk == 4) {
        // Keys of 8 words get an extra substitution halfway through each group of nk columns.
        for (auto& b : t) b = Boxes().forward[b];
      }
      for (int r = 0; r < 4; ++r) w[i][r] = w[i - nk][r] ^ t[r];
    }
  }
};

using State = std::vector<std::array<uint8_t, 4>>;  // [column][row]

void AddRoundKey(State& s, const Cipher& c, int round) {
  for (int col = 0; col < c.nb; ++col) {
    for (int r = 0; r < 4; ++r) s[col][r] ^= c.w[round * c.nb + col][r];
  }
}

void SubBytes(State& s, const std::array<uint8_t, 256>& box) {
  for (auto& column : s) {
    for (auto& b : column) b = box[b];
  }
}

// Row r moves left by C_r positions: (1, 2, 3) for 4 and 6 columns, (1, 3, 4) for 8.
void ShiftRows(State& s, bool inverse) {
  const int nb = static_cast<int>(s.size());
  const int shift[4] = {0, 1, nb == 8 ? 3 : 2, nb == 8 ? 4 : 3};
  // Reading from a copy keeps bytes already moved from being read again.
  const State old = s;
  for (int r = 1; r < 4; ++r) {
    for (int col = 0; col < nb; ++col) {
      const int from = inverse ? (col - shift[r] + nb) % nb : (col + shift[r]) % nb;
      s[col][r] = old[from][r];
    }
  }
}

// m is the first row of a circulant matrix, and each further row is rotated right by one: with
// kMix, row 1 is 1, 2, 3, 1.
void MixColumns(State& s, const uint8_t (&m)[4]) {
  for (auto& column : s) {
    const auto a = column;
    for (int r = 0; r < 4; ++r) {
      column[r] = Mul(a[0], m[(4 - r) % 4]) ^ Mul(a[1], m[(5 - r) % 4]) ^
                  Mul(a[2], m[(6 - r) % 4]) ^ Mul(a[3], m[(7 - r) % 4]);
    }
  }
}

constexpr uint8_t kMix[4] = {2, 3, 1, 1};
constexpr uint8_t kInvMix[4] = {14, 11, 13, 9};

State ToState(const Bytes& block) {
  State s(block.size() / 4);
  for (size_t i = 0; i < block.size(); ++i) s[i / 4][i % 4] = block[i];
  return s;
}

Bytes FromState(const State& s) {
  Bytes out;
  for (const auto& column : s) out.insert(out.end(), column.begin(), column.end());
  return out;
}

}  // namespace

Bytes ReferenceRijndaelEncrypt(const Bytes& key, const Bytes& block) {
  Cipher c(key);
  c.Expand(key, static_cast<int>(block.size() / 4));
  State s = ToState(block);
  AddRoundKey(s, c, 0);
  for (int round = 1; round <= c.nr; ++round) {
    SubBytes(s, Boxes().forward);
    ShiftRows(s, false);
    if (round != c.nr) MixColumns(s, kMix);
    AddRoundKey(s, c, round);
  }
  return FromState(s);
}

Bytes ReferenceRijndaelDecrypt(const Bytes& key, const Bytes& block) {
  Cipher c(key);
  c.Expand(key, static_cast<int>(block.size() / 4));
  State s = ToState(block);
  AddRoundKey(s, c, c.nr);
  // Undoes the encryption steps in reverse. The round key is added before the inverse mix, so the
  // encryption schedule serves unchanged; round 0 was a bare key addition, so nothing is unmixed
  // there.
  for (int round = c.nr - 1; round >= 0; --round) {
    ShiftRows(s, true);
    SubBytes(s, Boxes().inverse);
    AddRoundKey(s, c, round);
    if (round != 0) MixColumns(s, kInvMix);
  }
  return FromState(s);
}

}  // namespace crypto_test
