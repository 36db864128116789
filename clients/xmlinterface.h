// A small XML interface unit of the resource manager: its own error lines
// appended straight to the cluster log under the tag "libxmlinterface", the
// service count of a haservices.xml file, and two text operations.
#pragma once

#include <libxml/xmlstring.h>

#include <string>

// Opens the cluster log for appending (created 0644) and makes it the
// process's standard error: the descriptor, or -1 after printing
// "failed to open <path>" on standard output.
[[nodiscard]] int xmlinterface_open_log();

// Appends "<tag>[<pid>]: <YYYY/MM/DD_hh:mm:ss> <LEVEL>: <message>\n" to the
// cluster log; the message is cut to 511 characters; level names EMERG ..
// debug for 0..7, "undef" otherwise. A log that cannot be opened loses the line.
void xmlinterface_log(const char* tag, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// xmlinterface_log with the tag "libxmlinterface" and level 3.
void xmlinterface_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Number of `service` children of the root of a haservices.xml file; 0 for
// an empty file or another root; -1 when it does not parse. Redirects
// standard error to the cluster log for good.
[[nodiscard]] int xml_get_srv_count(const char* path);

// Frees a text returned by libxml2; null ignored.
void xml_free_value(xmlChar* value);

// Cuts the text at its first ','; null ignored.
void cut_at_comma(std::string* text);
