// Ownership of cluster-glue messages (see ha_msg_ptr.h).
#include "common/ha_msg_ptr.h"

namespace cvha {

ha_msg_ptr make_ha_msg() { return ha_msg_ptr(ha_msg_new(0)); }

}  // namespace cvha
