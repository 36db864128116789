// Lock-disk raw I/O. Every transfer goes through a bounce buffer aligned for
// direct I/O; writes are flushed under a bounded alarm.
#include "common/qdisk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/c_ptr.h"
#include "common/glue.h"

namespace {

// Moves byte ranges between caller buffers and a block device opened with O_DIRECT, which wants
// memory, offset and length to fit the sectors. qdisk_open has to come first, because it stores
// the descriptor and sector size the transfers work from. A read or write rounds its length up,
// takes a fresh bounce buffer, seeks, checks the alignment and moves whole sectors in one call; a
// short transfer counts as failure. qdisk_validate judges the path first, then tries an open and a
// close.
constexpr const char* kRawPrefix = "/dev/raw/raw";
constexpr unsigned kFlushAlarmSeconds = 5;

using Bounce = cvha::c_ptr<unsigned char, std::free>;

// The bytes moved for len: at least one sector, whole sectors.
std::size_t transfer_size(const qdisk_dev* disk, std::size_t len) {
    // A handle that was never opened has sector size 0; 512 keeps the division below defined, and
    // aligned() refuses the transfer later.
    const auto sector = static_cast<std::size_t>(disk->sector_size > 0 ? disk->sector_size : 512);
    const std::size_t size = std::max(len, sector);
    // Rounds up to whole sectors: with 512-byte sectors a length of 8 becomes 512, and the 6344
    // bytes of QH_INFO_SIZE become (6344 + 511) / 512 = 13 sectors, 6656 bytes.
    return (size + sector - 1) / sector * sector;
}

// A zeroed buffer aligned to the page and to twice the sector size, so the
// alignment rule of the transfer holds on any sector size.
Bounce bounce_buffer(const qdisk_dev* disk, std::size_t size) {
    const long page = disk->alignment > 0 ? disk->alignment : sysconf(_SC_PAGESIZE);
    // With a 4096-byte page, 512-byte sectors give max(4096, 1024) = 4096, while 4096-byte sectors
    // give 8192, which page alignment alone would not guarantee.
    const auto align = static_cast<std::size_t>(std::max(page, 2 * disk->sector_size));
    void* raw = nullptr;
    if (posix_memalign(&raw, align, size) != 0) return Bounce();
    std::memset(raw, 0, size);
    return Bounce(static_cast<unsigned char*>(raw));
}

bool aligned(const qdisk_dev* disk, const void* buf, std::size_t size) {
    const auto sector = static_cast<std::uintptr_t>(disk->sector_size);
    if (sector == 0) return false;
    return reinterpret_cast<std::uintptr_t>(buf) % (2 * sector) == 0 && size % sector == 0;
}

void no_alarm_action(int) {}

// SIGALRM only interrupts the flush while it is armed: the caller's own
// handling (or the default, which would end the process) is put back after.
class FlushAlarm {
public:
    FlushAlarm() {
        struct sigaction sa {};
        // sa_flags stays 0, so without SA_RESTART a call that the signal interrupts returns
        // instead of being resumed.
        sa.sa_handler = no_alarm_action;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_);
        alarm(kFlushAlarmSeconds);
    }
    FlushAlarm(const FlushAlarm&) = delete;
    FlushAlarm& operator=(const FlushAlarm&) = delete;
    ~FlushAlarm() {
        // The timer stops before the old action returns; in the other order a late SIGALRM could
        // still meet that action.
        alarm(0);
        sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
};

}  // namespace

// A block device is usable under any name, a character device only under the raw prefix. So
// /dev/raw/raw1 passes as a character device, a regular file of that name is raw_not_char, and
// /dev/null is invalid.
qdisk_path_kind qdisk_classify_path(const std::string& path, mode_t mode) {
    const bool raw_name = path.rfind(kRawPrefix, 0) == 0;
    if (S_ISBLK(mode)) return qdisk_path_kind::usable;
    if (raw_name) return S_ISCHR(mode) ? qdisk_path_kind::usable : qdisk_path_kind::raw_not_char;
    return qdisk_path_kind::invalid;
}

