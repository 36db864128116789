// The two questions the menu forms of the tools ask on the terminal: yes/no
// and a number in a range with the escape keys q (quit), b (back) and c
// (cancel). Both read one line with GNU readline and hold no state.
#pragma once

// Keys an integer prompt offers besides a number.
enum com_ask_kind : int {
    ASK_QUIT = 0,         // "q"
    ASK_BACK_QUIT = 1,    // "b/q"
    ASK_CANCEL_QUIT = 2,  // "c/q"
};

// 1 yes, 0 no ("y"/"yes", "n"/"no", any case); an empty answer gives the
// default when it is 0 or more. At end of input: the default, or 2 when an
// invalid answer came before, with "com_ask_yn: readline NULL" on standard
// error. -1 for a missing question. Callers take only 1 as yes.
[[nodiscard]] int com_ask_yn(const char* question, int default_answer);

// A decimal digit string in [min, max], or the default (returned as given)
// for an empty answer when it is 0 or more. Sets *status to 0, or to 5 (quit
// confirmed), 6 (back, kind 1) or -2 (cancel, kind 2) with -1 returned. At
// end of input -1 with status 0 and "com_ask_int: readline NULL" on standard
// error: callers take a result below their minimum with status 0 as cancel.
// -1 for a missing question or status.
[[nodiscard]] int com_ask_int(const char* question, int min, int max, int default_value, int kind,
                              int* status);
