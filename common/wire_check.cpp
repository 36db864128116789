// Framing check of wire-form messages: see wire_check.h.
#include "common/wire_check.h"

namespace cvha {

bool wire_frame_ok(const char* data, std::size_t len, std::string* why) {
    // Placeholder: the full check of both forms replaces this.
    if (data == nullptr || len == 0) {
        if (why != nullptr) *why = "empty";
        return false;
    }
    return true;
}

}  // namespace cvha
