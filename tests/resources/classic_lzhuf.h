// A line-by-line transcription of the classic LZHUF.C (Okumura, Yoshizaki,
// 1988) used as the reference the codec is checked against. It keeps the
// original's structure and its 16-bit quirks on purpose: the 16-bit bit
// buffers of Putcode/GetBit/GetByte, the 16-bit code word of EncodeChar and
// the reading of zero bits past the end of the input. Only file I/O is
// replaced by strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace classic {

// Size of the ring buffer of past text. Positions are masked with N - 1, so N must stay a power of
// two.
constexpr int N = 4096;
// The longest match, and also the length of the lookahead held from r onward.
constexpr int F = 60;
// Matches of THRESHOLD bytes or fewer are sent as literals, so the shortest coded match is 3
// bytes.
constexpr int THRESHOLD = 2;
// N is one past the last buffer position, so it can mark an absent tree link.
constexpr int NIL = N;
// 256 literals plus one symbol per match length from 3 to 60: 256 + 58 = 314.
constexpr int N_CHAR = 256 - THRESHOLD + F;
// A Huffman tree over 314 leaves has 627 nodes, and its root is R = 626.
constexpr int T = N_CHAR * 2 - 1;
constexpr int R = T - 1;
// When the root's count reaches this value, update first halves all counts through reconst.
constexpr unsigned MAX_FREQ = 0x8000;

