// Local validators of the values an operator gives the tools: names, numbers
// in a range, yes/no words, file modes, paths, addresses, masks, prefixes and
// node lists. Each returns 0 when the value is accepted and -1 when it is
// refused, printing one line that says why; a null text is refused silently.
#pragma once

#include <string>
#include <vector>

// Any non-empty text; no message.
[[nodiscard]] int check_str_not_empty(const char* text);

// One or more letters, digits, '-' or '_'.
[[nodiscard]] int check_name_chars(const char* text);
[[nodiscard]] int check_name(const char* text);

// Text equal to one member of list; no message.
[[nodiscard]] int check_str_in_list(const std::vector<std::string>& list, const char* text);

// Begins with '/' and does not end with '/'.
[[nodiscard]] int check_abs_path(const char* text);

// "yes" or "no" in any letter case.
[[nodiscard]] int check_yes_no(const char* text);

// "yes", "no" or "mirror" in any letter case.
[[nodiscard]] int check_multinstance_value(const char* text);

// Digits with a value from 2 to 10, or a yes/no word.
[[nodiscard]] int check_count_or_yes_no(const char* text);

// Digits only with min <= value <= max; the empty text counts as 0.
[[nodiscard]] int check_int_range(const char* text, int min, int max);

// At most 3 digits with a value of at most 100 (empty counts as 0); the
// messages go to standard output.
[[nodiscard]] int check_limitation_percent(const char* text);

// 3 or 4 octal digits; the first of 4 is 0, 1 or 4. A character that is not
// a digit is refused without a message.
[[nodiscard]] int check_file_mode(const char* text);

// Digits with a value from 0 to 128.
[[nodiscard]] int check_netprefix(const char* text);

// Dotted IPv4 whose last octet is 1..254.
[[nodiscard]] int check_ipv4_addr(const char* text);

// Any IPv6 text.
[[nodiscard]] int check_ipv6_addr(const char* text);

// Dotted IPv4 mask: a run of at least 8 ones followed only by zeros.
[[nodiscard]] int check_netmask(const char* text);

// An IPv4 (last octet 1..254) or IPv6 address; with class_check 1 only the
// IPv6 classes site-local, aggregatable global unicast, IPv4-compatible and
// IPv4-mapped. verbose > 0 prints why an IPv6 class is refused.
[[nodiscard]] int check_ip_addr(const char* text, int class_check, int verbose);

// A node list as typed (shell words): no repeated name, each a node of
// allowed, or of ha.cf when allowed is null.
[[nodiscard]] int check_nodelist_value(const char* value, const std::vector<std::string>* allowed);

// Removes every trailing CR and LF character in place.
void strip_line_end(std::string& buffer);
