// Reads ha.cf into the configuration record: the line syntax, the single-value
// and multi-value directive tables, the built-in lines, the work-link media of
// the PubNIC devices, and the defaults and checks applied after reading.
#include "commd/config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "commd/auth.h"
#include "commd/params.h"
#include "common/c_ptr.h"
#include "common/config_check.h"
#include "common/hacf_values.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/product_type.h"
#include "common/xml.h"

namespace {

// Owns the record that the global config points to. init_config replaces it, which frees the
// previous record with its nodes and client children, so no pointer into it may be kept across a
// second call.
std::unique_ptr<comm_config> the_config;
// While this is null, worklink_flag hands out slots of the array below.
worklink_flag_locator flag_locator = nullptr;
int own_worklink_flags[MAXMEDIA];  // used until the process table exists
// Set by the first accepted baud value, so that a second one is refused. init_config clears it,
// otherwise reading the configuration again in the same process would count as a repetition.
bool baud_specified = false;

constexpr const char* kBlanksCommas = " \t,";
constexpr const char* kBlanks = " \t";

// Keeps errno across logging: the start-up decides its exit code from it.
struct errno_keeper {
    int saved = errno;
    ~errno_keeper() { errno = saved; }
};

// Runs of delimiters count as one, also at both ends, so no word is ever empty: "a,, b" split at
// blanks and commas gives "a" and "b", and text made only of delimiters gives no words.
std::vector<std::string> split_words(std::string_view text, const char* delims) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delims, pos);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(delims, start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Compares complete words and respects case, where a plain substring search would find "eth1"
// inside "eth10".
bool has_word(std::string_view text, const std::string& word) {
    for (const auto& w : split_words(text, " \t\r\n")) {
        if (w == word) return true;
    }
    return false;
}

// Splits a line by shell quoting rules; none when it does not split.
std::optional<std::vector<std::string>> shell_words(const std::string& line) {
    gint argc = 0;
    gchar** argv = nullptr;
    // The parse also fails for a blank line or one holding only a comment, so a result that is
    // present has at least one word. On failure argv is left unset and there is nothing to free.
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    cvha::c_ptr<gchar*, g_strfreev> hold(argv);
    return std::vector<std::string>(argv, argv + argc);
}

int to_int(const char* value) { return std::atoi(value); }

// Maps the library's HA_OK to nonzero so that handlers can test it directly; *result counts only
// when the return is nonzero.
[[nodiscard]] int str_to_bool(const char* value, int* result) { return cl_str_to_boolean(value, result) == HA_OK; }

// ---- single-value directive handlers: 1 accepted, anything else refused ----

int set_hopfudge(const char* value) {
    int v = to_int(value);
    // 255 is the highest value accepted.
    if (v >= 256) return 0;
    config->hopfudge = v;
    return 1;
}

int set_keepalive(const char* value) {
    long ms = parse_time_ms(value);
    // Results from 100000 ms upwards are divided by 1000: 250000 becomes 250 ms, while 99999 stays
    // as it is. The stored interval is always above zero, and the dead time checks in init_config
    // build on that.
    if (ms >= 100000) ms /= 1000;
    if (ms <= 0) return 0;
    config->keepalive_ms = ms;
    return 1;
}

int set_deadtime(const char* value) {
    long ms = parse_time_ms(value);
    // Zero passes here but not the start: init_config demands a dead time above twice the
    // keepalive, which is itself positive.
    if (ms < 0) return 0;
    config->deadtime_ms = ms;
    return 1;
}

int set_deadping(const char* value) {
    long ms = parse_time_ms(value);
    // Negative values must be refused here because init_config uses -1 for "not given" and then
    // takes the dead time instead.
    if (ms < 0) return 0;
    config->deadping_ms = ms;
    return 1;
}

int set_initial_deadtime(const char* value) {
    long ms = parse_time_ms(value);
    if (ms < 0) return 0;
    config->initdead_ms = ms;
    return 1;
}

int set_warntime(const char* value) {
    long ms = parse_time_ms(value);
    if (ms <= 0) {
        std::fprintf(stderr, "Warn time [%s] is invalid.\n", value);
        return 0;
    }
    config->warntime_ms = ms;
    return 1;
}

int set_baudrate(const char* value) {
    // Nothing is stored in config: the handler only validates, and apply_directive records the
    // accepted text as a parameter. As each word of a line is applied in turn, "baud 9600 19200"
    // fails on its second word.
    if (baud_specified) {
        std::fprintf(stderr, "%s: Baudrate multiply specified.\n", cmdname.c_str());
        return 0;
    }
    if (StringToBaud(value) == 0) {
        std::fprintf(stderr, "%s: invalid baudrate [%s] specified.\n", cmdname.c_str(), value);
        return 0;
    }
    baud_specified = true;
    return 1;
}

int set_udpport(const char* value) {
    int port = to_int(value);
    // A port number is 16 bits: a larger value would be cut by the media.
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "%s: invalid port [%s] specified.\n", cmdname.c_str(), value);
        return 0;
    }
    // getservbyport expects the port in network byte order. A port registered for another service
    // only causes a warning; the directive is still accepted and its text recorded.
    struct servent* se = getservbyport(htons(static_cast<uint16_t>(port)), "udp");
    if (se != nullptr && std::strcmp(se->s_name, "ha-cluster") != 0) {
        cl_log(LOG_WARNING, "%s: udp port %s reserved for service \"%s\".", cmdname.c_str(), value, se->s_name);
    }
    return 1;
}

