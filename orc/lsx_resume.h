// Automatic resume of non-critical floating addresses: the executor restarts
// a stopped one by itself, up to the resource's max_auto_resume times, and
// forgives the count once the address has stayed up long enough or the
// master orders the service again.
#pragma once

struct lsx_srv;

// Tries a resume of every resource of the service (of this node's instance)
// while its checking record runs.
void rsc_auto_resume_process(const char* srv_name);

// Resumes the resource when it is a non-critical IP found stopped, its limit
// allows, its work link is up and the service is idle: 1 started, else 0.
int ip_auto_resume(const char* srv_name, const char* rsc_name);

// A periodic round found the resource running: counts it after a resume
// and clears the counters once it ran long enough.
void add_rsc_period_run_count(const char* srv_name, const char* rsc_name);

// Clears the counters: with force every resource of the service with a
// resume counted (rsc_name unused); without force only the named resource,
// once its period-run count exceeds 5 × max_auto_resume.
void clean_rsc_resume_counts(lsx_srv* srv, const char* rsc_name, int force);