int qdisk_open(qdisk_dev* disk) {
    if (disk == nullptr) {
        cl_log(LOG_ERR, "%s %d: disk is NULL", "qdisk_open", __LINE__);
        return -1;
    }
    const int fd = open(disk->path.c_str(), O_RDWR | O_NONBLOCK | O_DIRECT | O_SYNC);
    if (fd < 0) {
        cl_log(LOG_ERR, "%s %d: Open fail: %s", "qdisk_open", __LINE__, strerror(errno));
        disk->fd = -1;
        return fd;
    }
    disk->fd = fd;
    // Later failures go through here, so a failed open leaves fd at -1 and a following qdisk_close
    // does not close the same number twice.
    const auto fail = [disk]() {
        close(disk->fd);
        disk->fd = -1;
        return -1;
    };
    int sector = 0;
    if (ioctl(fd, BLKSSZGET, &sector) != 0 || sector <= 0) {
        cl_log(LOG_ERR, "%s %d: MSG: %s", "qdisk_open", __LINE__, strerror(errno));
        return fail();
    }
    disk->sector_size = sector;
    disk->alignment = sysconf(_SC_PAGESIZE);

    // Linux refuses a seek past the end of a block device, so a small
    // partition is recognised by its size, not by a short seek.
    std::uint64_t bytes = 0;
    // The minimum equals the end of the last node slot: 0x48000 + 32 * 0x2000 = 0x88000. When the
    // size request itself fails, the seek below is left to decide.
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes < static_cast<std::uint64_t>(QDISK_MIN_SIZE)) {
        cl_log(LOG_ERR, "%s %d:Partition %s too small", "qdisk_open", __LINE__, disk->path.c_str());
        return fail();
    }
    const off_t pos = lseek(fd, QDISK_MIN_SIZE, SEEK_SET);
    if (pos < 0) {
        cl_log(LOG_ERR, "%s %d: Lseek fail: %s", "qdisk_open", __LINE__, strerror(errno));
        return fail();
    }
    if (pos < QDISK_MIN_SIZE) {
        cl_log(LOG_ERR, "%s %d:Partition %s too small", "qdisk_open", __LINE__, disk->path.c_str());
        return fail();
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) {
        cl_log(LOG_ERR, "%s %d: fcntl(F_GETFD)", "qdisk_open", __LINE__);
        return fail();
    }
    // Adds close-on-exec to the flags already set, so a program started by exec does not inherit
    // the lock disk's descriptor.
    if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        cl_log(LOG_ERR, "%s %d: fcntl(F_SETFD)", "qdisk_open", __LINE__);
        return fail();
    }
    return 0;
}

int qdisk_close(qdisk_dev* disk) {
    if (disk == nullptr || disk->fd < 0) return -1;
    const int result = close(disk->fd);
    // Cleared even when close reports an error, because the system may hand the same number out
    // again for another file.
    disk->fd = -1;
    return result;
}

ssize_t qdisk_read(qdisk_dev* disk, off_t offset, void* buf, std::size_t len) {
    if (disk == nullptr || buf == nullptr) {
        cl_log(LOG_ERR, "%s %d:disk is NULL or buf is NULL", "qdisk_read", __LINE__);
        return -1;
    }
    const std::size_t size = transfer_size(disk, len);
    Bounce bounce = bounce_buffer(disk, size);
    if (!bounce) return -1;
    const off_t pos = lseek(disk->fd, offset, SEEK_SET);
    if (pos != offset) {
        cl_log(LOG_ERR, "%s %d: can't seek to offset 0x%.8lu fd = %d ret_seek = 0x%.8lu",
               "diskRawReadShadow", __LINE__, static_cast<unsigned long>(offset), disk->fd,
               static_cast<unsigned long>(pos));
        cl_log(LOG_ERR, "%s %d: diskrawreadshadow fail", "qdisk_read", __LINE__);
        return -1;
    }
    bool ok = false;
    if (!aligned(disk, bounce.get(), size)) {
        cl_log(LOG_ERR, "data_info->buf or data_info->len err");
    } else {
        const ssize_t got = read(disk->fd, bounce.get(), size);
        ok = got == static_cast<ssize_t>(size);
        if (!ok) {
            cl_log(LOG_ERR, "%s %d: read err, len=%zu, ret=%d", "diskRawRead", __LINE__, size,
                   static_cast<int>(got));
        }
    }
    if (!ok) {
        cl_log(LOG_ERR, "%s %d: aligned read returned %d, not %zu.", "diskRawReadShadow", __LINE__,
               -1, size);
        cl_log(LOG_ERR, "%s %d: diskrawreadshadow fail", "qdisk_read", __LINE__);
        return -1;
    }
    // Copies only the len bytes asked for, not the padding of the last sector; the failure paths
    // above leave buf untouched.
    std::memcpy(buf, bounce.get(), len);
    return static_cast<ssize_t>(len);
}

