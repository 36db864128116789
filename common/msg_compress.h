// Compression of large cluster messages: always bzip2, through the message
// library's compressor plugin (commd/glue_plugins), whatever the
// `compression` directive names. Both daemons select it before they send or
// receive a message.
#pragma once

// Selects the bzip2 compressor in the message library. 1, or 0 (logged) when
// the compressor cannot be loaded; messages then travel uncompressed.
int init_msg_compression();
