// State of the mirror stand-ins on one node: the mirror tools' version and
// one record per configured minor, kept in a small text file beside the
// mirror report, which is rewritten from it after every change.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drbd_standin {

// One configured minor: its resource, connection state, roles, disk states
// and, while resynchronising, the progress shown below its report line.
struct Minor {
    int minor = 0;
    std::string res;
    std::string cs;
    std::string ro;
    std::string ds;
    std::string synced;  // percent, e.g. "10.1"; empty when not resynchronising
    std::string finish;  // remaining time, e.g. "0:00:27"
};

struct State {
    std::string version = "8.3.11";
    std::vector<Minor> minors;  // ordered by minor number

    Minor* find_res(const std::string& res);
    // Inserts or replaces the record of m.minor.
    void put(const Minor& m);
    void remove_res(const std::string& res);
};

// Files of the stand-ins: the state file and the call trace of drbdadm, in
// the directory of the mirror report.
[[nodiscard]] std::string state_path();
[[nodiscard]] std::string calls_path();

// The node's state; the defaults when there is no state file.
[[nodiscard]] State load();

// Writes the state file and the mirror report, each replaced whole; the
// report only when it exists or load_module is set. False with a message on
// standard error when a write fails.
[[nodiscard]] bool save(const State& state, bool load_module);

// The mirror report of a state, in the kernel module's 8.3 layout.
[[nodiscard]] std::string report(const State& state);

// Forgets every minor and removes the report: the module is unloaded.
void unload();

// Appends one line to the call trace of drbdadm, or of the named tool.
void record_call(int argc, char** argv);
void record_call(const std::string& tool, int argc, char** argv);

// The exit status a test chose for a tool's verb in "<tool>.fail" (lines
// "<verb> <status>") beside the state file, if any.
[[nodiscard]] std::optional<int> chosen_failure(const std::string& tool, const std::string& verb);

// The minor of a mirror device "/dev/drbdN"; -1 for anything else.
[[nodiscard]] int device_minor(const std::string& device);

}  // namespace drbd_standin