int set_facility(const char* value) {
    int fac = cl_syslogfac_str2int(value);
    // A negative facility has to be refused, since -1 in config->log_facility means that none was
    // configured.
    if (fac < 0) {
        cl_log(LOG_ERR, "Log facility(%s) not valid", value);
        return 0;
    }
    config->log_facility = fac;
    config->facilityname = std::string(value).substr(0, MAXPATHLEN_CF - 1);
    // The facility takes effect at once, so messages about the following lines already use it.
    // init_config sets it again after it has given the log its entity name.
    cvha::log_set_facility(fac);
    return 1;
}

int set_logfile(const char* value) {
    config->logfile = std::string(value).substr(0, MAXPATHLEN_CF - 1);
    cvha::create_log_file(config->logfile.c_str());
    cl_log_set_logfile(config->logfile.c_str());
    // Keeps init_config from replacing the file name with /dev/null when a log facility is
    // configured too.
    config->use_logfile = 1;
    return 1;
}

int set_dbgfile(const char* value) {
    config->dbgfile = std::string(value).substr(0, MAXPATHLEN_CF - 1);
    cvha::create_log_file(config->dbgfile.c_str());
    cl_log_set_debugfile(config->dbgfile.c_str());
    config->use_dbgfile = 1;
    return 1;
}

int set_clustername(const char*) { return 1; }

int set_worklink_hb(const char* value) {
    config->worklink_hb = cvha::worklink_hb_word(value);
    cl_log(LOG_INFO, "worklink heartbeat is %s", config->worklink_hb ? "enabled" : "disabled");
    return 1;
}

int set_lockdisk(const char* value) {
    // The domains' lock disks take precedence over a plain lockdisk line.
    if (check_qdisk_in_domain(cvha::HA_CF) != 0) return 1;
    config->lockdisk = std::string(value).substr(0, MAXPATHLEN_CF - 1);
    // A value without "/dev" in it empties the name, which means no lock disk. The line is still
    // accepted, so a word such as "none" is a valid way to turn the disk off.
    if (config->lockdisk.find("/dev") == std::string::npos) config->lockdisk.clear();
    cl_log(LOG_INFO, "qdisk is %s in config", config->lockdisk.empty() ? "disabled" : "enabled");
    return 1;
}

int set_realtime_prio(const char* value) {
    int prio = to_int(value);
    // The limits come from the system, 1 to 99 on Linux. init_config puts -1 in hb_realtime_prio
    // beforehand, which lies outside this range and so stands for "not set".
    if (prio < sched_get_priority_min(SCHED_FIFO) || prio > sched_get_priority_max(SCHED_FIFO)) {
        cl_log(LOG_ERR, "Illegal realtime priority [%s]", value);
        return 0;
    }
    hb_realtime_prio = prio;
    return 1;
}

int set_realtime(const char* value) {
    int on = 0;
    if (!str_to_bool(value, &on)) return 0;
    enable_realtime = on;
    if (on) {
        cl_enable_realtime();
    } else {
        cl_disable_realtime();
    }
    return 1;
}

// The daemon's own flag and the library's format are switched together, because both must describe
// the same wire format. An unknown word changes neither.
int set_msgfmt(const char* value) {
    if (std::strcmp(value, "classic") == 0) {
        netstring_format = 0;
        cl_set_msg_format(MSGFMT_NVPAIR);
        return 1;
    }
    if (std::strcmp(value, "netstring") == 0) {
        netstring_format = 1;
        cl_set_msg_format(MSGFMT_NETSTRING);
        return 1;
    }
    return 0;
}

int set_badpack_warn(const char* value) {
    int on = 0;
    if (!str_to_bool(value, &on)) return 0;
    // Only our own refusal lines follow the setting: the library's show
    // digests, so it stays quiet.
    set_log_badpack(on != 0);
    cl_msg_quiet_fmterr = TRUE;
    return 1;
}

int set_coredump(const char* value) {
    int on = 0;
    if (!str_to_bool(value, &on)) return 0;
    // If the library cannot apply the setting, the directive counts as refused and the
    // configuration as faulty, even though the value itself was a valid boolean.
    return cl_enable_coredumps(on) == HA_OK ? 1 : 0;
}

int set_corerootdir(const char* value) {
    if (cl_set_corerootdir(value) != HA_OK) {
        cl_perror("Invalid core directory [%s]", value);
        return 0;
    }
    return 1;
}

int set_uuidfrom(const char* value) {
    if (std::strcmp(value, "file") == 0) {
        config->uuidfromname = 0;
        return 1;
    }
    if (std::strcmp(value, "nodename") == 0) {
        config->uuidfromname = 1;
        return 1;
    }
    cl_log(LOG_ERR, "Invalid %s directive [%s]", "uuidfrom", value);
    return 0;
}

int set_compression(const char*) { return 1; }

int set_compression_threshold(const char* value) {
    int kb = to_int(value);
    if (kb <= 0) {
        cl_log(LOG_ERR, "%s: compress_threshhold(%s) invalid", "set_compression_threshold", value);
        return 0;
    }
    // Kilobytes become bytes. The cast comes before the multiplication so that it is done in
    // size_t and a large value does not overflow int; the default "1" gives 1024.
    cl_set_compression_threshold(static_cast<size_t>(kb) * 1024);
    return 1;
}

