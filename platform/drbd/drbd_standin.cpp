// Control of the mirror stand-ins for tests: sets what the kernel module
// would report for a minor, the tools' version, or unloads the module.
//   drbd-standin set <minor> <res> <cs> <ro> <ds> [<sync'ed> <finish>]
//   drbd-standin version <version>
//   drbd-standin unload
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/drbd/standin_state.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: drbd-standin set <minor> <res> <cs> <ro> <ds> [<synced> <finish>]\n"
                 "       drbd-standin version <version>\n"
                 "       drbd-standin unload\n");
    return 1;
}

bool is_word(const char* text) {
    return text[0] != '\0' && std::strpbrk(text, " \t\n") == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!is_word(argv[i])) return usage();
    }
    if (argc == 2 && std::strcmp(argv[1], "unload") == 0) {
        drbd_standin::unload();
        return 0;
    }
    drbd_standin::State state = drbd_standin::load();
    if (argc == 3 && std::strcmp(argv[1], "version") == 0) {
        state.version = argv[2];
        return drbd_standin::save(state, false) ? 0 : 1;
    }
    if ((argc == 7 || argc == 9) && std::strcmp(argv[1], "set") == 0) {
        const std::string number = argv[2];
        if (number.find_first_not_of("0123456789") != std::string::npos) return usage();
        drbd_standin::Minor m;
        m.minor = std::atoi(argv[2]);
        m.res = argv[3];
        m.cs = argv[4];
        m.ro = argv[5];
        m.ds = argv[6];
        if (argc == 9) {
            m.synced = argv[7];
            m.finish = argv[8];
        }
        state.remove_res(m.res);
        state.put(m);
    } else {
        return usage();
    }
    return drbd_standin::save(state, true) ? 0 : 1;
}
