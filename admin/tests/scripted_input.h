// Scripted terminal input for the tests of the prompts and menus: readline
// reads the script, and what it shows is kept.
#pragma once

#include <readline/readline.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace admin_test {

// Gives readline the script as its input and keeps what it shows.
class ScriptedInput {
public:
    explicit ScriptedInput(const std::string& script) {
        setenv("TERM", "dumb", 1);
        in_ = tmpfile();
        out_ = tmpfile();
        fwrite(script.data(), 1, script.size(), in_);
        fflush(in_);
        rewind(in_);
        saved_in_ = rl_instream;
        saved_out_ = rl_outstream;
        rl_instream = in_;
        rl_outstream = out_;
    }
    ~ScriptedInput() {
        rl_instream = saved_in_;
        rl_outstream = saved_out_;
        fclose(in_);
        fclose(out_);
    }
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;

    std::string shown() {
        fflush(out_);
        rewind(out_);
        std::string text;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out_)) > 0) text.append(buf, n);
        return text;
    }
    // Bytes of the script not read yet.
    std::string unread() {
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(fileno(in_), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }

private:
    FILE* in_;
    FILE* out_;
    FILE* saved_in_;
    FILE* saved_out_;
};

}  // namespace admin_test
