// What vouches for a job's output beside it (the command line's evidence
// files). Lent to the tasks by their creator, as the writing thread is;
// the task list calls it while the job's output is being delivered.
#pragma once

#include <cstdio>
#include <string>

class export_task;

class output_witness {
  public:
    virtual ~output_witness() = default;
    // The finished MP4, flushed and still open under its part name, before
    // it is renamed into place: read through this stream's own file, so
    // that what is vouched for is what this job wrote, whatever another
    // program does with the names meanwhile.
    virtual void take_output(const export_task& task, std::FILE* output) = 0;
    // The output is under its name and the job's result is set: writes
    // what vouches for it. false with the reason when it could not.
    virtual bool vouch(const export_task& task, std::string& reason) = 0;
};