// Shared by the handlers that want a refusal logged under their own name, passed as caller. *on is
// meaningful only when 1 is returned.
[[nodiscard]] int check_boolean_value(const char* caller, const char* value, int* on) {
    if (value == nullptr) {
        cl_log(LOG_ERR, "%s: NULL pointer", caller);
        return 0;
    }
    if (!str_to_bool(value, on)) {
        cl_log(LOG_ERR, "%s:Invalid directive value %s", caller, value);
        return 0;
    }
    return 1;
}

int set_traditional_compression(const char* value) {
    int on = 0;
    if (!check_boolean_value("set_traditional_compression", value, &on)) return 0;
    cl_set_traditional_compression(on ? TRUE : FALSE);
    return 1;
}

int set_env(const char* value) {
    // The first '=' separates name and value, so "A=b=c" sets HA_A to "b=c". Blanks and commas
    // have already split the line by then: "env A=1,2" arrives as "A=1" and "2", and the second is
    // refused for want of an '='.
    const char* eq = std::strchr(value, '=');
    size_t namelen = eq == nullptr ? 0 : static_cast<size_t>(eq - value);
    if (eq == nullptr || namelen == 0 || namelen >= MAXLINE) {
        cl_log(LOG_ERR, "%s: invalid nvpair(%s)", "set_env", value);
        return 0;
    }
    if (std::strlen(eq + 1) >= MAXLINE) {
        cl_log(LOG_ERR, "%s: invalid value(%s)", "set_env", value);
        return 0;
    }
    std::string name = "HA_" + std::string(value, namelen);
    std::string val = eq + 1;
    cl_log(LOG_DEBUG, "setting env(%s=%s), nvpair(%s)", name.c_str(), val.c_str(), value);
    setenv(name.c_str(), val.c_str(), 1);
    return 1;
}

int set_max_rexmit_delay(const char* value) {
    int ms = to_int(value);
    if (ms <= 0) {
        cl_log(LOG_ERR, "Invalid max_rexmit_delay time(%s)", value);
        return 0;
    }
    max_rexmit_delay = ms;
    return 1;
}

// Only checks the spelling. The setting has no field in config; what remains of it is the text
// apply_directive records under the directive's name.
[[nodiscard]] int ha_config_check_boolean(const char* value) {
    int on = 0;
    return check_boolean_value("ha_config_check_boolean", value, &on);
}

int set_memreserve(const char* value) {
    int kb = to_int(value);
    if (kb <= 0) return 0;
    config->memreserve = kb;
    return 1;
}

struct directive {
    const char* name;
    int (*add_func)(const char* value);
    // True stores the accepted text with SetParameterValue under the directive's name. It is false
    // for env, whose lines may each set a different variable while sharing one directive name.
    bool record;
    // Applied by init_config through the same handler when no value was recorded during reading.
    // The result of that call is ignored, so a default has to be one its handler accepts.
    const char* defaultvalue;  // null: none
};

const directive Directives[] = {
    {"hopfudge", set_hopfudge, true, "1"},
    {"keepalive", set_keepalive, true, "1000ms"},
    {"deadtime", set_deadtime, true, "30000ms"},
    {"deadping", set_deadping, true, nullptr},
    {"initdead", set_initial_deadtime, true, nullptr},
    {"warntime", set_warntime, true, nullptr},
    {"baud", set_baudrate, true, "19200"},
    {"udpport", set_udpport, true, nullptr},
    {"logfacility", set_facility, true, nullptr},
    {"logfile", set_logfile, true, nullptr},
    {"debugfile", set_dbgfile, true, nullptr},
    {"clustername", set_clustername, true, nullptr},
    {"worklink_hb", set_worklink_hb, true, nullptr},
    {"lockdisk", set_lockdisk, true, nullptr},
    {"rtprio", set_realtime_prio, true, nullptr},
    {"realtime", set_realtime, true, "true"},
    {"msgfmt", set_msgfmt, true, "classic"},
    {"log_badpack", set_badpack_warn, true, "true"},
    {"coredumps", set_coredump, true, "true"},
    {"coreroot", set_corerootdir, true, nullptr},
    {"uuidfrom", set_uuidfrom, true, "file"},
    {"compression", set_compression, true, "bz2"},
    {"compression_threshold", set_compression_threshold, true, "1"},
    {"traditional_compression", set_traditional_compression, true, "yes"},
    {"env", set_env, false, nullptr},
    {"max_rexmit_delay", set_max_rexmit_delay, true, "250"},
    {"record_config_changes", ha_config_check_boolean, true, "on"},
    {"record_pengine_inputs", ha_config_check_boolean, true, "on"},
    {"enable_config_writes", ha_config_check_boolean, true, "on"},
    {"memreserve", set_memreserve, true, "6500"},
};

// ---- multi-value directive handlers (the whole rest of the line) ----

int bad_apiauth(const char* value) {
    // Logs the syntax help and returns 0, so that callers can refuse the line with a single
    // return.
    cl_log(LOG_ERR, "Invalid %s directive [%s]", "apiauth", value);
    cl_log(LOG_INFO, "Syntax: %s client [uid=uidlist] [gid=gidlist]", "apiauth");
    cl_log(LOG_INFO, "Where uidlist is a comma-separated list of uids,");
    cl_log(LOG_INFO, "and gidlist is a comma-separated list of gids");
    cl_log(LOG_INFO, "One or the other must be specified.");
    return 0;
}

