#pragma once
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

// Decoding of a JPEG record from memory, shared by the splash screen (UI
// thread) and the splash export (worker thread). Each call has its own
// decompressor, so the two never share state.

// A libjpeg source over a payload in memory. At the end of the payload it
// hands a fake EOI, so a truncated file decodes as far as its data goes.
struct MemorySource {
  jpeg_source_mgr pub;
  const JOCTET* payload;
  int32_t remaining;
};

// What error_exit throws; the decoding functions catch it (and anything else).
struct JpegError {
  j_common_ptr info;
};

[[noreturn]] void throwingErrorExit(j_common_ptr info);
// Allocates a MemorySource from the permanent pool and makes it the source.
void useMemorySource(j_decompress_ptr info, const JOCTET* payload, int32_t size);

// Receives the decoded image: begin once with the size (false when its pixel
// buffer cannot be allocated, which fails the decoding), then each RGB row,
// top row first.
struct JpegRowSink {
  void* context;
  bool (*begin)(void* context, uint32_t width, uint32_t height);
  void (*row)(void* context, uint32_t rowFromTop, const JSAMPLE* rgb);
};

// The largest width and height a splash may have: above the 7680 x 4320 of
// the largest screens by a margin. A header claiming more is refused before
// any pixel buffer exists: a few hundred bytes could otherwise claim 65500 x
// 65500 pixels and gigabytes of memory.
constexpr uint32_t kMaxSplashSide = 8192;

// Decodes a JPEG file held in memory into the sink. False on every decoder
// error, on an image wider or higher than kMaxSplashSide and when begin fails.
// No Win32 here: it builds and is tested natively.
bool decodeJpeg(const JOCTET* payload, int32_t size, const JpegRowSink& sink);

// Reads the record and decodes it as decodeJpeg does; false on a missing or
// unreadable record too.
bool decodeJpegRecord(const char* key, const JpegRowSink& sink);
