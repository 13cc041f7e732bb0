// Whether what stands at a job's name is a finished export of that same
// job, so that a run again (export-all --skip-existing) can leave it alone.
#pragma once

#include "export/export_task.h"

// True when the manifest beside the job's name (NAME.mp4.json) asks for
// the job's range, was not interrupted, was made from record files of the
// catalogue (each of the same name, span and size) and every output it
// lists is there as hashed; or, without a manifest, when the MP4 at the
// name holds every sample its tables place and was recorded from the
// job's first second (its creation time) for the job's span, within a
// second (its duration).
bool is_finished_export(const export_task& task);