[[nodiscard]] int set_api_authorization(const char* value) {
    auto words = split_words(value, kBlanks);
    if (words.empty()) return bad_apiauth(value);
    const std::string& client = words[0];
    if (client.size() > static_cast<size_t>(MAXCLIENTNAME)) {
        cl_log(LOG_ERR, "client name [%s] too long", client.c_str());
        return bad_apiauth(value);
    }
    // The optionals tell a missing list from an empty one: "uid=" alone counts as given and
    // reaches ipc_str_to_auth with length 0, whereas no list at all is refused below.
    std::optional<std::string> uidlist, gidlist;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].rfind("uid=", 0) == 0) {
            if (uidlist) {
                cl_log(LOG_ERR, "Duplicate uid list in apiauth");
                return bad_apiauth(value);
            }
            uidlist = words[i].substr(4);
        } else if (words[i].rfind("gid=", 0) == 0) {
            if (gidlist) {
                cl_log(LOG_ERR, "Duplicate gid list in apiauth");
                return bad_apiauth(value);
            }
            gidlist = words[i].substr(4);
        } else {
            cl_log(LOG_ERR, "Missing uid or gid in apiauth");
            return bad_apiauth(value);
        }
    }
    if (!uidlist && !gidlist) {
        cl_log(LOG_ERR, "Missing uid or gid in apiauth");
        return bad_apiauth(value);
    }
    // The first entry for a client wins and a second is an error. The built-in lines are handled
    // before the file, so an apiauth line in ha.cf for "default", "ccm" or "orc" is refused as a
    // duplicate, and one for "dopd" when its built-in line was used.
    if (APIAuthorization.count(client) != 0) {
        cl_log(LOG_ERR, "Duplicate %s directive for API client %s: [%s]", "apiauth", client.c_str(), value);
        return 0;
    }
    IPC_Auth* auth = ipc_str_to_auth(uidlist ? uidlist->c_str() : nullptr, uidlist ? static_cast<int>(uidlist->size()) : 0,
                                     gidlist ? gidlist->c_str() : nullptr, gidlist ? static_cast<int>(gidlist->size()) : 0);
    if (auth == nullptr) return bad_apiauth(value);
    // The map takes ownership of the authorization, which is released when read_config_file clears
    // the map.
    APIAuthorization.emplace(client, ipc_auth_ptr(auth));
    return 1;
}

// Splits the line into a user, the program and its arguments. "root /usr/bin/prog -v" gives user
// "root", command "/usr/bin/prog -v" and path "/usr/bin/prog". The command goes to the shell when
// the child is started; the path serves the checks for an executable file.
int set_client_child(const char* value) {
    cl_log(LOG_DEBUG, "respawn directive: %s", value);
    std::string_view text(value);
    size_t ustart = text.find_first_not_of(kBlanks);
    if (ustart == std::string_view::npos) ustart = text.size();
    size_t uend = text.find_first_of(kBlanks, ustart);
    if (uend == std::string_view::npos) uend = text.size();
    std::string user(text.substr(ustart, uend - ustart));
    if (user.size() > static_cast<size_t>(MAXRUNAS)) {
        cl_log(LOG_ERR, "UID specified for client child is too long");
        return 0;
    }
    // getpwnam returns storage that a later lookup may overwrite, so the uid and gid are copied
    // into the child record and the pointer is not kept.
    struct passwd* pw = getpwnam(user.c_str());
    if (pw == nullptr) {
        cl_log(LOG_ERR, "Invalid uid [%s] specified for client child", user.c_str());
        return 0;
    }
    // With nothing after the user name this finds no start, the command stays empty and the check
    // below refuses the line.
    size_t cstart = text.find_first_not_of(kBlanks, uend);
    std::string command = cstart == std::string_view::npos ? std::string() : std::string(text.substr(cstart));
    if (command.empty() || command[0] != '/') {
        cl_log(LOG_ERR, "Client child command [%s] is not full pathname", command.c_str());
        return 0;
    }
    std::string path = command.substr(0, command.find_first_of(kBlanks));
    if (access(path.c_str(), X_OK) != 0) {
        cl_log(LOG_ERR, "Client child command [%s] is not executable", path.c_str());
        return 0;
    }
    client_child child;
    child.respawn = 1;
    child.u_runas = pw->pw_uid;
    child.g_runas = pw->pw_gid;
    child.command = command;
    child.path = path;
    config->client_list.push_back(std::move(child));
    // Set anew after each append, so it refers to the newest entry wherever the container now
    // keeps it.
    config->last_client = &config->client_list.back();
    return 1;
}

int set_node(const char* value) {
    auto words = shell_words(value);
    // A longer name would be cut and then match neither this node nor its messages.
    if (!words || words->size() < 2 || (*words)[0].size() > static_cast<size_t>(HOSTLENG - 1)) {
        cl_log(LOG_ERR, "node config line error: %s", value);
        return 0;
    }
    // Only the first word, the node's name, is passed on, although the line must have at least
    // two. The result of add_node decides whether the line counts as an error.
    return add_node((*words)[0].c_str(), NORMALNODE_I);
}

// Completes the media a kind's parse added (from index first on).
[[nodiscard]] bool complete_media(int first, const medium_ops* ops, const char* value) {
    for (int i = first; i < nummedia; ++i) {
        comm_medium* mp = sysmedia[i];
        if (ops->mtype == nullptr || ops->descr == nullptr) return false;
        mp->vf = ops;
        if (mp->name.empty()) {
            std::string_view v(value);
            mp->name = std::string(v.substr(0, v.find(' ')));
        }
        // Null marks an ordinary medium. add_worklink_medium sets the pointer only after this has
        // run; in the reverse order its flag would be lost here.
        mp->wl_disable = nullptr;
        mp->type = ops->mtype();
        mp->description = ops->descr();
    }
    return true;
}

