/*
 * Serves the iconv table from linked addresses, so it never throws.
 */
#include "settings/iconv_functions.h"

namespace zarvo {

const IconvFunctions& iconv_functions() {
  static const IconvFunctions functions{&::iconv_open, &::iconv, &::iconv_close};
  return functions;
}

}  // namespace zarvo
