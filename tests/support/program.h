// Running a built program from a unit test: its exit status and output, and
// an argument vector made of words for a parser under test.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace cvha_test {

struct ProgramResult {
    int status;  // exit status; -1 when it did not exit normally
    std::string out;
};

// Runs the shell command line and reads its standard output to the end.
inline ProgramResult run_program(const std::string& command) {
    ProgramResult r{-1, ""};
    FILE* fp = popen(command.c_str(), "r");
    if (fp == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) r.out += buf;
    const int st = pclose(fp);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// argv for program followed by words; valid while words lives.
class Argv {
public:
    Argv(const char* program, std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), program);
        for (auto& w : words_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

}  // namespace cvha_test
