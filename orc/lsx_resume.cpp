// Automatic resume of non-critical floating addresses.
#include "orc/lsx_resume.h"

#include "orc/lsx_srvlist.h"

void rsc_auto_resume_process(const char*) {}
int ip_auto_resume(const char*, const char*) { return 0; }
void add_rsc_period_run_count(const char*, const char*) {}
void clean_rsc_resume_counts(lsx_srv*, const char*, int) {}
