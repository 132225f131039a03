#pragma once
// Encodes one package record: int32 uncompressedSize, int32 compressedSize
// (0 = stored), then the stored payload or one zlib stream (RFC 1950, 32 KiB
// window) that inflates to exactly the payload.
#include <cstdint>
#include <string>

#include "packer/file_io.h"

enum class Compression { Auto, Stored, Deflate };

// "auto", "stored", "deflate"; false for anything else.
bool parseCompression(const std::string& text, Compression& out);

enum class DeflateEncoder { Zlib9, Libdeflate12 };

// The encoder that package records use; chosen by the deflate benchmark.
constexpr DeflateEncoder kPackageEncoder = DeflateEncoder::Libdeflate12;

// A complete zlib stream of the input.
Bytes zlibCompress(const Bytes& input, DeflateEncoder encoder);

// Auto deflates and keeps the stream only when it is smaller than the
// payload. PackError when the payload exceeds the int32 size fields.
Bytes encodeRecord(const Bytes& payload, Compression compression, DeflateEncoder encoder = kPackageEncoder);
