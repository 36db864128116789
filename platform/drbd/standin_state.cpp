// State file and mirror report of the mirror stand-ins. The state file has
// lines "version <v>" and "minor <n> <res> <cs> <ro> <ds> [<sync'ed> <finish>]".
#include "platform/drbd/standin_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/drbd_res.h"
#include "common/paths.h"
#include "common/replace_file.h"

namespace drbd_standin {

namespace fs = std::filesystem;

namespace {

std::string dir() { return fs::path(cvha::PROC_DRBD).parent_path().string(); }

// Writes path whole (replace_file), making its directory first.
bool write_whole(const std::string& path, const std::string& text) {
    // A failure here is not reported on its own; it shows in the write below, whose error is the
    // one printed.
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const cvha::replace_result done = cvha::replace_file(path, text, cvha::file_mode{.mode = 0644, .less_umask = true});
    if (!done) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(done.error));
        return false;
    }
    return true;
}

}  // namespace

// The pointer refers into minors, so put or remove_res may invalidate it; drbdadm's attach and
// adjust therefore look the record up only after up() has run.
Minor* State::find_res(const std::string& res) {
    for (Minor& m : minors) {
        if (m.res == res) return &m;
    }
    return nullptr;
}

// Replacement goes by minor number, not by resource name. A resource that moves from minor 1 to
// minor 2 would be listed twice unless remove_res runs first, as drbd-standin's set does.
void State::put(const Minor& m) {
    std::erase_if(minors, [&](const Minor& o) { return o.minor == m.minor; });
    minors.push_back(m);
    std::sort(minors.begin(), minors.end(),
              [](const Minor& a, const Minor& b) { return a.minor < b.minor; });
}

void State::remove_res(const std::string& res) {
    std::erase_if(minors, [&](const Minor& m) { return m.res == res; });
}

std::string state_path() { return dir() + "/drbd.state"; }
std::string calls_path() { return dir() + "/drbdadm.calls"; }

State load() {
    State state;
    std::ifstream in(state_path());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "version") {
            words >> state.version;
        } else if (kind == "minor") {
            Minor m;
            // The first five fields must all parse or the line is dropped; the two progress fields
            // may be absent and then stay empty. Going through put means a later line for the same
            // minor replaces an earlier one.
            if (words >> m.minor >> m.res >> m.cs >> m.ro >> m.ds) {
                words >> m.synced >> m.finish;
                state.put(m);
            }
        }
    }
    return state;
}

std::string report(const State& state) {
    std::string out = "version: " + state.version + " (api:88/proto:86-96)\n";
    out += "GIT-hash: 0000000000000000000000000000000000000000 build by corvaneha stand-in\n";
    char buf[512];
    for (const Minor& m : state.minors) {
        // The number is padded to two columns, so minor 2 starts its line with " 2: cs:" and minor
        // 11 with "11: cs:".
        std::snprintf(buf, sizeof buf, "%2d: cs:%s ro:%s ds:%s C r-----\n", m.minor, m.cs.c_str(),
                      m.ro.c_str(), m.ds.c_str());
        out += buf;
        out += "    ns:0 nr:0 dw:0 dr:0 al:0 bm:0 lo:0 pe:0 ua:0 ap:0 ep:1 wo:f oos:0\n";
        if (!m.synced.empty()) {
            out += "\t[=>..................] sync'ed: " + m.synced + "% (0/0)M\n";
            out += "\tfinish: " + m.finish + " speed: 0 (0) K/sec\n";
        }
    }
    return out;
}

// Fields are separated by single spaces and read back by position, so none may be empty or hold
// white space, or load would shift the ones after it. The tools reject such words before they get
// here.
bool save(const State& state, bool load_module) {
    std::string text = "version " + state.version + "\n";
    for (const Minor& m : state.minors) {
        text += "minor " + std::to_string(m.minor) + " " + m.res + " " + m.cs + " " + m.ro + " " +
                m.ds;
        if (!m.synced.empty()) text += " " + m.synced + " " + m.finish;
        text += "\n";
    }
    // The state goes first: if it cannot be written, the report keeps its old content.
    if (!write_whole(state_path(), text)) return false;
    // An absent report stands for a module that is not loaded. Setting only the tools' version
    // must not create it, so the save ends here with success.
    if (!load_module && access(cvha::PROC_DRBD, F_OK) != 0) return true;
    return write_whole(cvha::PROC_DRBD, report(state));
}

void unload() {
    // Loaded first so that the tools' version outlives the unload; only the minors are dropped.
    State state = load();
    state.minors.clear();
    std::string text = "version " + state.version + "\n";
    // Unloading goes on without the state file: the report is removed anyway.
    (void)write_whole(state_path(), text);
    unlink(cvha::PROC_DRBD);
}

void record_call(int argc, char** argv) { record_call("drbdadm", argc, argv); }

void record_call(const std::string& tool, int argc, char** argv) {
    std::error_code ec;
    fs::create_directories(dir(), ec);
    // Append mode keeps the lines of earlier calls.
    std::ofstream out(dir() + "/" + tool + ".calls", std::ios::app);
    for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
    out << "\n";
}

std::optional<int> chosen_failure(const std::string& tool, const std::string& verb) {
    std::ifstream in(dir() + "/" + tool + ".fail");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string v;
        int status = 0;
        // The first matching line wins, and lines that do not parse are skipped. A status of 0
        // counts as chosen too: the tools return it before touching the state, so the verb
        // succeeds without doing anything.
        if (words >> v >> status && v == verb) return status;
    }
    return std::nullopt;
}

int device_minor(const std::string& device) {
    const std::string prefix = DRBD_DEV_PREFIX;
    if (device.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string number = device.substr(prefix.size());
    // Six digits at most keep atoi within int, and digits alone rule out a sign, so -1 can only
    // mean no match. "/dev/drbd11" gives 11, while "/dev/drbd" and "/dev/drbd1p1" give -1.
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(number.c_str());
}

}  // namespace drbd_standin
