// Preloaded before the AddressSanitizer runtime when the binding layer is
// fuzzed on the sanitizer build: gcc's runtime defines libFuzzer's coverage
// entry points too (as no-ops) and, preloaded, would take the Python coverage
// that atheris registers and the comparisons it traces. These pass them on to
// the libFuzzer inside atheris's module.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

static void* g_libfuzzer;

static int find_libfuzzer(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    if (!strstr(info->dlpi_name, "atheris/core_with_libfuzzer")) return 0;
    g_libfuzzer = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    return 1;
}

// libFuzzer's own `name`, or null before atheris loaded it.
static void* libfuzzer_function(const char* name) {
    if (!g_libfuzzer) dl_iterate_phdr(find_libfuzzer, NULL);
    return g_libfuzzer ? dlsym(g_libfuzzer, name) : NULL;
}

#define FORWARD(name, type)                                              \
    void name(type a, type b) {                                          \
        static void (*real)(type, type);                                 \
        if (!real) real = (void (*)(type, type))libfuzzer_function(#name); \
        if (real) real(a, b);                                            \
    }

FORWARD(__sanitizer_cov_8bit_counters_init, uint8_t*)
FORWARD(__sanitizer_cov_pcs_init, const uintptr_t*)
FORWARD(__sanitizer_cov_trace_cmp1, uint8_t)
FORWARD(__sanitizer_cov_trace_cmp2, uint16_t)
FORWARD(__sanitizer_cov_trace_cmp4, uint32_t)
FORWARD(__sanitizer_cov_trace_cmp8, uint64_t)
FORWARD(__sanitizer_cov_trace_const_cmp1, uint8_t)
FORWARD(__sanitizer_cov_trace_const_cmp2, uint16_t)
FORWARD(__sanitizer_cov_trace_const_cmp4, uint32_t)
FORWARD(__sanitizer_cov_trace_const_cmp8, uint64_t)
