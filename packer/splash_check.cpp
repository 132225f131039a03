/*
 * Decodes the whole JPEG once with libjpeg to RGB, as the launcher does, and reports an error when
 * it cannot be decoded or a warning when libjpeg flags damage. libjpeg's fatal errors become
 * DecodeError exceptions through throwReason, so one catch handles every failure and the
 * decompressor is destroyed on both paths.
 */
#include "packer/splash_check.h"

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "ui/bmp_format.h"

namespace {

struct DecodeError {
  std::string reason;
};

// Replaces libjpeg's default error exit, which ends the process, with an exception carrying the
// formatted message.
[[noreturn]] void throwReason(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  throw DecodeError{text};
}

// Swallows warning and trace output so nothing is printed.
void quiet(j_common_ptr, int) {}

}  // namespace

SplashCheck checkSplashImage(const Bytes& jpeg) {
  SplashCheck check;
  // Answered before libjpeg is set up, with a message of its own.
  if (jpeg.empty()) {
    check.error = "the image is empty";
    return check;
  }
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = throwReason;
  errors.emit_message = quiet;
  jpeg_create_decompress(&info);
  try {
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // The launcher asks for RGB; a CMYK or YCCK image has no such conversion.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    BmpGeometry geometry;
    // Output dimensions are known only after jpeg_start_decompress.
    if (!bmpGeometry(info.output_width, info.output_height, &geometry))
      throw DecodeError{"the image is too large for a bitmap"};
    // One row of width times components, 1920 samples for a 640-wide RGB image; rows are read and
    // discarded, so memory stays at one row.
    std::vector<JSAMPLE> row(size_t(info.output_width) * size_t(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height)
      if (jpeg_read_scanlines(&info, rows, 1) != 1) throw DecodeError{"the image ends early"};
    // The launcher's source supplies a fake end marker: a truncated file
    // shows, but libjpeg warns; a corrupt one fails above.
    jpeg_finish_decompress(&info);
    if (errors.num_warnings > 0) {
      char text[JMSG_LENGTH_MAX];
      (*errors.format_message)(reinterpret_cast<j_common_ptr>(&info), text);
      check.warning = std::string("libjpeg reports damage (") + text + ")";
    }
  } catch (const DecodeError& e) {
    // An empty formatted message falls back to a generic reason.
    check.error = e.reason.empty() ? "not a JPEG image" : e.reason;
  }
  jpeg_destroy_decompress(&info);
  return check;
}
