#pragma once
// Encodes one package record: int32 uncompressedSize, int32 compressedSize
// (0 = stored), then the stored payload or one zlib stream (RFC 1950, 32 KiB
// window) that inflates to exactly the payload.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packer/file_io.h"

enum class Compression { Auto, Stored, Deflate };

// "auto", "stored", "deflate"; false for anything else.
bool parseCompression(const std::string& text, Compression& out);

// Levels 1 to 9: zlib's, the payload cut into pieces compressed on all cores;
// each piece is primed with the 32 KiB before it, so the stream loses almost
// nothing to the cut. Levels 10 to 12: libdeflate's near-optimal parser, a
// payload up to kParserPieceSize whole on one core (the builder keeps every
// core busy with several records at once), a larger one cut into pieces of
// about that size compressed on all cores. libdeflate cannot be primed, so
// these pieces are large: on text they cost about 0.1% against one stream.
// At level 10 a record of more than kLazyPieceCount pieces (64 MiB) takes
// libdeflate's lazy parser (its level 9): on text the near-optimal one costs
// 3.4 times its CPU (1.5 times zlib 9's) for 0.6% (on binaries 2 times for
// 3%), which on a large file is seconds more than the peer installer's zlib
// and is slower than it on cores that other work shares. 11 and 12 keep the
// near-optimal parser.
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 12;
// Chosen by scripts/bench.sh: the smallest package of the data set at the
// least CPU among 10 to 12, about 1% smaller than the peer installer's
// compiler and no slower on two cores; level 9 loses that 1%.
constexpr int kDefaultLevel = 10;
constexpr size_t kPieceSize = 1024 * 1024;
constexpr size_t kParserPieceSize = 4 * 1024 * 1024;
constexpr size_t kLazyPieceCount = 16;

// Whether a payload is cut into pieces compressed on all cores, so that its
// record is best encoded alone. `parserPieceSize` as kParserPieceSize: the
// bytes depend on it, tests make it small.
bool cutsIntoPieces(size_t payloadSize, int level, size_t parserPieceSize = kParserPieceSize);

// A complete zlib stream of the input. `threads` 0 takes every core; the bytes
// are the same for every number of threads.
Bytes zlibCompress(const Bytes& input, int level, unsigned threads = 0, size_t parserPieceSize = kParserPieceSize);

// A complete raw deflate stream made into the head of a longer one: its final
// block made non-final (an empty stored block ends it on a byte boundary, as
// zlib's sync flush does), so that another raw deflate stream can follow.
void unfinishRawDeflate(Bytes& raw);

// PackError when a payload of `size` bytes exceeds the int32 size fields.
void checkRecordPayloadSize(size_t size);

using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// A zlib stream in the parts it was made in, so that writing it out needs no
// copy of the whole: libdeflate's one buffer, or zlib's pieces.
struct Stream {
  std::unique_ptr<uint8_t[]> whole;
  size_t wholeSize = 0;
  std::vector<Bytes> parts;
  size_t size() const;
  void emit(const ByteSink& sink) const;
};

// A record ready to be written: the header, then the stream, or the payload
// itself when stored (which must then outlive the record).
struct EncodedRecord {
  uint8_t header[8] = {};
  Stream stream;
  const Bytes* payload = nullptr;
  size_t size() const;
  void emit(const ByteSink& sink) const;
};

// What encodeRecord returns, in parts.
EncodedRecord encodeRecordParts(const Bytes& payload, Compression compression, int level = kDefaultLevel,
                                unsigned threads = 0, size_t parserPieceSize = kParserPieceSize);

// Auto deflates and keeps the stream only when it is smaller than the
// payload. PackError when the payload exceeds the int32 size fields.
// `threads` as for zlibCompress.
Bytes encodeRecord(const Bytes& payload, Compression compression, int level = kDefaultLevel, unsigned threads = 0,
                   size_t parserPieceSize = kParserPieceSize);