[[nodiscard]] int set_network_medium(const char* directive, const char* caller, const char* value) {
    // A kind that is not available counts as accepted: the line adds no medium and no error. If no
    // other line adds one either, init_config fails with no media defined.
    const medium_ops* ops = find_medium_kind(directive);
    if (ops == nullptr || ops->parse == nullptr) return 1;
    // Must be taken before the parse, which appends to sysmedia and may add several media from one
    // line; those from this index on are the new ones.
    int first = nummedia;
    media_set_limit_caller(caller);
    // Clears the refusal mark of earlier lines. The parse can return 1 although one of its media
    // was refused, and only media_refused at the end tells this line's outcome.
    media_refusal_reset();
    int rc = ops->parse(value);
    // Runs even when the parse failed, so that media it had already added still get their type,
    // description and operations.
    bool complete = complete_media(first, ops, value);
    if (rc != 1 || !complete) {
        cl_log(LOG_ERR, "%s: '%s'", caller, value);
        return 0;
    }
    return media_refused() ? 0 : 1;
}

[[nodiscard]] int set_mcast(const char* value) { return set_network_medium("mcast", "_set_mcast_", value); }
[[nodiscard]] int set_mcast6(const char* value) { return set_network_medium("mcast6", "_set_mcast_", value); }
int set_ucast(const char* value) { return set_network_medium("ucast", "_set_ucast_", value); }
int set_ucast6(const char* value) { return set_network_medium("ucast6", "_set_ucast_", value); }

int set_serial(const char* value) {
    const medium_ops* ops = find_medium_kind("serial");
    if (ops == nullptr || ops->mnew == nullptr) return 1;
    // The medium is built before the limit is checked; the unique_ptr frees it on each refusal,
    // and add_medium takes it over at the end.
    std::unique_ptr<comm_medium> mp = ops->mnew(value);
    if (nummedia >= MAXMEDIA) {
        cl_log(LOG_ERR, "%s: Too many media specified (> %d)", "set_serial", MAXMEDIA);
        return 0;
    }
    std::string type = ops->mtype ? ops->mtype() : std::string();
    std::string descr = ops->descr ? ops->descr() : std::string();
    if (!mp) {
        cl_log(LOG_ERR, "Illegal %s [%s] in config file [%s]", type.c_str(), descr.c_str(), value);
        return 0;
    }
    mp->type = type;
    mp->description = descr;
    mp->vf = ops;
    mp->name = value;
    media_set_limit_caller("set_serial");
    return add_medium(std::move(mp));
}

int set_domain_node(const char* value) {
    std::string_view text(value);
    // The names stand before the word "lockdisk" and the disk after it. For "n1 n2 lockdisk
    // /dev/sdb1" the local node must be n1 or n2, and config->lockdisk becomes "/dev/sdb1". A line
    // for another domain is accepted without effect.
    size_t pos = text.find("lockdisk");
    // The local node must be one of the domain's names, not a part of one.
    if (!has_word(text.substr(0, pos), localnodename)) return 1;
    if (pos == std::string_view::npos) {
        cl_log(LOG_INFO, "domain qdisk is disabled");
        return 1;
    }
    auto rest = split_words(text.substr(pos + std::strlen("lockdisk")), " \t\r\n");
    if (!rest.empty()) {
        if (rest[0].size() > 255) {
            cl_log(LOG_ERR, "Invalid %s directive [%s]", "domain_node", value);
            return 0;
        }
        // When "lockdisk" is followed by nothing, the name set by an earlier line stays.
        config->lockdisk = rest[0];
    }
    if (config->lockdisk.find("/dev") == std::string::npos) config->lockdisk.clear();
    cl_log(LOG_INFO, "domain qdisk is %s in config", config->lockdisk.empty() ? "disabled" : "enabled");
    return 1;
}

// The handler gets its line unsplit, may be called for many lines, and its value is neither
// recorded as a parameter nor given a default.
struct multi_directive {
    const char* name;
    int (*add_func)(const char* value);
};

const multi_directive multi_directives[] = {
    {"apiauth", set_api_authorization}, {"respawn", set_client_child}, {"node", set_node},
    {"serial", set_serial},             {"mcast", set_mcast},          {"ucast", set_ucast},
    {"ucast6", set_ucast6},             {"mcast6", set_mcast6},        {"domain_node", set_domain_node},
};

// Directives other programs read; the daemon passes over them.
const char* const skipped_directives[] = {"thirdparty", "maximization", "kernel_panic", "watchdog",
                                          "auto_failover", "fence", "auto_run"};

// Read ahead of the file; the last two only for the mirror product types.
std::vector<std::string> builtin_lines() {
    // The order matters: read_config_file handles either the first five entries or all seven, so a
    // line for every product type belongs before the two dopd lines, and the counts there must
    // change with it.
    return {
        "apiauth default uid=hacluster",
        "apiauth ccm uid=root gid=root",
        "apiauth orc uid=root gid=root",
        std::string("respawn root ") + cvha::CCM_BIN,
        std::string("respawn root ") + cvha::ORC_BIN,
        "apiauth dopd uid=root gid=root",
        std::string("respawn root ") + cvha::DOPD_BIN,
    };
}

