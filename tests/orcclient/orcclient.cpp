// orcclient: a tool of the tests that signs on to the local orc through the
// command client library, sends the one command its arguments name and
// prints the outcome (result, answer type, the handle's state):
//   orcclient trans SRC DST [SRV]          orcclient opsrv SRV SRVST [NODE]
//   orcclient mgsrv SRV SWITCH             orcclient clrf SRV [NODE]
//   orcclient oprsc SRV RSC RSCST          orcclient inst_migr SRC DST SRV ID
//   orcclient opinst SRV SRVST ID [NODE]   orcclient signon
// "-" stands for an optional argument left out. Exit status: 0 answered
// with ret 1, 1 answered with ret 0, 2 no valid answer, 3 sign-on failed,
// 64 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clients/orc_client.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: orcclient trans SRC DST [SRV] | opsrv SRV SRVST [NODE] | mgsrv SRV SWITCH |\n"
                 "       clrf SRV [NODE] | oprsc SRV RSC RSCST | inst_migr SRC DST SRV ID |\n"
                 "       opinst SRV SRVST ID [NODE] | signon\n");
    return 64;
}

const char* opt(const std::vector<const char*>& a, std::size_t i) {
    return i < a.size() && std::strcmp(a[i], "-") != 0 ? a[i] : nullptr;
}

bool to_int(const char* text, int* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    const std::vector<const char*> a(argv + 2, argv + argc);
    auto need = [&a](std::size_t lo, std::size_t hi) { return a.size() >= lo && a.size() <= hi; };
    int n1 = 0;
    int n2 = 0;

    orc_handle* h = ll_orc_new("orc");
    if (h == nullptr) return 3;
    if (h->ops->signon(h, "orcclient") != 1) {
        std::printf("signon failed\n");
        (void)h->ops->delete_handle(h);
        return 3;
    }
    int result = -1;
    const char* type = nullptr;
    if (cmd == "signon") {
        std::printf("signon ok\n");
        result = 1;
        h->state = 1;
    } else if (cmd == "trans" && need(2, 3)) {
        type = "c_trans";
        result = h->ops->c_trans(h, a[0], a[1], opt(a, 2));
    } else if (cmd == "opsrv" && need(2, 3) && to_int(a[1], &n1)) {
        type = "c_opsrv";
        result = h->ops->c_opsrv(h, a[0], n1, opt(a, 2));
    } else if (cmd == "mgsrv" && need(2, 2) && to_int(a[1], &n1)) {
        type = "c_mgsrv";
        result = h->ops->c_mgsrv(h, a[0], n1);
    } else if (cmd == "clrf" && need(1, 2)) {
        type = "c_clrf";
        result = h->ops->c_clrf(h, a[0], opt(a, 1));
    } else if (cmd == "oprsc" && need(3, 3) && to_int(a[2], &n1)) {
        type = "c_oprsc";
        result = h->ops->c_oprsc(h, a[0], a[1], n1);
    } else if (cmd == "inst_migr" && need(4, 4) && to_int(a[3], &n1)) {
        type = "c_inst_migr";
        result = h->ops->c_inst_migr(h, a[0], a[1], a[2], n1);
    } else if (cmd == "opinst" && need(3, 4) && to_int(a[1], &n1) && to_int(a[2], &n2)) {
        type = "c_opinst";
        result = h->ops->c_opinst(h, a[0], n1, opt(a, 3), n2);
    }
    (void)h->ops->signoff(h);
    const int state = h->state;
    (void)h->ops->delete_handle(h);
    if (result < 0) return usage();
    if (type != nullptr) {
        std::printf("%s result %d answer %s ret %d state %d\n", type, result,
                    result == 1 ? orc_cmd_ret_type(type) : "none", result == 1 ? state : -1, state);
    }
    if (result != 1) return 2;
    return state == 1 ? 0 : 1;
}
