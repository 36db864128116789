// Shell quoting of single values (GLib's quoting rules).
#include "common/shellword.h"

#include <glib.h>

namespace cvha {

std::string shell_quote(std::string_view text) {
    std::string copy(text);
    gchar* quoted = g_shell_quote(copy.c_str());
    std::string out(quoted);
    g_free(quoted);
    return out;
}

}  // namespace cvha
