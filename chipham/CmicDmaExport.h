// CMICDMA_EXPORT and CMICDMA_HIDDEN: what libcmicdma.so shows to the dynamic linker.
// The library is compiled with hidden visibility, so only what carries CMICDMA_EXPORT is its
// interface: the engine, the request reactor, the completed-transfer log, the chip HAMs and their
// register value types, the factories and the hooks declared beside them. A marked class exports
// its out-of-line members, vtable and type_info (clients subclass the HAMs and catch by type);
// its generic view and the private helpers that no inline member calls stay inside the library
// with CMICDMA_HIDDEN.
#pragma once

#define CMICDMA_EXPORT __attribute__((visibility("default")))
#define CMICDMA_HIDDEN __attribute__((visibility("hidden")))