// Handles one line of ha.cf (or a built-in line); returns the errors counted.
[[nodiscard]] int parse_config_line(const char* raw, const char* path) {
    std::string line(raw);
    size_t start = line.find_first_not_of(" \t\n\r\f");
    if (start == std::string::npos) return 0;
    line.erase(0, start);
    // A '#' ends the line wherever it stands, also inside quotes. Leading blanks are already gone,
    // so an indented comment becomes empty and counts no error.
    line = line.substr(0, line.find('#'));
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.empty()) return 0;

    size_t wend = line.find_first_of(kBlanks);
    std::string word = line.substr(0, wend);
    if (word == "udp") {
        cl_log(LOG_WARNING, "WARNING: directive 'udp' replaced by 'bcast'");
        word = "bcast";
    }
    for (const char* skip : skipped_directives) {
        // Case is ignored for the skipped names only; the two tables below match exactly.
        if (strcasecmp(word.c_str(), skip) == 0) return 0;
    }
    std::string value;
    if (wend != std::string::npos) {
        size_t vstart = line.find_first_not_of(kBlanksCommas, wend);
        if (vstart != std::string::npos) value = line.substr(vstart);
    }
    for (const auto& d : Directives) {
        if (word != d.name) continue;
        int errors = 0;
        // Each word is applied on its own and the last accepted one wins, so "deadtime 10 20" ends
        // with the second. Without a value the handler is not called and no error counted, and a
        // default from the table applies later.
        for (const auto& v : split_words(value, kBlanksCommas)) {
            if (apply_directive(d.name, v.c_str()) != 1) ++errors;
        }
        return errors;
    }
    for (const auto& m : multi_directives) {
        if (word == m.name) return m.add_func(value.c_str()) == 1 ? 0 : 1;
    }
    cl_log(LOG_ERR, "Illegal directive [%s] in %s", word.c_str(), path);
    return 1;
}

// The local node's devices of the complete single-type PubNIC resources of
// complete services, each once, in document order; none without a document.
std::optional<std::vector<std::string>> worklink_pubnic_devices(const char* path) {
    xml_doc_ptr doc = xml_get_doc(path);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (!doc || root == nullptr) return std::nullopt;
    std::vector<std::string> devices;
    for (xmlNodePtr srv : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(srv, "service") || ha_check_service_config_valid(srv, nullptr, nullptr, 0) != 0) continue;
        for (xmlNodePtr nic : cvha::xml_children(srv)) {
            if (!cvha::xml_is_element(nic, "PubNIC") || ha_check_resource_config_valid(nic, nullptr) != 0) continue;
            auto type = xml_get_prop(nic, "type");
            // A missing type counts as "single"; only a different type leaves the resource out.
            if (type && *type != "single") continue;
            for (xmlNodePtr m : cvha::xml_children(nic)) {
                if (!cvha::xml_is_element(m, "member")) continue;
                auto node = xml_get_prop(m, "nodename");
                auto dev = xml_get_prop(m, "device");
                if (!node || !dev || *node != localnodename) continue;
                // A device already listed is passed over and the search goes on with the next
                // member, so the break below ends it only after a new device was added. One PubNIC
                // thus adds at most one device.
                if (std::find(devices.begin(), devices.end(), *dev) != devices.end()) continue;
                devices.push_back(*dev);
                break;
            }
        }
    }
    return devices;
}

// The index is the medium's position in sysmedia and must stay below MAXMEDIA, the size of the
// fallback array.
int* worklink_flag(int index) {
    if (flag_locator != nullptr) return flag_locator(index);
    return &own_worklink_flags[index];
}

