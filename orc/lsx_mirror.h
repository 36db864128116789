// The executor's side of the mirrors: the per-second state round of each
// mirror (kernel report to this system's numbering, change logs, reports to
// the master, dead peers, link watch), and the congestion and relief checks
// that run the congestion script in a child and stop or start the proxy.
#pragma once

#include <string>

struct mirror_struct;

// The congestion script and its answers.
inline constexpr const char* MIRROR_CONGEST_SCRIPT = "/etc/ha.d/resource.d/cvha_mrr_congest.sh";
inline constexpr int CONGEST_YES = 1;
inline constexpr int CONGEST_NO = 0;
inline constexpr int CONGEST_NOTHING = 100;

// Seconds after which a check child gives up on the script.
inline constexpr unsigned MIRROR_CHILD_ALARM_S = 90;

// Forks the congestion check of the mirror (its pid kept as the mirror's
// congestion child until the process tracker reports its end): 0, or -1
// when fork fails.
[[nodiscard]] int drbd_deal_with_congestion(mirror_struct* mirror);

// The same for the relief check (the mirror's relief child).
[[nodiscard]] int drbd_deal_with_not_congestion(mirror_struct* mirror);

// One state round of the mirror.
void drbd_check_mirror_state(mirror_struct* mirror);

// Kernel report texts to this system's numbering; unknown texts give the
// init values 22, 9 and 5. The disk state is the local half (before '/').
[[nodiscard]] int drbd_cstate_from_report(const std::string& text);
[[nodiscard]] int drbd_dstate_from_report(const std::string& text);
[[nodiscard]] int drbd_role_from_report(const std::string& text);

// Tests: the children's time-out and the file their time-out line goes to
// (by default MIRROR_CHILD_ALARM_S and the cluster log).
void mirror_set_child_alarm(unsigned seconds, const std::string& log_path);
