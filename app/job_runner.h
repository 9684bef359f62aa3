// --jobs N: the Import elements of one configuration run N at a time, each
// in a process of its own. An import keeps process-wide state (its
// parameters, its log, its cancel flag, its crash handler), so a process per
// Import element keeps each one's state its own instead of sharing it
// between threads. The job process is this program again, given the
// internal switch --job-element K: it opens its own log (and so its own dump
// folder), makes its own temporary profile and keeps its own progress logs.
//
// This process holds the single-instance lock and hands its descriptor down;
// a job adopts it (Os::SingleInstanceLock::Adopt), so jobs run under the
// lock and nothing else does. Two Import elements into one mailbox never run
// at once (their progress logs and folders would race); at most
// maxPerServer jobs talk to one server. Each job sits in a process group of
// its own, so Ctrl-C at the terminal reaches this process only, which passes
// it on once to every job as the clean stop it is; a job whose parent dies
// is sent SIGTERM, the same clean stop.
//
// It shows one line per running job (app/job_status.h) redrawn in place on
// a terminal, plain lines otherwise, and ends with each Import element's
// statistics and how its job ended.
#pragma once

#include <string>

#include "app/cmdline_driver.h"
#include "app/config_xml.h"
#include "app/run_report.h"

namespace Talvex::App {

struct JobRunOptions {
    int jobs = 1;
    int maxPerServer = kDefaultMaxPerServer;
    bool dryRun = false;
    bool acceptInvalidCert = false;
    int uploadConnections = 0;  // --upload-connections, passed on to every job (0: not given)
    std::string program;        // this program's executable
    std::string configuration;  // the configuration file, as the job finds it from the same directory
    int lockFd = -1;            // the single-instance lock the jobs adopt
    Shard shard;                // --shard: only the Import elements of this shard run
};

// Runs every Import element of `parser` in the shard as a job; `report` gets one entry
// per element, in document order. kExitImportProblems when any job did not
// end well or did not run, 128 + the signal when Ctrl-C or SIGTERM stopped
// the run.
ExitStatus RunJobs(ConfigXMLParser& parser, const JobRunOptions& options, RunReport& report);

// The closing lines for one Import element run as a job: how its job ended,
// its statistics, and each failure by name.
std::string JobSummary(const ImportOutcome& element);

}  // namespace Talvex::App
