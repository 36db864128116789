// Probes and actions on the machine that several programs share: killing
// processes by command name, checking a lock-disk path, kernel modules, and
// the LVM volume group and physical volume behind a device.
#pragma once

#include <string>

// Sends sig to every process whose command path ends in "/" + name, except
// the caller. 0; -1 for an empty name or one longer than 32 characters, or
// when the process list cannot be read ("kill_process: popen failed").
[[nodiscard]] int kill_process(const std::string& name, int sig);

// Ends the holder of a pid file before a new instance takes it: SIGTERM,
// then (a pending alarm cancelled) up to `probes` sleeps of `probe_s`
// seconds while it still exists; one still alive after them gets SIGKILL.
// True when SIGKILL was sent; false when it ended or SIGTERM failed.
bool terminate_or_kill(int pid, int probes, unsigned probe_s);

// 1 if path is a block or character device that opens read-write with direct
// and synchronous I/O, answers the sector-size query and takes close-on-exec;
// else 0 with the failing step logged.
[[nodiscard]] int disk_validate(const std::string& path);

// Loads the module with modprobe: 0 on success, 1 on failure; -1 for an empty
// name ("insmod_module modname:(nil)" on standard error).
[[nodiscard]] int insmod_module(const std::string& modname);

// 0 if a line of lsmod contains the name, 1 if none does; -1 for an empty name.
[[nodiscard]] int check_module_insmod(const std::string& modname);

// 1 if lvdisplay accepts dev (an LVM volume), 2 if its text before the first
// ':' (at most 64 characters) is an IPv4 address (network storage), else 0;
// -1 for an empty text.
[[nodiscard]] int ha_get_diskmount_type_by_dev(const std::string& dev);

// The volume group of an LVM device path (/dev/mapper/VG-LV, /dev/VG/LV, or a
// bare name): 1 with vgname set, else 0.
[[nodiscard]] int ha_get_lvm_vgname(const std::string& path, std::string& vgname);

// The physical volume of a volume group, from pvs, else from pvscan: 1 with
// pvname set, else 0 (an empty group is logged and gives 0).
[[nodiscard]] int ha_get_lvm_pvdisk(const std::string& vgname, std::string& pvname);

// The first "pvs" line whose second word is the group and whose first word
// begins with "/dev/": 1 with pvname set to that first word, else 0.
[[nodiscard]] int get_pvname_by_pvs_cmd(const std::string& vgname, std::string& pvname);

// The first "pvscan" line whose PV word begins with "/dev/" and whose VG word
// is the group (whole word): 1 with pvname set, else 0.
[[nodiscard]] int get_pvname_by_pvscan_cmd(const std::string& vgname, std::string& pvname);

// The word after the label (a whole word) in line: 1 with word set; 0 when
// there is none or it has 128 characters or more (logged).
[[nodiscard]] int pvscan_word_after(const std::string& line, const std::string& label, std::string& word);
