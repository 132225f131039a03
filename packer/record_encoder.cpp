#include "packer/record_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "package/record_format.h"
#include "packer/pack_error.h"

bool parseCompression(const std::string& text, Compression& out) {
  if (text == "auto")
    out = Compression::Auto;
  else if (text == "stored")
    out = Compression::Stored;
  else if (text == "deflate")
    out = Compression::Deflate;
  else
    return false;
  return true;
}

namespace {

constexpr size_t kWindowSize = 32768;
constexpr size_t kQuickCheckMinimum = 64 * 1024;

// Runs piece(tools, i) for every piece i below `count` on up to `threads`
// threads (0: every core), this one among them. Each thread makes its own
// tools first and then takes the next piece; the first failure stops the
// others and is rethrown here once all have ended.
template <class MakeTools, class Piece>
void onPieces(size_t count, unsigned threads, MakeTools makeTools, Piece piece) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<size_t>(threads, count));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      auto tools = makeTools();
      for (size_t i; !failed && (i = next++) < count;) piece(tools, i);
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

// One piece as raw deflate: primed with the window before it, ended by a sync
// flush (byte-aligned, not final) or, for the last piece, by the final block.
Bytes deflatePiece(const Bytes& input, size_t begin, size_t end, int level, bool last) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw PackError("out of memory for the deflate encoder");
  std::unique_ptr<z_stream, decltype(&deflateEnd)> owner(&s, &deflateEnd);
  const size_t primed = std::min(begin, kWindowSize);
  if (primed > 0 && deflateSetDictionary(&s, input.data() + begin - primed, uInt(primed)) != Z_OK)
    throw PackError("deflate compression failed");
  Bytes out(deflateBound(&s, uLong(end - begin)) + 16);
  s.next_in = const_cast<Bytef*>(input.data() + begin);
  s.avail_in = uInt(end - begin);
  size_t produced = 0;
  for (;;) {
    s.next_out = out.data() + produced;
    s.avail_out = uInt(out.size() - produced);
    const int status = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = out.size() - s.avail_out;
    if (last ? status == Z_STREAM_END : (status == Z_OK && s.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) throw PackError("deflate compression failed");
    out.resize(out.size() * 2);
  }
  // Shrunk, or each piece would keep its bound's capacity until the end.
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

// RFC 1950: deflate with a 32 KiB window, the level's hint in FLEVEL.
Bytes zlibHeader(int level) {
  const uint8_t flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const uint8_t cmf = 0x78;
  uint8_t flg = uint8_t(flevel << 6);
  flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
  return {cmf, flg};
}

Stream zlibPieces(const Bytes& input, int level, unsigned threads) {
  const size_t pieceCount = std::max<size_t>(1, (input.size() + kPieceSize - 1) / kPieceSize);
  Stream stream;
  std::vector<Bytes>& parts = stream.parts;
  parts.resize(pieceCount + 2);
  onPieces(
      pieceCount, threads, [] { return 0; },
      [&](int, size_t i) {
        const size_t begin = i * kPieceSize, end = std::min(input.size(), begin + kPieceSize);
        parts[i + 1] = deflatePiece(input, begin, end, level, i + 1 == pieceCount);
      });

  parts.front() = zlibHeader(level);
  uLong check = adler32(0, nullptr, 0);
  for (size_t at = 0; at < input.size(); at += kPieceSize)
    check = adler32(check, input.data() + at, uInt(std::min(kPieceSize, input.size() - at)));
  for (int shift = 24; shift >= 0; shift -= 8) parts.back().push_back(uint8_t(check >> shift));
  return stream;
}

Stream libdeflateWhole(const Bytes& input, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) throw PackError("out of memory for the deflate encoder");
  // Left uninitialised: only the pages the stream reaches get memory.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), input.size());
  Stream stream;
  stream.whole.reset(new uint8_t[bound]);
  stream.wholeSize = libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), stream.whole.get(), bound);
  if (stream.wholeSize == 0) throw PackError("deflate compression failed");
  return stream;
}

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

Compressor newCompressor(int level) {
  Compressor compressor(libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) throw PackError("out of memory for the deflate encoder");
  return compressor;
}

// Raw deflate of `data` into a worker's scratch buffer: its size, 0 when it
// does not fit in `limit`. One buffer per worker and exact copies out of it:
// a fresh buffer of the bound per piece left the heap full of holes.
size_t rawDeflate(libdeflate_compressor* compressor, const uint8_t* data, size_t size, std::vector<uint8_t>& scratch,
                  size_t limit) {
  if (scratch.size() < limit) scratch.resize(limit);
  return libdeflate_deflate_compress(compressor, data, size, scratch.data(), limit);
}

