// Compression of large cluster messages: selects the bzip2 plugin.
#include "common/msg_compress.h"

#include "common/glue.h"
#include "common/paths.h"

int init_msg_compression() {
    if (cl_set_compress_fns("bz2") != HA_OK) {
        cl_log(LOG_ERR, "init_msg_compression: cannot load the bz2 compressor from %s", cvha::COMPRESS_PLUGIN_DIR);
        return 0;
    }
    return 1;
}
