// Key/value files ("key value" lines: ha.cf, hide.cf, .mirror_conn,
// CVHA-agent.conf): reading, rewriting, changing one key; and the
// save-and-send of a changed configuration file (key/value or XML): a .bak
// copy, the file replaced whole, sent to every node, the copy put back when
// writing or sending fails. Also the comparison of the configuration with the
// other nodes and small text and XML helpers.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "common/cfreader.h"  // kv_t

// Empties a list of pairs.
void free_kv_list(std::vector<kv_t>& list);

// Every non-comment line of at least two shell words as a pair (value: the
// second word, or all further words joined by single blanks) into out. 0
// when a pair was read; -1 with "Can not read file %s.\n" / "Can not open
// file %s.\n" or when there is none.
[[nodiscard]] int read_ha_config(const std::string& path, std::vector<kv_t>& out);

// Appends for every non-comment line of at least two words whose first word
// is key: its word n when n > 0 (and the line has it), or the whole line as
// read, line end included, when n <= 0. 0 when a line matched, else -1.
int read_key_values_from_file(const std::string& path, const std::string& key, int n,
                              std::vector<std::string>& out);

// Replaces the file whole with one "key value" line per pair (a new file
// gets mode 0644, an existing one keeps its mode). -1 for an empty path or
// list (file untouched) or when it cannot be written ("Can not open file
// %s.\n" when it cannot be created).
[[nodiscard]] int write_kv_file(const std::string& path, const std::vector<kv_t>& list);

// The same with the lines written as they are; mode for a new file.
[[nodiscard]] int write_lines_to_file(const std::string& path, const std::vector<std::string>& lines, unsigned mode);

// Word n of the value of the first pair with key when n >= 0 and the value
// has several words, else the whole value; nullopt when the key is absent,
// the value cannot be split or has no word n.
[[nodiscard]] std::optional<std::string> get_kv_value_word(const std::vector<kv_t>& list, const std::string& key, int n);

// Word n of text (the whole text when it is one word or n < 0); nullopt when
// it cannot be split or has no word n.
[[nodiscard]] std::optional<std::string> get_nth_word(const std::string& text, int n);

// Number of shell words of text; 0 when it cannot be split.
[[nodiscard]] int com_count_words(const std::string& text);

// 0 when the line, after leading blanks and tabs, begins with '#'; else -1.
[[nodiscard]] int com_is_comment_line(const std::string& line);

// Appends key value and saves and sends the file; -1 when the key already
// holds the value (as its value or one of its words) or the file is empty.
[[nodiscard]] int add_kv_to_file(const std::string& path, const std::string& key, const std::string& value);

// Gives the first pair with key the new value and saves and sends the file;
// -1 with "Warning: The key '%s' does not exist.\n" when there is none.
[[nodiscard]] int modify_kv_in_file(const std::string& path, const std::string& key, const std::string& value);

// Removes the first pair with key (and, when value is given, whose value is
// it or has it as a word), writes the file and sends it; 2 when there was
// nothing to delete; 0 without sending when ha.cf names only this node.
int delete_kv_and_sync(const std::string& path, const std::string& key,
                       const std::optional<std::string>& value);

// Backup, write_kv_file, com_sync_file_to_cluster; the backup is put back
// when writing or sending fails.
[[nodiscard]] int com_write_kv_file_on_cluster(const std::string& path, const std::vector<kv_t>& list);

// Backup, xml_save (indented, blank lines removed), com_sync_file_to_cluster;
// the backup is put back when saving or sending fails.
[[nodiscard]] int com_save_xml_on_cluster(const std::string& path, xmlDocPtr doc);

// Sends the file to the same path on every other node: 0, or -1 when it does
// not exist, ha.cf names no node, no ravden answers or sending fails.
[[nodiscard]] int com_sync_file_to_cluster(const std::string& path);

// Removes the file here and on every other node; 0 when the remote removal
// succeeded.
[[nodiscard]] int com_remove_file_on_cluster(const std::string& path);

// Saves the document indented, without blank lines, replacing the file
// whole (the common xml_save): 0, or -1 when it cannot be written.
[[nodiscard]] int xml_save_without_blank_lines(const std::string& path, xmlDocPtr doc);

// Exit status of "diff a b" (0 equal); -1 when a file is absent ("No such
// file %s.\n") or unreadable ("Can not read file %s.\n").
[[nodiscard]] int com_diff_file(const std::string& a, const std::string& b);

// 0 when ha.cf and haservices.xml equal those of every other node that
// answers ping (and there is one), else 1.
[[nodiscard]] int check_ha_config_file_breakage();

// 0 when address is an address of a `node` line of the file, else -1.
[[nodiscard]] int check_ip_in_node_lines(const std::string& path, const std::string& address);

// Number of child elements named name (blank text not counted); -1 for none.
[[nodiscard]] int count_child_nodes(xmlNodePtr node, const char* name);

// count_child_nodes(node, "member").
[[nodiscard]] int count_member_nodes(xmlNodePtr node);
