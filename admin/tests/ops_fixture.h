// A stand-in for the orc command client that records every request the
// operations client sends and answers as told, and a scripted answer stream
// for the menus (readline reads it as its input).
#pragma once

#include <readline/readline.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/ops_client.h"
#include "admin/tests/scripted_input.h"
#include "clients/orc_client.h"

namespace ops_test {

// How the fake orc answers a command.
enum class Answer {
    ok,         // answered, ret 1
    silent,     // no answer within the wait
    ret0,       // answered with ret 0: orc could not pass it on
    fail_once,  // the first command gets no answer, the rest ret 1
};

struct FakeOrc {
    static inline std::vector<std::string> sent;
    static inline int signons = 0;
    static inline Answer answer = Answer::ok;

    static int reply(orc_handle* h, std::string rec) {
        const bool first = sent.empty();
        sent.push_back(std::move(rec));
        switch (answer) {
        case Answer::ok: h->state = 1; return 1;
        case Answer::silent: return 0;
        case Answer::ret0: h->state = 0; return 1;
        case Answer::fail_once:
            if (first) return 0;
            h->state = 1;
            return 1;
        }
        return 0;
    }
    static std::string s(const char* v) { return v != nullptr ? v : "-"; }

    FakeOrc() {
        sent.clear();
        signons = 0;
        answer = Answer::ok;
        ops_.signon = [](orc_handle*, const char*) {
            ++signons;
            return 1;
        };
        ops_.c_trans = [](orc_handle* h, const char* src, const char* dst, const char* srv) {
            return reply(h, "c_trans " + s(src) + " " + s(dst) + " " + s(srv));
        };
        ops_.c_opsrv = [](orc_handle* h, const char* srv, int st, const char* node) {
            return reply(h, "c_opsrv " + s(srv) + " " + std::to_string(st) + " " + s(node));
        };
        ops_.c_mgsrv = [](orc_handle* h, const char* srv, int sw) {
            return reply(h, "c_mgsrv " + s(srv) + " " + std::to_string(sw));
        };
        ops_.c_clrf = [](orc_handle* h, const char* srv, const char* node) {
            return reply(h, "c_clrf " + s(srv) + " " + s(node));
        };
        ops_.c_inst_migr = [](orc_handle* h, const char* src, const char* dst, const char* srv, int id) {
            return reply(h, "c_inst_migr " + s(src) + " " + s(dst) + " " + s(srv) + " " + std::to_string(id));
        };
        ops_.c_opinst = [](orc_handle* h, const char* srv, int st, const char* node, int id) {
            return reply(h, "c_opinst " + s(srv) + " " + std::to_string(st) + " " + s(node) + " " +
                                std::to_string(id));
        };
        ops_.c_oprsc = [](orc_handle* h, const char* srv, const char* rsc, int st) {
            return reply(h, "c_oprsc " + s(srv) + " " + s(rsc) + " " + std::to_string(st));
        };
        handle_.ops = &ops_;
        ops_set_orc_handle(&handle_);
    }
    ~FakeOrc() { ops_set_orc_handle(nullptr); }
    FakeOrc(const FakeOrc&) = delete;
    FakeOrc& operator=(const FakeOrc&) = delete;

private:
    orc_ops ops_{};
    orc_handle handle_{};
};

using admin_test::ScriptedInput;

}  // namespace ops_test
