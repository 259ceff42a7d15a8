// library.cc - the frame's own exports: the block size check, the library's
// version and the stray CParsedURL assignment that hosts link against.
#include <cstring>

#include "tarvex.h"

extern "C" TVX_API int TVX_CALL cipspsize(int size) { return size == TVX_CONTROLBLOCK_SIZE ? 0 : -1; }

extern "C" TVX_API const char* TVX_CALL tvx_version(void) { return TVX_VERSION_STRING; }

CParsedURL& CParsedURL::operator=(const CParsedURL& other) {
  if (this != &other) std::memcpy(words, other.words, sizeof words);
  return *this;
}
