// Yes/no and integer prompts through GNU readline: answers trimmed, escape
// keys compared without case, numbers as plain digit strings.
#include "admin/prompt.h"

#include <glib.h>
#include <readline/readline.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "admin/cli_display.h"
#include "common/c_ptr.h"
#include "common/util.h"

namespace {

using gchar_ptr = cvha::c_ptr<gchar, g_free>;
using line_ptr = cvha::c_ptr<char, ::free>;

// One answer line, trimmed; nullopt at end of input.
std::optional<std::string> read_answer(const char* prompt) {
    // readline hands over a malloc'd buffer, hence the owner that releases it with free rather
    // than g_free.
    line_ptr line(readline(prompt));
    if (!line) return std::nullopt;
    // g_strstrip trims in place and returns the same pointer, so line still owns the buffer while
    // the text is copied.
    std::string answer(g_strstrip(line.get()));
    return answer;
}

bool same_word(const std::string& answer, const char* word) {
    return g_ascii_strcasecmp(answer.c_str(), word) == 0;
}

// The value of a digit string, nullopt for anything else or one that does
// not fit an int.
std::optional<int> digit_value(const std::string& answer) {
    if (ha_is_digit_string(answer) != 0) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    // from_chars reports overflow through ec, so "99999999999" is refused rather than wrapped; the
    // end test demands that the whole text was used.
    if (ec != std::errc() || end != answer.data() + answer.size()) return std::nullopt;
    return value;
}

const char* kind_keys(int kind) {
    switch (kind) {
    case ASK_BACK_QUIT: return "b/q";
    case ASK_CANCEL_QUIT: return "c/q";
    default: return "q";
    }
}

}  // namespace

int com_ask_yn(const char* question, int default_answer) {
    if (question == nullptr) return -1;
    gchar_ptr prompt(default_answer < 0
                         ? g_strdup_printf("%s [%s/%s] ", question, "y", "n")
                         : g_strdup_printf("%s [%s/%s] (%s) ", question, "y", "n", default_answer != 0 ? "y" : "n"));
    if (!prompt) {
        fprintf(stderr, "%s: g_strdup_printf NULL\n", "com_ask_yn");
        return -1;
    }
    // Remembers an unrecognised answer: "maybe" followed by end of input gives 2, while end of
    // input straight away gives the default, which is -1 or lower when there is none.
    bool invalid_before = false;
    for (;;) {
        std::optional<std::string> answer = read_answer(prompt.get());
        if (!answer) {
            fprintf(stderr, "%s: readline NULL\n", "com_ask_yn");
            return invalid_before ? 2 : default_answer;
        }
        if (same_word(*answer, "y") || same_word(*answer, "yes")) return 1;
        if (same_word(*answer, "n") || same_word(*answer, "no")) return 0;
        if (answer->empty()) {
            if (default_answer >= 0) return default_answer;
            continue;
        }
        invalid_before = true;
    }
}

int com_ask_int(const char* question, int min, int max, int default_value, int kind, int* status) {
    // A return of -1 with the status still CLI_SUCCESS means end of input or a failed prompt,
    // which is how ops_menu_choice tells those from back and quit.
    if (question == nullptr || status == nullptr) return -1;
    *status = CLI_SUCCESS;
    gchar_ptr prompt(default_value < 0
                         ? g_strdup_printf("%s [%d-%d,%s] ", question, min, max, kind_keys(kind))
                         : g_strdup_printf("%s [%d-%d,%s] (%d) ", question, min, max, kind_keys(kind), default_value));
    if (!prompt) {
        fprintf(stderr, "%s: g_strdup_printf NULL\n", "com_ask_int");
        return -1;
    }
    for (;;) {
        std::optional<std::string> answer = read_answer(prompt.get());
        if (!answer) {
            fprintf(stderr, "%s: readline NULL\n", "com_ask_int");
            return -1;
        }
        if (answer->empty()) {
            // The default is returned without a range check, so the caller must pass one within
            // min and max.
            if (default_value >= 0) return default_value;
            continue;
        }
        if (same_word(*answer, "q")) {
            // Enter confirms the quit, as does end of input at this question unless an invalid
            // answer came before it. Any other outcome returns to the number prompt.
            if (com_ask_yn("Are you sure you want to quit?", 1) == 1) {
                *status = CLI_QUIT;
                return -1;
            }
            continue;
        }
        // The back key counts only for its own kind; elsewhere "b" fails as a number and the
        // question is repeated.
        if (kind == ASK_BACK_QUIT && same_word(*answer, "b")) {
            *status = CLI_BACK;
            return -1;
        }
        if (kind == ASK_CANCEL_QUIT && same_word(*answer, "c")) {
            *status = CLI_CANCEL;
            return -1;
        }
        std::optional<int> value = digit_value(*answer);
        // Anything unusable is asked again without a message: for 0-2, both "3" and "x" just bring
        // the prompt back.
        if (value && *value >= min && *value <= max) return *value;
    }
}