// Bit offsets, LSB first as deflate counts them, of the last block's header
// and of the end of that block.
struct LastBlock {
  size_t start = 0, end = 0;
};

// zlib's inflate stops at every block boundary with Z_BLOCK and tells the
// bits it holds; libdeflate says nothing of where its blocks lie.
LastBlock findLastBlock(const Bytes& raw) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) throw PackError("out of memory for the deflate check");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&s, &inflateEnd);
  std::vector<uint8_t> discard(64 * 1024);
  s.next_in = const_cast<Bytef*>(raw.data());
  s.avail_in = uInt(raw.size());
  LastBlock last;
  for (;;) {
    s.next_out = discard.data();
    s.avail_out = uInt(discard.size());
    if (inflate(&s, Z_BLOCK) != Z_OK) throw PackError("deflate compression failed");
    // 128: just after a block's end code; 64: that block was final.
    if ((s.data_type & 128) == 0) continue;
    const size_t at = size_t(s.total_in) * 8 - size_t(s.data_type & 7);
    if (s.data_type & 64) {
      last.end = at;
      return last;
    }
    last.start = at;
  }
}

// The piece as stored blocks, the last one final only when `last`.
Bytes storedBlocks(const uint8_t* data, size_t size, bool last) {
  constexpr size_t kMaxStored = 65535;
  Bytes out;
  out.reserve(size + (size / kMaxStored + 1) * 5);
  size_t at = 0;
  do {
    const size_t n = std::min(kMaxStored, size - at);
    const bool final = last && at + n == size;
    for (uint8_t b : {uint8_t(final ? 1 : 0), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)})
      out.push_back(b);
    out.insert(out.end(), data + at, data + at + n);
    at += n;
  } while (at < size);
  return out;
}

// Levels 10 to 12 over a large payload: libdeflate on each piece, unprimed
// (it has no preset dictionary), so pieces are large to lose little. With
// `quickCheck` a piece that a fast pass cannot shrink goes as stored blocks,
// sparing the slow parser; a 64 KiB sample spares the fast pass most pieces.
Stream parserPieces(const Bytes& input, int level, unsigned threads, size_t pieceSize, bool quickCheck) {
  const size_t pieceCount = (input.size() + pieceSize - 1) / pieceSize;
  auto bound = [&](size_t i) { return size_t(uint64_t(input.size()) * i / pieceCount); };
  const int pieceLevel = level == 10 && pieceCount > kLazyPieceCount ? 9 : level;
  Stream stream;
  std::vector<Bytes>& parts = stream.parts;
  parts.resize(pieceCount + 2);
  std::vector<uLong> checks(pieceCount);
  struct Tools {
    Compressor slow, fast;
    std::vector<uint8_t> scratch;
  };
  onPieces(
      pieceCount, threads,
      [&] {
        return Tools{newCompressor(pieceLevel), newCompressor(1), {}};
      },
      [&](Tools& tools, size_t i) {
        const uint8_t* data = input.data() + bound(i);
        const size_t size = bound(i + 1) - bound(i);
        const bool last = i + 1 == pieceCount;
        const size_t sample = std::min(size, kQuickCheckMinimum);
        const bool hopeless = quickCheck &&
                              rawDeflate(tools.fast.get(), data, sample, tools.scratch, sample - 1) == 0 &&
                              rawDeflate(tools.fast.get(), data, size, tools.scratch, size - 1) == 0;
        Bytes piece;
        if (!hopeless) {
          const size_t n = rawDeflate(tools.slow.get(), data, size, tools.scratch,
                                      libdeflate_deflate_compress_bound(tools.slow.get(), size));
          if (n == 0) throw PackError("deflate compression failed");
          piece.reserve(n + 5);  // room for unfinishRawDeflate's stored block
          piece.assign(tools.scratch.begin(), tools.scratch.begin() + long(n));
          if (!last) unfinishRawDeflate(piece);
        }
        parts[i + 1] = hopeless ? storedBlocks(data, size, last) : std::move(piece);
        checks[i] = adler32(adler32(0, nullptr, 0), data, uInt(size));
      });

  parts.front() = zlibHeader(level);
  uLong check = adler32(0, nullptr, 0);
  for (size_t i = 0; i < pieceCount; ++i) check = adler32_combine(check, checks[i], z_off_t(bound(i + 1) - bound(i)));
  for (int shift = 24; shift >= 0; shift -= 8) parts.back().push_back(uint8_t(check >> shift));
  return stream;
}

