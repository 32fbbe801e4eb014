/* The boundary between the Orvane engine and the Vandrels module.
 *
 * This header is the one place where the records that cross the boundary are
 * written down. The module and the stand-in engine both include it. Like any
 * loadable-extension interface, the tables here are fixed in field order and
 * may only ever grow at the end: never reorder, never remove.
 *
 * All records are plain C, native-endian, for a 64-bit platform. Text is UTF-8
 * without a terminating zero.
 */
#ifndef VANDRELS_ABI_H
#define VANDRELS_ABI_H

#ifdef __cplusplus
#include <cstdint>
namespace vandrels::abi {
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

/* A borrowed byte string owned by the caller. When len is 0 the pointer is
 * never read and may be null. Passed by value. */
typedef struct Str {
    const uint8_t *ptr;
    uint64_t len;
} Str;

/* A byte string allocated by one side and owned by the receiver until it is
 * handed back to the allocating side's release function (the module's
 * free_buffer for module buffers, HostApi.free for engine buffers). A buffer
 * whose capacity is 0 owns no storage. */
typedef struct Buffer {
    uint8_t *ptr;
    uint64_t len;      /* bytes in use */
    uint64_t capacity; /* bytes allocated */
} Buffer;

/* The engine's callback table, passed with every call. */
typedef struct HostApi {
    /* Reserved for the engine; the module never reads it. */
    void *reserved;
    /* Runs the engine method `method` with the JSON text `request`. The module
     * sets *response to {NULL, 0, 0} beforehand; the engine fills it in. Status
     * 0 is success; anything else is failure, with the error text in
     * *response. Responses over 128 MiB are refused by the module. */
    int32_t (*invoke)(void *host_context, Str method, Str request, Buffer *response);
    /* Releases a response that invoke filled in, with the engine's allocator. */
    void (*free)(Buffer buffer);
} HostApi;

/* The module object; opaque to the engine. */
typedef struct Mod Mod;

/* The entry table returned by orvane_mod_v1: six 64-bit words. */
typedef struct API {
    /* Always 1. */
    uint64_t version;
    /* Numeric realm query: kind 0..5, input x,y,z (and w for kind 2), output
     * four doubles. False when not answered; output is then untouched. */
    bool (*query)(uint32_t kind, const double *input, double *output);
    /* Creates a module from the package root text (UTF-8). Null on failure,
     * with the error text in *error when error is not null. */
    Mod *(*create)(Str config, Buffer *error);
    /* Runs one hook. *out, when out is not null, always receives a fresh
     * buffer (the JSON result on status 0, the error text on status 1); its
     * previous contents are overwritten unread. */
    int32_t (*call)(Mod *mod, const HostApi *host, void *host_context, Str hook, Str input, Buffer *out);
    /* Destroys a module; null is ignored. */
    void (*destroy)(Mod *mod);
    /* Releases a buffer this module produced; capacity 0 is ignored. Buffers
     * may be freed after the module that made them was destroyed. */
    void (*free_buffer)(Buffer buffer);
} API;

/* The one exported symbol, and the type of a pointer to it. */
#define VANDRELS_ENTRY_SYMBOL "orvane_mod_v1"
typedef const API *(*orvane_mod_v1_fn)(void);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace vandrels::abi */
#endif

#endif
