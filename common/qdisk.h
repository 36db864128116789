// Lock-disk raw I/O: a shared partition (or a bound raw device) opened for
// direct synchronous I/O, sector-rounded reads and writes through an aligned
// bounce buffer, and the device check (library cvha_qdisk); the start-up
// check of the disk's head, which needs the node's identity, is cvha_common's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The smallest usable partition.
inline constexpr off_t QDISK_MIN_SIZE = 0x88000;
// qh_partid at offset 0: magic, then the partition size in MB.
inline constexpr std::uint32_t QDISK_MAGIC = 0x421314DC;
inline constexpr off_t QH_PARTID_OFFSET = 0;
inline constexpr std::size_t QH_PARTID_SIZE = 8;
// qh_info at offset 4096: service count, node count, 32 node names and 16
// service names of 132 bytes each (NUL-padded; unused entries begin with 0).
inline constexpr off_t QH_INFO_OFFSET = 4096;
inline constexpr std::size_t QH_NAME_SIZE = 132;
inline constexpr std::size_t QH_NODE_MAX = 32;
inline constexpr std::size_t QH_SERVICE_MAX = 16;
inline constexpr std::size_t QH_INFO_SIZE = 8 + (QH_NODE_MAX + QH_SERVICE_MAX) * QH_NAME_SIZE;
// One qh_servlock record per service slot, then one status_id and one
// status_hb block per node slot, every slot 0x2000 bytes apart.
inline constexpr off_t QH_SERVLOCK_BASE = 0x9000;
inline constexpr off_t QH_STATUS_BASE = 0x48000;
inline constexpr off_t QH_SLOT_STRIDE = 0x2000;
inline constexpr off_t QH_STATUS_HB_SHIFT = 0x1000;
inline constexpr std::size_t QH_SERVLOCK_SIZE = 264;
inline constexpr std::size_t QH_STATUS_ID_SIZE = 8;
inline constexpr std::size_t QH_STATUS_HB_SIZE = 140;
inline constexpr std::uint32_t QH_STATUS_ID_BASE = 0x57D6B601;
inline constexpr std::uint32_t QH_STATUS_ID_STEP = 0x5432123;

[[nodiscard]] inline off_t servlock_offset(std::size_t slot) {
    return QH_SERVLOCK_BASE + static_cast<off_t>(slot) * QH_SLOT_STRIDE;
}
[[nodiscard]] inline off_t status_id_offset(std::size_t slot) {
    return QH_STATUS_BASE + static_cast<off_t>(slot) * QH_SLOT_STRIDE;
}
[[nodiscard]] inline off_t status_hb_offset(std::size_t slot) {
    return status_id_offset(slot) + QH_STATUS_HB_SHIFT;
}
// The id word of node slot j (unsigned arithmetic wraps modulo 2^32).
[[nodiscard]] inline std::uint32_t status_id_of(std::size_t slot) {
    return QH_STATUS_ID_BASE + static_cast<std::uint32_t>(slot) * QH_STATUS_ID_STEP;
}

// The layout's 32-bit words are little-endian whatever the host.
[[nodiscard]] inline std::uint32_t qdisk_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void qdisk_put_le32(unsigned char* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}
// The text of a NUL-padded name field (a full field has no NUL).
[[nodiscard]] inline std::string qdisk_name(const unsigned char* field) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, QH_NAME_SIZE));
}

// The device handle: the caller sets path; qdisk_open fills the rest.
struct qdisk_dev {
    int fd = -1;             // -1 while closed
    std::string path;
    long sector_size = 0;    // from the block-device sector-size request
    long alignment = 0;      // the system page size
};

// 0 with the device open; a negative value on failure, the handle closed.
[[nodiscard]] int qdisk_open(qdisk_dev* disk);

// The result of close (0); -1 for no handle or a closed one. fd becomes -1.
[[nodiscard]] int qdisk_close(qdisk_dev* disk);

// Reads len bytes at offset (a multiple of the sector size): len, or -1.
[[nodiscard]] ssize_t qdisk_read(qdisk_dev* disk, off_t offset, void* buf, std::size_t len);

// Writes len bytes at offset (a multiple of the sector size), zero-filling
// the rest of the last sector, then flushes under a 5 s alarm: len, or -1.
[[nodiscard]] ssize_t qdisk_write(qdisk_dev* disk, off_t offset, const void* buf, std::size_t len);

// 0 when disk->path is a usable lock-disk device, else -1.
[[nodiscard]] int qdisk_validate(qdisk_dev* disk);

// 0 when the partition carries a lock-disk head whose counts agree with its
// lists and which lists the local node; else -1 (in cvha_common).
[[nodiscard]] int qdisk_check(const std::string& path);

// How qdisk_validate judges a path by its name and file type (st_mode).
enum class qdisk_path_kind { usable, raw_not_char, invalid };
[[nodiscard]] qdisk_path_kind qdisk_classify_path(const std::string& path, mode_t mode);
