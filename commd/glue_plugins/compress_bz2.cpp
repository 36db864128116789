// bzip2 compressor for cluster-glue's message library: registers the
// "compress" interface "bz2" (compress, decompress, name) when the library
// loads this plugin; large cluster messages travel compressed with it.
#define CVHA_GLUE_PILS
#define PIL_PLUGINTYPE compress
#define PIL_PLUGINTYPE_S "compress"
#define PIL_PLUGIN bz2
#define PIL_PLUGIN_S "bz2"
#define PIL_PLUGINLICENSE "corvaneha"
#define PIL_PLUGINLICENSEURL URL_PUBDOM

#include <bzlib.h>

#include <climits>

#include "common/glue.h"

namespace {

constexpr int BLOCK_SIZE_100K = 9;  // bzip2's default block size
constexpr int WORK_FACTOR = 30;      // bzip2's default

// Lengths beyond what libbz2 counts in an unsigned int are refused.
bool lengths_fit(const char* dest, const size_t* destlen, const char* src, size_t srclen) {
    return dest != nullptr && destlen != nullptr && (src != nullptr || srclen == 0) && srclen <= UINT_MAX;
}

int bz2_compress(char* dest, size_t* destlen, const char* src, size_t srclen) {
    if (!lengths_fit(dest, destlen, src, srclen)) return HA_FAIL;
    unsigned int out = *destlen > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(*destlen);
    int rc = BZ2_bzBuffToBuffCompress(dest, &out, const_cast<char*>(src), static_cast<unsigned int>(srclen),
                                      BLOCK_SIZE_100K, 0, WORK_FACTOR);
    if (rc != BZ_OK) {
        cl_log(LOG_ERR, "bz2_compress: compression failed (%d)", rc);
        return HA_FAIL;
    }
    *destlen = out;
    return HA_OK;
}

// The output never exceeds the buffer the library gives.
int bz2_decompress(char* dest, size_t* destlen, const char* src, size_t srclen) {
    if (!lengths_fit(dest, destlen, src, srclen)) return HA_FAIL;
    unsigned int out = *destlen > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(*destlen);
    int rc = BZ2_bzBuffToBuffDecompress(dest, &out, const_cast<char*>(src), static_cast<unsigned int>(srclen), 0, 0);
    if (rc != BZ_OK) {
        cl_log(LOG_ERR, "bz2_decompress: decompression failed (%d)", rc);
        return HA_FAIL;
    }
    *destlen = out;
    return HA_OK;
}

const char* bz2_name() { return "bz2"; }

hb_compress_fns bz2_ops = {bz2_compress, bz2_decompress, bz2_name};

PIL_rc close_interface(PILInterface*, void*) { return PIL_OK; }

PIL_PLUGIN_BOILERPLATE2("1.0", Debug)

PILInterface* our_interface = nullptr;
void* our_imports = nullptr;

}  // namespace

extern "C" PIL_rc PIL_PLUGIN_INIT(PILPlugin* us, PILPluginImports* imports, void* /*user_ptr*/) {
    imports->register_plugin(us, &OurPIExports);
    return imports->register_interface(us, PIL_PLUGINTYPE_S, PIL_PLUGIN_S, &bz2_ops, close_interface, &our_interface,
                                       &our_imports, nullptr);
}
