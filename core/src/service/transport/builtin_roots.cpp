// The built-in set of public root certificates, embedded at build time (the PEM bundle that
// the build machine's ca-certificates package ships; cmake copies it into the build tree).
#include "service/transport/tls_roots.hpp"

asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden tessaron_builtin_roots_begin\n"
    ".globl tessaron_builtin_roots_begin\n"
    "tessaron_builtin_roots_begin:\n"
    ".incbin \"" TESSARON_BUILTIN_ROOTS_PEM
    "\"\n"
    ".hidden tessaron_builtin_roots_end\n"
    ".globl tessaron_builtin_roots_end\n"
    "tessaron_builtin_roots_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char tessaron_builtin_roots_begin[];
extern "C" const char tessaron_builtin_roots_end[];

namespace tessaron::core::transport {

std::string_view builtin_roots_pem() {
  return {tessaron_builtin_roots_begin,
          static_cast<std::size_t>(tessaron_builtin_roots_end - tessaron_builtin_roots_begin)};
}

}  // namespace tessaron::core::transport