ssize_t qdisk_write(qdisk_dev* disk, off_t offset, const void* buf, std::size_t len) {
    if (disk == nullptr || buf == nullptr) {
        cl_log(LOG_ERR, "qdisk_write:disk is NULL or buf is NULL");
        return -1;
    }
    // Whole sectors are replaced, so whatever the disk held after len in the last sector becomes
    // zero. Records that must not erase each other need separate sectors: a slot's status_id and
    // status_hb blocks lie 0x1000 apart, for example.
    const std::size_t size = transfer_size(disk, len);
    Bounce bounce = bounce_buffer(disk, size);
    if (!bounce) {
        cl_log(LOG_ERR, "posix_memalign fail");
        return -1;
    }
    std::memcpy(bounce.get(), buf, len);  // the rest of the last sector stays zero
    const off_t pos = lseek(disk->fd, offset, SEEK_SET);
    if (pos != offset) {
        cl_log(LOG_ERR, "%s %d: can't seek to offset 0x%.8lu fd = %d ret_seek = 0x%.8lu",
               "diskRawWriteShadow", __LINE__, static_cast<unsigned long>(offset), disk->fd,
               static_cast<unsigned long>(pos));
        cl_log(LOG_ERR, "%s %d: fail", "qdisk_write", __LINE__);
        return -1;
    }
    bool ok = false;
    if (!aligned(disk, bounce.get(), size)) {
        cl_log(LOG_DEBUG, "data_info->buf or data_info->len err");
    } else {
        const ssize_t put = write(disk->fd, bounce.get(), size);
        // write may accept fewer bytes than asked. No second call sends the remainder, so part of
        // the data can already be written when -1 is returned.
        ok = put == static_cast<ssize_t>(size);
        if (!ok) {
            cl_log(LOG_ERR, "%s %d: write err, len=%zu, ret=%d", "diskRawWrite", __LINE__, size,
                   static_cast<int>(put));
        }
    }
    if (!ok) {
        cl_log(LOG_DEBUG, "diskRawWriteShadow: aligned write returned %d, not %zu\n", -1, size);
        cl_log(LOG_ERR, "%s %d: fail", "qdisk_write", __LINE__);
        return -1;
    }
    {
        FlushAlarm bounded;
        fsync(disk->fd);
    }
    return static_cast<ssize_t>(len);
}

int qdisk_validate(qdisk_dev* disk) {
    if (disk == nullptr) {
        cl_log(LOG_ERR, "disk is NULL!");
        return -1;
    }
    struct stat st {};
    if (stat(disk->path.c_str(), &st) != 0) {
        cl_log(LOG_CRIT, "%s %d: stat error", "qdisk_validate", __LINE__);
        return -1;
    }
    switch (qdisk_classify_path(disk->path, st.st_mode)) {
    case qdisk_path_kind::usable:
        break;
    case qdisk_path_kind::raw_not_char:
        cl_log(LOG_ERR, "Warning: %s is not a block device.", disk->path.c_str());
        return -1;
    case qdisk_path_kind::invalid:
        cl_log(LOG_ERR, "The %s is invalid.You should bind the raw device to /dev/raw/rawX.",
               disk->path.c_str());
        return -1;
    }
    // Opening also runs the sector-size and minimum-size checks. The handle must be closed on
    // entry, since qdisk_open stores a new descriptor over fd.
    if (qdisk_open(disk) < 0) {
        cl_log(LOG_ERR, "%s: open %s for RDWR failed: %s", "qdisk_validate", disk->path.c_str(),
               strerror(errno));
        return -1;
    }
    if (qdisk_close(disk) != 0) {
        cl_log(LOG_ERR, "%s: close %s for RDWR failed: %s", "qdisk_validate", disk->path.c_str(),
               strerror(errno));
        return -1;
    }
    return 0;
}
