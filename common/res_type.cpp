// Resource kind tables: element names and the class-index to kind-bit map.
#include "common/res_type.h"

#include <cstring>

// Translates between element names, class indexes and kind bits by position in two parallel
// arrays, so both must keep the order of ha_res_type_t.
const char* const ha_res_type_names[HA_RES_TYPE_COUNT] = {
    "PubNIC", "IP", "DiskMount", "RawDisk", "Application",
};

namespace {

// Indexed by class, not sorted by bit: index 3, RawDisk, gives 64.
const unsigned kKindBits[HA_RES_TYPE_COUNT] = {
    RSC_KIND_PUBNIC, RSC_KIND_IP, RSC_KIND_DISKMOUNT, RSC_KIND_RAWDISK, RSC_KIND_APPLICATION,
};

}  // namespace

int ha_res_type_from_name(const char* name) {
    if (name == nullptr) {
        return HA_RES_UNKNOWN;
    }
    for (int i = 0; i < HA_RES_TYPE_COUNT; ++i) {
        if (std::strcmp(name, ha_res_type_names[i]) == 0) {
            return i;
        }
    }
    return HA_RES_UNKNOWN;
}

const char* ha_res_type_to_name(int type) {
    // The range check also stops HA_RES_UNKNOWN, which is -1 and would read before the table.
    if (type < 0 || type >= HA_RES_TYPE_COUNT) {
        return nullptr;
    }
    return ha_res_type_names[type];
}

unsigned ha_res_type_to_kind_bit(int type) {
    if (type < 0 || type >= HA_RES_TYPE_COUNT) {
        return 0;
    }
    return kKindBits[type];
}
