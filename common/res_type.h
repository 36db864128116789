// Resource kinds: the class index (position of the element name in
// haservices.xml's table) and the kind bit used in the state document and in
// traps. The two numberings must not be mixed; the map between them is here.
#pragma once

// Class index of a resource kind; the element name in haservices.xml.
enum ha_res_type_t : int {
    HA_RES_UNKNOWN = -1,
    HA_RES_PUBNIC = 0,
    HA_RES_IP = 1,
    HA_RES_DISKMOUNT = 2,
    HA_RES_RAWDISK = 3,
    HA_RES_APPLICATION = 4,
};

inline constexpr int HA_RES_TYPE_COUNT = 5;

// Kind bits (`rsc_kind_bits`): `type` of an `rsc` element, trap entity subtype.
enum rsc_kind_bits : unsigned {
    RSC_KIND_IP = 1,
    RSC_KIND_APPLICATION = 2,
    RSC_KIND_DISKMOUNT = 4,
    RSC_KIND_PUBNIC = 16,
    RSC_KIND_RAWDISK = 64,
};

// Element names by class index: "PubNIC", "IP", "DiskMount", "RawDisk", "Application".
extern const char* const ha_res_type_names[HA_RES_TYPE_COUNT];

// Class index of an element name (exact comparison); -1 for any other name or null.
[[nodiscard]] int ha_res_type_from_name(const char* name);

// Element name of a class index; null outside 0..4.
[[nodiscard]] const char* ha_res_type_to_name(int type);

// Kind bit of a class index: 0→16, 1→1, 2→4, 3→64, 4→2; any other index 0.
[[nodiscard]] unsigned ha_res_type_to_kind_bit(int type);