// The level's way of compressing `input` into one zlib stream.
Stream compressStream(const Bytes& input, int level, unsigned threads, size_t parserPieceSize, bool quickCheck) {
  if (level < kMinLevel || level > kMaxLevel)
    throw PackError("compression level " + std::to_string(level) + " is outside 1 to 12");
  if (level <= 9) return zlibPieces(input, level, threads);
  if (cutsIntoPieces(input.size(), level, parserPieceSize))
    return parserPieces(input, level, threads, parserPieceSize, quickCheck);
  return libdeflateWhole(input, level);
}

Bytes collect(const std::function<void(const ByteSink&)>& emit) {
  Bytes out;
  // resize and copy rather than insert: GCC 12 sees an overflow in the
  // inlined insert of the 8-byte header that cannot happen.
  emit([&out](const uint8_t* data, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    if (size > 0) std::memcpy(out.data() + at, data, size);
  });
  return out;
}

}  // namespace

size_t Stream::size() const {
  size_t total = wholeSize;
  for (const Bytes& p : parts) total += p.size();
  return total;
}

void Stream::emit(const ByteSink& sink) const {
  if (whole) sink(whole.get(), wholeSize);
  for (const Bytes& p : parts) sink(p.data(), p.size());
}

void unfinishRawDeflate(Bytes& raw) {
  const LastBlock last = findLastBlock(raw);
  raw[last.start / 8] &= uint8_t(~(1u << (last.start % 8)));
  raw.resize((last.end + 7) / 8);
  const size_t used = last.end % 8;
  if (used == 0) return;
  raw.back() &= uint8_t((1u << used) - 1);
  // The stored block's three header bits spill into another byte when the
  // padding is shorter.
  if (8 - used < 3) raw.push_back(0);
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) raw.push_back(b);
}

bool cutsIntoPieces(size_t payloadSize, int level, size_t parserPieceSize) {
  return level <= 9 || payloadSize > parserPieceSize;
}

Bytes zlibCompress(const Bytes& input, int level, unsigned threads, size_t parserPieceSize) {
  const Stream stream = compressStream(input, level, threads, parserPieceSize, false);
  return collect([&](const ByteSink& sink) { stream.emit(sink); });
}

void checkRecordPayloadSize(size_t size) {
  if (size > size_t(std::numeric_limits<int32_t>::max()))
    throw PackError("record payload of " + std::to_string(size) + " bytes exceeds 2 GiB");
}

EncodedRecord encodeRecordParts(const Bytes& payload, Compression compression, int level, unsigned threads,
                                size_t parserPieceSize) {
  checkRecordPayloadSize(payload.size());
  EncodedRecord record;
  // The slow parser spends seconds on bytes that do not compress (packed
  // archives, media) only to store them: a fast pass decides first, over the
  // whole payload or piece by piece.
  const bool quickCheck = compression == Compression::Auto && level >= 10;
  const bool hopeless = quickCheck && !cutsIntoPieces(payload.size(), level, parserPieceSize) &&
                        payload.size() >= kQuickCheckMinimum && libdeflateWhole(payload, 1).size() >= payload.size();
  if (compression != Compression::Stored && !hopeless) {
    record.stream = compressStream(payload, level, threads, parserPieceSize, quickCheck);
    if (compression == Compression::Auto && record.stream.size() >= payload.size()) record.stream = Stream();
  }
  const bool stored = record.stream.size() == 0;
  if (stored) record.payload = &payload;
  writeLe32(record.header, int32_t(payload.size()));
  writeLe32(record.header + 4, stored ? 0 : int32_t(record.stream.size()));
  return record;
}

size_t EncodedRecord::size() const { return kRecordHeaderSize + (payload ? payload->size() : stream.size()); }

void EncodedRecord::emit(const ByteSink& sink) const {
  sink(header, kRecordHeaderSize);
  if (payload)
    sink(payload->data(), payload->size());
  else
    stream.emit(sink);
}

Bytes encodeRecord(const Bytes& payload, Compression compression, int level, unsigned threads, size_t parserPieceSize) {
  const EncodedRecord record = encodeRecordParts(payload, compression, level, threads, parserPieceSize);
  return collect([&](const ByteSink& sink) { record.emit(sink); });
}
