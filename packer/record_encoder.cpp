#include "packer/record_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <limits>
#include <memory>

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

static Bytes zlibLevel9(const Bytes& input) {
  uLongf length = compressBound(uLong(input.size()));
  Bytes out(length);
  // windowBits 15 and memLevel 8 are compress2's defaults: a 32 KiB window.
  if (compress2(out.data(), &length, input.data(), uLong(input.size()), 9) != Z_OK)
    throw PackError("zlib compression failed");
  out.resize(length);
  return out;
}

static Bytes libdeflateLevel12(const Bytes& input) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(12), &libdeflate_free_compressor);
  if (!compressor) throw PackError("out of memory for the deflate encoder");
  Bytes out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
  const size_t length = libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
  if (length == 0) throw PackError("deflate compression failed");
  out.resize(length);
  return out;
}

Bytes zlibCompress(const Bytes& input, DeflateEncoder encoder) {
  return encoder == DeflateEncoder::Zlib9 ? zlibLevel9(input) : libdeflateLevel12(input);
}

Bytes encodeRecord(const Bytes& payload, Compression compression, DeflateEncoder encoder) {
  if (payload.size() > size_t(std::numeric_limits<int32_t>::max()))
    throw PackError("record payload of " + std::to_string(payload.size()) + " bytes exceeds 2 GiB");
  Bytes stream;
  if (compression != Compression::Stored) {
    stream = zlibCompress(payload, encoder);
    if (compression == Compression::Auto && stream.size() >= payload.size()) stream.clear();
  }
  const bool stored = stream.empty();
  const Bytes& body = stored ? payload : stream;
  Bytes record(kRecordHeaderSize + body.size());
  writeLe32(record.data(), int32_t(payload.size()));
  writeLe32(record.data() + 4, stored ? 0 : int32_t(stream.size()));
  std::copy(body.begin(), body.end(), record.begin() + kRecordHeaderSize);
  return record;
}
