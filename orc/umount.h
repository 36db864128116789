// Forced unmount of a disk-mount resource and deactivation of an LVM volume,
// with the probes of the mount table, the partition table and the device
// they use. Runs in the executor's child processes and blocks while it works.
// Every command runs from an argument vector; nothing passes through a shell.
#pragma once

#include <string>
#include <vector>

// 0 when the mount point is no longer mounted, 1 when it cannot be freed (and
// for an empty device or mount point). A trailing '/' of the mount point is
// removed first.
[[nodiscard]] int forcestop_mountpoint(const std::string& dev, const std::string& mountpoint);

// 0 when "lvchange -an" succeeded within 3 tries; -1 when it failed or the
// device cannot be read.
[[nodiscard]] int lvm_deactivate(const std::string& dev);

// 1 if the mount table has a line whose device is the device path (or its
// variant with one trailing '/' added or removed) and whose mount point is
// the mount point, both compared whole; 0 if none; -1 when the table cannot
// be read. The kind is "disk".
[[nodiscard]] int check_mount_by_name(const std::string& dev, const std::string& mountpoint,
                                      const std::string& kind);

// 0 if a line has exactly this mount point and a device field that names a
// file with the same device number and containing file system as the device
// path; -1 otherwise or when either file cannot be examined.
[[nodiscard]] int check_mount_status_by_devno(const std::string& dev, const std::string& mountpoint);

// 0 if the path is a block device, -1 otherwise.
[[nodiscard]] int is_block_device(const std::string& path);

// Lines whose device is the path or its variant; -1 when the table cannot be read.
[[nodiscard]] int count_device_mounts(const std::string& dev);

// Lines whose mount point is the mount point; -1 when the table cannot be read.
[[nodiscard]] int count_mountpoint_mounts(const std::string& mountpoint);

// Unmounts every file system mounted strictly below the mount point, the
// latest mounted first; 0, -1 when the mount table cannot be read.
[[nodiscard]] int umount_nested_mounts(const std::string& mountpoint);

// 0 if the directory is a mount point (or the root); -1 if not or on error.
[[nodiscard]] int check_is_mountpoint(const std::string& dir);

// Kills the processes using the mount (their list appended to the cluster
// log first): 0 when the kill command succeeded; -1 after 3 failed tries.
[[nodiscard]] int fuser_kill_mountpoint(const std::string& mountpoint);

// Runs the command (argv[0] searched on PATH) up to `tries` times with 0.5 s
// pauses after failures: 0 when a run exits 0, -1 otherwise.
[[nodiscard]] int run_command_retry(const std::vector<std::string>& argv, int tries);

// "umount <device>" with retries, nested unmounts and, with force, killing
// the users: 0 when it succeeded, -1 otherwise.
[[nodiscard]] int umount_device_retry(const std::string& dev, const std::string& mountpoint, int force);

// The same with "umount <mount point>".
[[nodiscard]] int umount_mountpoint_retry(const std::string& dev, const std::string& mountpoint, int force);

// 0 when one page of the device can be read with direct I/O; -1 otherwise.
[[nodiscard]] int check_device_readable(const std::string& dev);

// Size in 1 KiB blocks from the partition table; 0 when the device is not
// listed; -1 on error.
[[nodiscard]] long long get_partition_size_kb(const std::string& dev);

namespace cvha {

// The pauses between retries (milliseconds). Tests replace it so that the
// minutes of waiting these operations allow pass at once.
using umount_pause_fn = void (*)(unsigned ms);
void set_umount_pause(umount_pause_fn fn);

}  // namespace cvha
