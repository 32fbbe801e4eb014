// tinygltf's implementation, compiled once for the stand-in (without its
// image codecs: see CMakeLists.txt).
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
