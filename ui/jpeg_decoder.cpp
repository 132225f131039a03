/*
 * Decodes a JPEG held in memory through libjpeg. The source manager hands over the whole payload
 * on the first fill and a fake end-of-image marker after that, and error_exit throws instead of
 * ending the process. decodeJpeg catches every throw, destroys the decompressor and reports false;
 * decoded rows go to the sink top row first.
 */
#include "ui/jpeg_decoder.h"

#include <new>

namespace {

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

void sourceNothing(j_decompress_ptr) {}

// libjpeg calls this when its buffer is empty: the first call gives all remaining bytes at once,
// and each later call gives the two-byte EOI again, so the decoder always meets an end instead of
// a suspension.
boolean sourceFill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<MemorySource*>(info->src);
  if (source->remaining != 0) {
    source->pub.next_input_byte = source->payload;
    source->pub.bytes_in_buffer = size_t(source->remaining);
    source->remaining = 0;
  } else {
    source->pub.next_input_byte = kFakeEndOfImage;
    source->pub.bytes_in_buffer = sizeof kFakeEndOfImage;
  }
  return TRUE;
}

// A skip past the buffer's end is capped at what is buffered; the rest of the skip is dropped, not
// carried to the next fill.
void sourceSkip(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  if (count <= 0 || source->bytes_in_buffer == 0) return;
  const size_t skip = size_t(count) < source->bytes_in_buffer ? size_t(count) : source->bytes_in_buffer;
  source->next_input_byte += skip;
  source->bytes_in_buffer -= skip;
}

}  // namespace

void throwingErrorExit(j_common_ptr info) { throw JpegError{info}; }

void useMemorySource(j_decompress_ptr info, const JOCTET* payload, int32_t size) {
  // Taken from the permanent pool, so it lives until jpeg_destroy_decompress and needs no free of
  // its own.
  auto* source = static_cast<MemorySource*>(
      info->mem->alloc_small(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(MemorySource)));
  source->pub.next_input_byte = nullptr;
  source->pub.bytes_in_buffer = 0;
  source->pub.init_source = sourceNothing;
  source->pub.fill_input_buffer = sourceFill;
  source->pub.skip_input_data = sourceSkip;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = sourceNothing;
  source->payload = payload;
  source->remaining = size;
  info->src = &source->pub;
}

bool decodeJpeg(const JOCTET* payload, int32_t size, const JpegRowSink& sink) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = throwingErrorExit;
  // Nothing in here may throw before the decompressor exists.
  jpeg_create_decompress(&info);
  try {
    useMemorySource(&info, payload, size);
    jpeg_read_header(&info, TRUE);
    // Before jpeg_start_decompress, whose buffers grow with the width too.
    if (info.image_width > kMaxSplashSide || info.image_height > kMaxSplashSide) throw std::bad_alloc();
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const JDIMENSION height = info.output_height;
    JSAMPARRAY row = info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            width * JDIMENSION(info.output_components), 1);
    if (!sink.begin(sink.context, width, height)) throw std::bad_alloc();
    while (info.output_scanline < height) {
      const JDIMENSION s = info.output_scanline;
      // The source never suspends, so a row always comes.
      if (jpeg_read_scanlines(&info, row, 1) != 1) throw JpegError{reinterpret_cast<j_common_ptr>(&info)};
      sink.row(sink.context, s, row[0]);
    }
    jpeg_finish_decompress(&info);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_destroy_decompress(&info);
  return true;
}
