/*
 * Presents the embedded picture's bytes, bounded by two external symbols, as a span that copies
 * nothing.
 */
#include "resources/builtin_picture.h"

extern "C" const std::uint8_t quellmark_builtin_picture_begin[];
extern "C" const std::uint8_t quellmark_builtin_picture_end[];

namespace resources {

std::span<const std::uint8_t> BuiltinPictureFile() {
  return {quellmark_builtin_picture_begin, quellmark_builtin_picture_end};
}

}  // namespace resources
