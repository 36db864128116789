// Line operations on the link lines of a mirror resource file.
#pragma once

#include <optional>
#include <string>

// A parked ("#@") or disabled ("#") line made active; with keep, one "#"
// stays before the text (a disabled line). Other lines stay as they are.
void mirror_link_uncomment(std::string& line, bool keep);
// An active line parked, a disabled one marked "#@"; the length never changes.
void mirror_link_comment(std::string& line);
// Parking, re-indented when the line has fewer than two leading blanks.
void mirror_link_park(std::string& line, bool proxy);
// A link line of a file with the proxy ("outside") or without ("address").
[[nodiscard]] bool mirror_is_link_line(const std::string& line, bool proxy);
// The address of a link line (IPv6 without its brackets) and its port.
[[nodiscard]] std::optional<std::string> mirror_link_address(const std::string& line, int* port);