int directive_index(const char* name) {
    for (size_t i = 0; i < std::size(Directives); ++i) {
        if (std::strcmp(Directives[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Must be called before the media are read: add_worklink_medium stores the flag's address in each
// medium, and media that exist already keep the address they were given.
void set_worklink_flag_locator(worklink_flag_locator locator) { flag_locator = locator; }

long parse_time_ms(const char* text) { return cvha::time_value_ms(text); }

int StringToBaud(const char* text) {
    static const struct {
        const char* text;
        int code;
    } rates[] = {{"9600", B9600},     {"19200", B19200},   {"38400", B38400},  {"57600", B57600},
                 {"115200", B115200}, {"230400", B230400}, {"460800", B460800}};
    for (const auto& r : rates) {
        if (text != nullptr && std::strcmp(text, r.text) == 0) return r.code;
    }
    // Zero can mean "invalid" because none of the listed rates has that code. Only the exact texts
    // match, so "9600 " with a trailing blank fails; null gives zero too.
    return 0;
}

int apply_directive(const char* name, const char* value) {
    int i = directive_index(name);
    if (i < 0) {
        cl_log(LOG_ERR, "Illegal configuration directive [%s]", name);
        return 0;
    }
    int rc = Directives[i].add_func(value);
    // The text is recorded as written, not the parsed value, and only after the handler accepted
    // it. A refused value therefore leaves no parameter behind.
    if (rc == 1 && Directives[i].record) SetParameterValue(name, value);
    return rc;
}

void add_worklink_medium(const char* device, const char* group) {
    char value[512];
    // Builds the value of an mcast line, so that the medium passes through the same parsing and
    // completion as one from the file.
    std::snprintf(value, sizeof value, "%s %s %s", device, group, "694 1 0");
    int first = nummedia;
    // The outcome counts no error: a refused medium is logged by its setter
    // and simply not added.
    if (std::strchr(group, ':') != nullptr) {
        (void)set_mcast6(value);
    } else {
        (void)set_mcast(value);
    }
    // Covers just the media added by the call above and does nothing if it was refused. The medium
    // keeps a pointer to its flag, not a copy, so later changes of the flag reach it.
    for (int i = first; i < nummedia; ++i) {
        int* flag = worklink_flag(i);
        *flag = 1;
        sysmedia[i]->wl_disable = flag;
    }
}

void get_hbstrs(const char* path) {
    std::ifstream in(path);
    if (!in) {
        cl_log(LOG_ERR, "open file %s failed: %s.", path, std::strerror(errno));
        return;
    }
    std::string hbdevs;
    std::string addr;
    bool from_mcast = false;
    std::string line;
    while (std::getline(in, line)) {
        auto words = shell_words(line);
        // Every line of interest has at least a keyword, a device or setting, and an address, so
        // shorter lines are skipped.
        if (!words || words->size() < 3 || (*words)[0][0] == '#') continue;
        const auto& w = *words;
        if (w[0] == "mcast" || w[0] == "mcast6") {
            hbdevs += w[1] + " ";
            // The first multicast address is kept. An address on a worklink_hb line replaces it
            // wherever that line stands, because later mcast lines find addr filled already.
            if (addr.size() < 2) {
                addr = w[2];
                from_mcast = true;
            }
        } else if (w[0] == "ucast" || w[0] == "ucast6") {
            hbdevs += w[1] + " ";
        } else if (w[0] == "worklink_hb" && w.size() == 3) {
            addr = w[2].substr(0, 128);
            from_mcast = false;
        }
    }
    if (hbdevs.empty()) {
        cl_log(LOG_WARNING, "File %s NOT include nic heartbeat.", path);
        return;
    }
    // Reached with ucast lines only, for example. from_mcast is then still false and this address
    // is used as it stands.
    if (addr.size() < 2) addr = "226.0.123.250";

    char group[INET6_ADDRSTRLEN];
    if (addr.find(':') != std::string::npos) {
        struct in6_addr a6;
        if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1) {
            cl_log(LOG_ERR, "%s: Invalid IPv6 address: %s!", "get_hbstrs", addr.c_str());
            return;
        }
        // Only rewrites the address in its standard form; an IPv6 group is never incremented, even
        // when it came from an mcast6 line.
        inet_ntop(AF_INET6, &a6, group, sizeof group);
    } else {
        struct in_addr a4;
        if (inet_aton(addr.c_str(), &a4) == 0) {
            cl_log(LOG_ERR, "%s: inet_aton net mask error!", "get_hbstrs");
            return;
        }
        if (from_mcast) a4.s_addr = htonl(ntohl(a4.s_addr) + 1);
        inet_ntop(AF_INET, &a4, group, sizeof group);
    }
    cl_log(LOG_DEBUG, "%s: mcastip %s", "get_hbstrs", group);

    auto devices = worklink_pubnic_devices(cvha::HASERVICES_XML);
    if (!devices) return;
    if (devices->empty()) {
        cl_log(LOG_DEBUG, "%s: NOT found worklink from %s.", "get_hbstrs", cvha::HASERVICES_XML);
        return;
    }
    for (const auto& dev : *devices) {
        // Whole device names: eth1 carries no heartbeat because eth10 does.
        if (has_word(hbdevs, dev)) continue;
        add_worklink_medium(dev.c_str(), group);
    }
}

int read_config_file(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        cl_log(LOG_ERR, "Cannot open config file [%s]", path);
        return 0;
    }
    cvha::file_ptr file(f);
    // Has to come before the built-in lines, or their apiauth entries would count as duplicates
    // when the file is read again.
    APIAuthorization.clear();
    struct stat st;
    // Asks the open descriptor, not the path, so the time belongs to the file being read even if
    // the path is replaced meanwhile.
    if (fstat(fileno(f), &st) == 0) config->cfg_time = st.st_mtime;

    int errors = 0;
    int product_type = 0;
    bool with_dopd = read_product_type_setting(&product_type) == 0 &&
                     (product_type == 2 || product_type == 3 || product_type == 5);
    size_t nbuiltin = with_dopd ? 7 : 5;
    auto builtins = builtin_lines();
    // Errors in built-in lines count like those in the file: if one of the built-in programs is
    // missing or not executable, the configuration is refused.
    for (size_t i = 0; i < nbuiltin; ++i) errors += parse_config_line(builtins[i].c_str(), path);

    // A line with its newline must fit into MAXLINE - 1 characters; the rest of a longer one would
    // be parsed as a line of its own.
    char buf[MAXLINE];
    while (std::fgets(buf, sizeof buf, f) != nullptr) errors += parse_config_line(buf, path);

    cl_log(LOG_INFO, "worklink heartbeat is %s", config->worklink_hb ? "enabled" : "disabled");
    // Reads the file a second time, once all its lines have been applied: the final worklink_hb
    // setting is known, and the media from the file come before the added ones in sysmedia.
    if (config->worklink_hb) get_hbstrs(path);

    if (APIAuthorization.count("ccm") == 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %s", "ccm", "uid=hacluster");
        (void)set_api_authorization(line);  // a refusal is logged and counts no error
    }
    // There is no built-in line for ping, so this rule applies unless the file gave one. It must
    // follow the reading, otherwise a ping line in the file would be refused as a duplicate.
    if (APIAuthorization.count("ping") == 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %s", "ping", "gid=haclient");
        (void)set_api_authorization(line);  // a refusal is logged and counts no error
    }
    for (int i = 0; i < config->nodecount; ++i) set_node_links(&config->nodes[i]);
    return errors == 0 ? 1 : 0;
}

int init_config(const char* path) {
    // Frees the record of an earlier call. The resets that follow cover the state kept outside it,
    // above all curnode, which would otherwise point into the freed nodes.
    the_config = std::make_unique<comm_config>();
    config = the_config.get();
    config->keepalive_ms = 1000;
    config->deadtime_ms = 30000;
    // Minus one stands for "not given" and cannot come from the file, as the handlers refuse
    // negative times.
    config->deadping_ms = -1;
    config->initdead_ms = -1;
    config->hopfudge = 1;
    config->log_facility = -1;
    config->uuidfromname = 0;
    config->worklink_hb = 1;
    curnode = nullptr;
    hb_realtime_prio = -1;
    baud_specified = false;
    clear_media();

    if (!read_config_file(path)) {
        // Logging may change errno; the destructor puts the value back as the function returns.
        errno_keeper keep;
        cl_log(LOG_ERR, "CorvaneHA not started: configuration error.");
        return 0;
    }
    if (!parse_authfile()) {
        errno_keeper keep;
        cl_log(LOG_ERR, "Authentication configuration error.");
        return 0;
    }
    if (config->log_facility != -1) {
        cl_log_set_entity(cmdname.c_str());
        cvha::log_set_facility(config->log_facility);
    }
    for (const auto& d : Directives) {
        // A recorded parameter shows that the file set the directive, so defaults must wait until
        // reading is over. Applied earlier, the baud default would make the file's own baud line a
        // repetition.
        if (d.defaultvalue != nullptr && !GetParameterValue(d.name)) {
            (void)apply_directive(d.name, d.defaultvalue);  // built in; not checked
        }
    }

    // From here on problems are counted instead of ending the function, so that one start attempt
    // logs them all.
    int errors = 0;
    char text[64];
    if (nummedia < 1) {
        cl_log(LOG_ERR, "No corvaneha media defined");
        ++errors;
    }
    if (config->warntime_ms <= 0) {
        config->warntime_ms = config->deadtime_ms / 2;
        std::snprintf(text, sizeof text, "%ldms", config->warntime_ms);
        SetParameterValue("warntime", text);
    }
    if (config->nodecount < 1) {
        cl_log(LOG_ERR, "no nodes defined");
        ++errors;
    }
    if (auth_state.authmethod == nullptr) {
        cl_log(LOG_ERR, "No authentication specified.");
        ++errors;
    }
    for (int i = 0; i < config->nodecount; ++i) {
        if (config->nodes[i].nodename == localnodename) {
            // Points into the node table itself, so the nodes must not be moved while curnode is
            // in use.
            curnode = &config->nodes[i];
            break;
        }
    }
    if (curnode == nullptr) {
        cl_log(LOG_ERR, "Current node [%s] not in configuration!", localnodename.c_str());
        ++errors;
    }
    // Replaces an inherited value; programs started later find the local node's name in their
    // environment.
    setenv("HA_CURHOST", localnodename.c_str(), 1);
    // The dead time must be strictly greater than two keepalive intervals: with a keepalive of
    // 1000 ms, 2000 is refused and 2001 accepted.
    if (config->deadtime_ms <= 2 * config->keepalive_ms) {
        cl_log(LOG_ERR, "Dead time [%ld] is too small compared to keeplive [%ld]", config->deadtime_ms,
               config->keepalive_ms);
        ++errors;
    }
    // Both times follow from the dead time but have a floor. The default of 30000 ms gives 30000
    // and 15000; a dead time of 10000 ms gives 20000 and 6000.
    config->initdead_ms = config->deadtime_ms >= 20000 ? config->deadtime_ms : 20000;
    config->warntime_ms = config->deadtime_ms / 2 >= 6000 ? config->deadtime_ms / 2 : 6000;
    if (config->deadping_ms < 0) {
        config->deadping_ms = config->deadtime_ms;
        std::snprintf(text, sizeof text, "%ldms", config->deadping_ms);
        SetParameterValue("deadping", text);
    } else if (config->deadping_ms <= 2 * config->keepalive_ms) {
        cl_log(LOG_ERR, "Ping dead time [%ld] is too small compared to keeplive [%ld]", config->deadping_ms,
               config->keepalive_ms);
        ++errors;
    }
    if (!GetParameterValue("udpport")) {
        struct servent* se = getservbyname("ha-cluster", "udp");
        if (se != nullptr) {
            // The services database holds the port in network byte order, hence the ntohs. The
            // result is recorded directly, without passing through set_udpport.
            std::snprintf(text, sizeof text, "%d", ntohs(static_cast<uint16_t>(se->s_port)));
            SetParameterValue("udpport", text);
        } else {
            SetParameterValue("udpport", "694");
        }
    }
    // With a log facility and no log file, file output goes to /dev/null. The file's use flag
    // stays 0, which tells this substitute from a configured name.
    if (!config->use_logfile && config->log_facility > 0) {
        config->logfile = "/dev/null";
        config->use_logfile = 0;
    }
    if (!config->use_dbgfile && config->log_facility > 0) {
        config->dbgfile = "/dev/null";
        config->use_dbgfile = 0;
    }
    if (errors == 0 && !hb_restart_mode && !hb_parse_only) {
        cl_log(LOG_INFO, "**************************");
        cl_log(LOG_INFO, "Starting CorvaneHA.");
    }
    for (int i = 0; i < config->nodecount; ++i) {
        node_info& n = config->nodes[i];
        // Done last, when the dead times are final. Ping nodes get their own limit, which equals
        // deadtime unless a deadping line was given.
        long dt = n.nodetype == PINGNODE_I ? config->deadping_ms : config->deadtime_ms;
        n.dead_time = msto_longclock(static_cast<unsigned long>(dt));
    }
    return errors == 0 ? 1 : 0;
}
