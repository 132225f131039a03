#pragma once
// The splash image decoded at pack time with the stub's own library and the
// stub's own settings (JPEG to RGB), so that an image the launcher cannot
// show is found before the package ships.
#include <string>

#include "packer/file_io.h"

struct SplashCheck {
  std::string error;    // the launcher cannot decode it: no splash, no export
  std::string warning;  // it decodes, but libjpeg found damage
};

SplashCheck checkSplashImage(const Bytes& jpeg);