// The tables exactly as printed in LZHUF.C.
inline const unsigned char p_len[64] = {
    0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
// EncodePosition sends p_code[i] shifted into the high byte with p_len[i] bits, where i is the
// upper 6 bits of a position.
inline const unsigned char p_code[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
// DecodePosition indexes d_code and d_len by the next 8 input bits to get the upper 6 position
// bits and the length of their prefix code.
inline const unsigned char d_code[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B,
    0x0C, 0x0C, 0x0C, 0x0C, 0x0D, 0x0D, 0x0D, 0x0D, 0x0E, 0x0E, 0x0E, 0x0E, 0x0F, 0x0F, 0x0F, 0x0F,
    0x10, 0x10, 0x10, 0x10, 0x11, 0x11, 0x11, 0x11, 0x12, 0x12, 0x12, 0x12, 0x13, 0x13, 0x13, 0x13,
    0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17,
    0x18, 0x18, 0x19, 0x19, 0x1A, 0x1A, 0x1B, 0x1B, 0x1C, 0x1C, 0x1D, 0x1D, 0x1E, 0x1E, 0x1F, 0x1F,
    0x20, 0x20, 0x21, 0x21, 0x22, 0x22, 0x23, 0x23, 0x24, 0x24, 0x25, 0x25, 0x26, 0x26, 0x27, 0x27,
    0x28, 0x28, 0x29, 0x29, 0x2A, 0x2A, 0x2B, 0x2B, 0x2C, 0x2C, 0x2D, 0x2D, 0x2E, 0x2E, 0x2F, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
inline const unsigned char d_len[256] = {
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

// The program's global state, one instance per run.
struct Lzhuf {
  // Input view and read cursor; getc returns -1 once inpos reaches the end.
  std::string_view in;
  size_t inpos = 0;
  std::string out;

  // The last F - 1 bytes mirror the start of the buffer, so a comparison of up to F bytes from any
  // position reads on without wrapping.
  unsigned char text_buf[N + F - 1] = {};
  // lson, rson and dad form the match search trees over buffer positions. rson[N+1..N+256] holds
  // one root per first byte.
  short match_position = 0, match_length = 0, lson[N + 1] = {}, rson[N + 257] = {}, dad[N + 1] = {};
  // Node counts are kept ascending by index. freq[T] becomes 0xffff, a sentinel that ends the
  // forward scan in update.
  uint16_t freq[T + 1] = {};
  // prnt[s + T] gives the leaf node of symbol s; for a node, prnt gives its parent.
  short prnt[T + N_CHAR] = {};
  // son[n] >= T marks a leaf holding symbol son[n] - T; otherwise the children of n are son[n] and
  // son[n] + 1.
  short son[T] = {};
  // Both bit buffers are left-aligned: getlen and putlen count the valid bits at the top.
  uint16_t getbuf = 0;
  uint8_t getlen = 0;
  uint16_t putbuf = 0;
  uint8_t putlen = 0;

  int getc() { return inpos < in.size() ? static_cast<unsigned char>(in[inpos++]) : -1; }
  void putc(int c) { out.push_back(static_cast<char>(c)); }

  // Empties all 256 trees and marks every position as not inserted. lson needs no reset because
  // InsertNode clears both links of a node it adds.
  void InitTree() {
    for (int i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (int i = 0; i < N; i++) dad[i] = NIL;
  }

  // Inserts position r into the tree of its first byte. Along the way it records in match_length
  // and match_position the longest match among the visited nodes, preferring the nearest position
  // among equal lengths.
  void InsertNode(int r) {
    int i, p, cmp;
    unsigned char* key;
    unsigned c;
    cmp = 1;
    key = &text_buf[r];
    // p starts at the root for r's first byte; cmp starts at 1, so the first step goes right from
    // the root.
    p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL)
          p = rson[p];
        else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL)
          p = lson[p];
        else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      // Only bytes 1 to F - 1 are compared, since every node in this tree already shares byte 0.
      for (i = 1; i < F; i++)
        if ((cmp = key[i] - text_buf[p + i]) != 0) break;
      if (i > THRESHOLD) {
        if (i > match_length) {
          // Stores the distance minus 1, so a match one byte behind r gives 0.
          match_position = ((r - p) & (N - 1)) - 1;
          // A full-length match ends the search, and r then replaces node p below.
          if ((match_length = i) >= F) break;
        }
        if (i == match_length) {
          if ((c = ((r - p) & (N - 1)) - 1) < static_cast<unsigned>(match_position)) {
            match_position = c;
          }
        }
      }
    }
    // r takes over p's parent and children. p holds the same F bytes, so it leaves the tree with
    // dad set to NIL.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
      rson[dad[p]] = r;
    else
      lson[dad[p]] = r;
    dad[p] = NIL;
  }

  // Removes position p; when p has two children, the rightmost node of its left subtree takes its
  // place. A position not in any tree returns at once.
  void DeleteNode(int p) {
    int q;
    if (dad[p] == NIL) return;
    if (rson[p] == NIL)
      q = lson[p];
    else if (lson[p] == NIL)
      q = rson[p];
    else {
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
      rson[dad[p]] = q;
    else
      lson[dad[p]] = q;
    dad[p] = NIL;
  }

  // Refills one byte at a time while 8 or fewer bits remain. Past the end of input it adds zero
  // bits, so decoding never stops on short input.
  int GetBit() {
    int i;
    while (getlen <= 8) {
      if ((i = getc()) < 0) i = 0;
      // With getlen 0 the byte lands in the top 8 bits; with getlen 8 it lands in the low 8.
      getbuf |= i << (8 - getlen);
      getlen += 8;
    }
    i = getbuf;
    getbuf <<= 1;
    getlen--;
    return (i & 0x8000) != 0;  // the 16-bit original tested i < 0
  }

  // Refills just as GetBit does, then hands out the top 8 bits.
  int GetByte() {
    unsigned i;
    while (getlen <= 8) {
      int c = getc();
      if (c < 0) c = 0;
      getbuf |= c << (8 - getlen);
      getlen += 8;
    }
    i = getbuf;
    getbuf <<= 8;
    getlen -= 8;
    return i >> 8;
  }

  // Appends the top l bits of c. For example, putlen 7 and l 10 give 17, so both bytes go out,
  // putlen drops to 1, and c << 9 keeps the one bit of c not yet written.
  void Putcode(int l, uint16_t c) {
    putbuf |= c >> putlen;
    if ((putlen += l) >= 8) {
      putc(putbuf >> 8);
      if ((putlen -= 8) >= 8) {
        putc(putbuf & 0xFF);
        putlen -= 8;
        putbuf = c << (l - putlen);
      } else {
        putbuf <<= 8;
      }
    }
  }

  // Gives every literal and length symbol a count of 1, then pairs nodes 0 and 1, 2 and 3 and so
  // on into nodes from N_CHAR up to the root R. prnt[R] = 0 stops the walk up in update.
  void StartHuff() {
    int i, j;
    for (i = 0; i < N_CHAR; i++) {
      freq[i] = 1;
      son[i] = i + T;
      prnt[i + T] = i;
    }
    i = 0;
    j = N_CHAR;
    while (j <= R) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
      i += 2;
      j++;
    }
    freq[T] = 0xffff;
    prnt[R] = 0;
  }

  // Keeps the leaves with their counts halved, rounding up (5 becomes 3). It then rebuilds the
  // internal nodes by inserting each pair's sum at its sorted place, shifting both arrays with
  // memmove, and finally recomputes every parent link.
  void reconst() {
    int i, j, k;
    unsigned f, l;
    j = 0;
    for (i = 0; i < T; i++) {
      if (son[i] >= T) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        j++;
      }
    }
    for (i = 0, j = N_CHAR; j < T; i += 2, j++) {
      k = i + 1;
      f = freq[j] = freq[i] + freq[k];
      for (k = j - 1; f < freq[k]; k--)
        ;
      k++;
      l = (j - k) * 2;  // bytes: two per entry on the 16-bit original
      memmove(&freq[k + 1], &freq[k], l);
      freq[k] = f;
      memmove(&son[k + 1], &son[k], l);
      son[k] = i;
    }
    for (i = 0; i < T; i++) {
      if ((k = son[i]) >= T) {
        prnt[k] = i;
      } else {
        prnt[k] = prnt[k + 1] = i;
      }
    }
  }

  // Adds 1 to each count from the leaf of c up to the root. When a node's count passes its right
  // neighbour's, the node is swapped with the last node of lower count, so counts stay ascending
  // and the parent links of both subtrees follow.
  void update(int c) {
    int i, j, k, l;
    if (freq[R] == MAX_FREQ) reconst();
    c = prnt[c + T];
    do {
      k = ++freq[c];
      if (k > freq[l = c + 1]) {
        while (k > freq[++l])
          ;
        l--;
        freq[c] = freq[l];
        freq[l] = k;
        i = son[c];
        prnt[i] = l;
        if (i < T) prnt[i + 1] = l;
        j = son[l];
        son[l] = i;
        prnt[j] = c;
        if (j < T) prnt[j + 1] = c;
        son[c] = j;
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }

  // Walks from the leaf up to the child of the root, shifting each node's side bit in from the
  // top, so the code ends left-aligned in i with the root's bit first; j counts its length.
  void EncodeChar(unsigned c) {
    uint16_t i;
    int j, k;
    i = 0;
    j = 0;
    k = prnt[c + T];
    do {
      i >>= 1;
      if (k & 1) i += 0x8000;
      j++;
    } while ((k = prnt[k]) != R);
    Putcode(j, i);
    update(c);
  }

  // A position is below 4096. Its upper 6 bits go out as a variable-length code from the tables,
  // and its lower 6 bits go out as they are.
  void EncodePosition(unsigned c) {
    unsigned i;
    i = c >> 6;
    Putcode(p_len[i], (unsigned)p_code[i] << 8);
    Putcode(6, (c & 0x3f) << 10);
  }

  // Putcode always leaves fewer than 8 bits pending, so one byte flushes them.
  void EncodeEnd() {
    if (putlen) putc(putbuf >> 8);
  }

  // Starts at the root's children and adds each bit to choose son or son + 1, until it reaches a
  // leaf.
  int DecodeChar() {
    unsigned c;
    c = son[R];
    while (c < T) {
      c += GetBit();
      c = son[c];
    }
    c -= T;
    update(c);
    return c;
  }

  // After the first 8 bits, d_len[i] - 2 more are shifted in; the low 6 bits of i then hold the
  // raw part of the position.
  int DecodePosition() {
    unsigned i, j, c;
    i = GetByte();
    c = (unsigned)d_code[i] << 6;
    j = d_len[i];
    j -= 2;
    while (j--) {
      i = (i << 1) + GetBit();
    }
    return c | (i & 0x3f);
  }

  // Encode() without the leading size field (the archive keeps the size in
  // the payload header instead).
  void Encode() {
    int i, c, len, r, s, last_match_length;
    // Empty input writes nothing at all.
    if (in.empty()) return;
    StartHuff();
    InitTree();
    s = 0;
    // Text starts at N - F after N - F spaces, as in Decode, so early text can match against the
    // spaces.
    r = N - F;
    for (i = s; i < r; i++) text_buf[i] = ' ';
    for (len = 0; len < F && (c = getc()) != -1; len++) text_buf[r + len] = (unsigned char)c;
    // The F positions before r hold only spaces; inserting them lets the first bytes find matches
    // there.
    for (i = 1; i <= F; i++) InsertNode(r - i);
    InsertNode(r);
    do {
      // Near the end a match may run past the remaining lookahead, so it is cut to len.
      if (match_length > len) match_length = len;
      if (match_length <= THRESHOLD) {
        match_length = 1;
        EncodeChar(text_buf[r]);
      } else {
        // Length symbols follow the literals: 255 - 2 + 3 gives 256 for length 3, and length 60
        // gives 313, the last symbol.
        EncodeChar(255 - THRESHOLD + match_length);
        EncodePosition(match_position);
      }
      last_match_length = match_length;
      // Slides the window by the bytes just coded, dropping the oldest position s from its tree
      // before its byte is overwritten.
      for (i = 0; i < last_match_length && (c = getc()) != -1; i++) {
        DeleteNode(s);
        text_buf[s] = (unsigned char)c;
        // Keeps the mirror after N in step with the first F - 1 bytes.
        if (s < F - 1) text_buf[s + N] = (unsigned char)c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // At the end of input the window still slides, and len shrinks until nothing is left to
      // code.
      while (i++ < last_match_length) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertNode(r);
      }
    } while (len > 0);
    EncodeEnd();
  }

  // Decode() with the size given instead of read from the stream.
  void Decode(unsigned long textsize) {
    int i, j, k, r, c;
    unsigned long count;
    // A size of zero decodes nothing.
    if (textsize == 0) return;
    StartHuff();
    for (i = 0; i < N - F; i++) text_buf[i] = ' ';
    r = N - F;
    for (count = 0; count < textsize;) {
      c = DecodeChar();
      if (c < 256) {
        putc(c);
        text_buf[r++] = (unsigned char)c;
        r &= (N - 1);
        count++;
      } else {
        // Subtracting the distance-minus-1 from DecodePosition, and then 1, gives the start i of
        // the match.
        i = (r - DecodePosition() - 1) & (N - 1);
        // Inverts the length symbol: 256 gives 3.
        j = c - 255 + THRESHOLD;
        // Copies one byte at a time, so a match that overlaps the bytes it is writing repeats
        // them.
        for (k = 0; k < j; k++) {
          c = text_buf[(i + k) & (N - 1)];
          putc(c);
          text_buf[r++] = (unsigned char)c;
          r &= (N - 1);
          count++;
        }
      }
    }
  }
};

inline std::string Encode(std::string_view data) {
  // Lzhuf holds large arrays, so it lives on the heap, and each call starts from zeroed state.
  auto z = std::make_unique<Lzhuf>();
  z->in = data;
  z->Encode();
  return z->out;
}

// The classic decoder may run past the size by up to one match; the caller
// compares only the first textsize bytes.
inline std::string Decode(std::string_view data, size_t textsize) {
  auto z = std::make_unique<Lzhuf>();
  z->in = data;
  z->Decode(textsize);
  z->out.resize(textsize);
  return z->out;
}

}  // namespace classic
