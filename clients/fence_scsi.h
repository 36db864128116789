// SCSI-3 persistent reservation fencing: reservation keys derived from the
// cluster and node names, and the sg_persist/sg_inq commands that register,
// check, reserve and release them on an LVM volume group's physical volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the local key is kept for the fence agent.
inline constexpr const char* FENCE_SCSI_KEY_FILE = "/var/run/cluster/fence_scsi.key";
// Reservation type the engine reserves with (write exclusive, registrants only).
inline constexpr int FENCE_SCSI_RESERVE_TYPE = 5;

// Folds the first 64 bytes of text (as unsigned bytes) into a non-negative
// 31-bit number, the same on every node; 0 for null or empty.
[[nodiscard]] long ha_string_xor_hash(const char* text);

// The key "%.4lx%.4lx" of the cluster's and then the node's hash. 1 with key
// set; 0 for a null name or a null key.
[[nodiscard]] int fence_scsi_make_key(const char* nodename, const char* clustername, std::string* key);

// Writes the key (no line end) to the key file: 1, or 0.
[[nodiscard]] int fence_scsi_write_key_file(const char* key);

// Registers the key on the group's physical volume: 1, or 0.
[[nodiscard]] int fence_scsi_register_key(const char* key, const char* vgname);

// 1 when the key is registered on the group's physical volume, 0 when not,
// 2 on error (no physical volume, the command cannot run).
[[nodiscard]] int fence_scsi_check_key(const char* key, const char* vgname);

// Reserves the group's physical volume with the key: 1, or 0.
[[nodiscard]] int fence_scsi_reserve_key(const char* key, const char* vgname, int type);

// When a reservation is held, clears registrations and reservation through
// the key: 1 released, 0 otherwise.
[[nodiscard]] int fence_scsi_release_key(const char* key, const char* vgname);

// 1 when the device's physical volume supports SCSI-3 reservations, else 0.
[[nodiscard]] int fence_scsi_check_spc3(const char* dev);

namespace cvha {
// A reservation key as a number: hexadecimal digits with or without "0x",
// at most 16 digits; nullopt for anything else.
[[nodiscard]] std::optional<std::uint64_t> parse_reservation_key(std::string_view text);
}  // namespace cvha
