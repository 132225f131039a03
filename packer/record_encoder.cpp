#include "packer/record_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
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
  out.resize(produced);
  return out;
}

// `front` bytes of room (zeros) before the stream, for the record's header.
Bytes zlibPieces(const Bytes& input, int level, unsigned threads, size_t front) {
  const size_t pieceCount = std::max<size_t>(1, (input.size() + kPieceSize - 1) / kPieceSize);
  std::vector<Bytes> pieces(pieceCount);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<size_t>(threads, pieceCount));
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; !failed && (i = next++) < pieceCount;) {
      try {
        const size_t begin = i * kPieceSize, end = std::min(input.size(), begin + kPieceSize);
        pieces[i] = deflatePiece(input, begin, end, level, i + 1 == pieceCount);
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);

  // RFC 1950: deflate with a 32 KiB window, the level's hint in FLEVEL.
  const uint8_t flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const uint8_t cmf = 0x78;
  uint8_t flg = uint8_t(flevel << 6);
  flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
  size_t total = front + 6;
  for (const Bytes& p : pieces) total += p.size();
  Bytes out(front);
  out.reserve(total);
  out.push_back(cmf);
  out.push_back(flg);
  for (Bytes& p : pieces) {
    out.insert(out.end(), p.begin(), p.end());
    Bytes().swap(p);
  }
  uLong check = adler32(0, nullptr, 0);
  for (size_t at = 0; at < input.size(); at += kPieceSize)
    check = adler32(check, input.data() + at, uInt(std::min(kPieceSize, input.size() - at)));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(check >> shift));
  return out;
}

Bytes libdeflateWhole(const Bytes& input, int level, size_t front) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) throw PackError("out of memory for the deflate encoder");
  // Left uninitialised: only the pages the stream reaches get memory.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), input.size());
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
  const size_t length = libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), buffer.get(), bound);
  if (length == 0) throw PackError("deflate compression failed");
  Bytes out(front + length);
  std::copy(buffer.get(), buffer.get() + length, out.begin() + long(front));
  return out;
}

Bytes compressAfter(const Bytes& input, int level, unsigned threads, size_t front) {
  if (level < kMinLevel || level > kMaxLevel)
    throw PackError("compression level " + std::to_string(level) + " is outside 1 to 12");
  return level <= 9 ? zlibPieces(input, level, threads, front) : libdeflateWhole(input, level, front);
}

}  // namespace

Bytes zlibCompress(const Bytes& input, int level, unsigned threads) { return compressAfter(input, level, threads, 0); }

void checkRecordPayloadSize(size_t size) {
  if (size > size_t(std::numeric_limits<int32_t>::max()))
    throw PackError("record payload of " + std::to_string(size) + " bytes exceeds 2 GiB");
}

Bytes encodeRecord(const Bytes& payload, Compression compression, int level, unsigned threads) {
  checkRecordPayloadSize(payload.size());
  if (compression != Compression::Stored) {
    // The stream lands behind the header's room: no second copy of it.
    Bytes record = compressAfter(payload, level, threads, kRecordHeaderSize);
    const size_t streamSize = record.size() - kRecordHeaderSize;
    if (compression == Compression::Deflate || streamSize < payload.size()) {
      writeLe32(record.data(), int32_t(payload.size()));
      writeLe32(record.data() + 4, int32_t(streamSize));
      return record;
    }
  }
  Bytes record(kRecordHeaderSize + payload.size());
  writeLe32(record.data(), int32_t(payload.size()));
  writeLe32(record.data() + 4, 0);
  std::copy(payload.begin(), payload.end(), record.begin() + kRecordHeaderSize);
  return record;
}
