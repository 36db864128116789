// State file and mirror report of the mirror stand-ins. The state file has
// lines "version <v>" and "minor <n> <res> <cs> <ro> <ds> [<sync'ed> <finish>]".
#include "platform/drbd/standin_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/paths.h"
#include "common/replace_file.h"

namespace drbd_standin {

namespace fs = std::filesystem;

namespace {

std::string dir() { return fs::path(cvha::PROC_DRBD).parent_path().string(); }

// Writes path whole (replace_file), making its directory first.
bool write_whole(const std::string& path, const std::string& text) {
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

Minor* State::find_res(const std::string& res) {
    for (Minor& m : minors) {
        if (m.res == res) return &m;
    }
    return nullptr;
}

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

bool save(const State& state, bool load_module) {
    std::string text = "version " + state.version + "\n";
    for (const Minor& m : state.minors) {
        text += "minor " + std::to_string(m.minor) + " " + m.res + " " + m.cs + " " + m.ro + " " +
                m.ds;
        if (!m.synced.empty()) text += " " + m.synced + " " + m.finish;
        text += "\n";
    }
    if (!write_whole(state_path(), text)) return false;
    if (!load_module && access(cvha::PROC_DRBD, F_OK) != 0) return true;
    return write_whole(cvha::PROC_DRBD, report(state));
}

void unload() {
    State state = load();
    state.minors.clear();
    std::string text = "version " + state.version + "\n";
    // Unloading goes on without the state file: the report is removed anyway.
    (void)write_whole(state_path(), text);
    unlink(cvha::PROC_DRBD);
}

void record_call(int argc, char** argv) {
    std::error_code ec;
    fs::create_directories(dir(), ec);
    std::ofstream out(calls_path(), std::ios::app);
    for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
    out << "\n";
}

}  // namespace drbd_standin
