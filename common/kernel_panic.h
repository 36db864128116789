// Ending the node at once through the kernel's magic SysRq interface, with a
// synchronous record of why in the cluster log, and the start-up check that
// the running kernel has SysRq built in.
#pragma once

// For 242 (reboot, SysRq 'b') and 243 (power off, SysRq 'o'): writes the panic
// record of the message (null or length 0: none), enables SysRq and triggers
// it three times; every failed step becomes a panic record. Returns 0 (only
// if the machine is still running). Any other code: 0 at once.
int kernel_panic(int type, const char* message, int length);

// Writes a 512-byte record to the cluster log synchronously: blanks, the text
// centred at offset (512 - length) / 2, a line feed as the last byte. Nothing
// for a null text or a length outside 0..512.
void kernel_panic_write_record(const char* text, int length);

// 1 if the running kernel's build configuration enables the magic SysRq key,
// else 0.
[[nodiscard]] int kernel_panic_init();
