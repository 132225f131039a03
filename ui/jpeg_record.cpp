/*
 * Reads a whole record into a malloc'ed buffer, which the unique_ptr frees on every path, and
 * hands it to decodeJpeg.
 */
#include <cstdlib>
#include <memory>

#include "package/record_store.h"
#include "ui/jpeg_decoder.h"

bool decodeJpegRecord(const char* key, const JpegRowSink& sink) {
  const int32_t size = recordSize(key);
  if (size <= 0) return false;
  std::unique_ptr<JOCTET, decltype(&std::free)> record(static_cast<JOCTET*>(std::malloc(size_t(size))), &std::free);
  if (!record || !readRecord(key, record.get(), size)) return false;
  return decodeJpeg(record.get(), size, sink);
}
