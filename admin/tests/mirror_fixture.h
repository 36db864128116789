// The three-node loopback cluster with the mirror tools as scripts on PATH.
// Each records its command line in the directory it runs in (this node's or
// a peer's root) and fails with the status in "<tool>.fail" there. Its output
// comes from "<tool>.<verb>" there (the verb: the first argument that is not
// a path): one line a call, the last line repeating.
#pragma once

#include <cstdlib>
#include <string>

#include "admin/com_init.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace admin_test {

class MirrorTest : public ClusterTest {
protected:
    // r0 on n1 and n2; its disk is a file of the sandbox, whatever runs on it.
    static constexpr const char* kRes =
        "resource r0 {\n"
        "  on n1 {\n    device /dev/drbd0;\n    disk /tmp/disk-r0;\n    address 127.0.0.1:7788;\n"
        "    meta-disk internal;\n  }\n"
        "  on n2 {\n    device /dev/drbd0;\n    disk /tmp/disk-r0;\n    address 127.0.0.2:7788;\n"
        "    meta-disk internal;\n  }\n"
        "}\n";

    void SetUp() override {
        ClusterTest::SetUp();
        bin_ = cvha_test::make_temp_dir();
        old_path_ = std::getenv("PATH");
        setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
        for (const char* tool : {"drbdadm", "drbdsetup", "cvhamirror", "dd"}) {
            const std::string t = tool;
            cvha_test::write_file(bin_ + "/" + t,
                                  "#!/bin/sh\n"
                                  "echo \"" + t + " $*\" >> \"$PWD/calls\"\n"
                                  "verb=$1; case $1 in /*) verb=$2 ;; esac\n"
                                  "out=\"$PWD/" + t + ".$verb\"\n"
                                  "if [ -f \"$out\" ]; then\n"
                                  "  head -n 1 \"$out\"\n"
                                  "  [ \"$(wc -l < \"$out\")\" -gt 1 ] && sed -i 1d \"$out\"\n"
                                  "fi\n"
                                  "[ -f \"$PWD/" + t + ".fail\" ] && exit \"$(cat \"$PWD/" + t + ".fail\")\"\n"
                                  "exit 0\n",
                                  0755);
        }
        // df lists what the test put in mounts.
        cvha_test::write_file(bin_ + "/df", "#!/bin/sh\ncat \"$PWD/mounts\" 2>/dev/null\n", 0755);
        write_everywhere(std::string(cvha::DRBD_CONF_DIR) + "/r0.res", kRes);
        start_peers();  // the peers' shells find the same tools
        com_drbd_version = 1;
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        com_drbd_version = 0;
        com_product_type = 0;
        ClusterTest::TearDown();
    }
    // The directory of node 1 (here), 2 or 3, and the calls recorded there.
    std::string dir(int node) const { return node == 1 ? local_ : roots_[node - 2]; }
    std::string calls(int node) const { return cvha_test::read_file(dir(node) + "/calls"); }
    // What tool prints for verb on node, one line a call.
    void answers(int node, const std::string& tool, const std::string& verb, const std::string& lines) const {
        cvha_test::write_file(dir(node) + "/" + tool + "." + verb, lines);
    }
    void fails(int node, const std::string& tool, int status) const {
        cvha_test::write_file(dir(node) + "/" + tool + ".fail", std::to_string(status) + "\n");
    }

    std::string bin_, old_path_;
};

}  // namespace admin_test
