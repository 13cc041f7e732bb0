// The case an export belongs to, as the operator states it (case number,
// exhibit, camera, operator, note; UTF-8): written into the output's
// metadata, where ffprobe and mediainfo show it, and into the evidence
// manifest.
#pragma once

#include <span>
#include <string>

struct mp4_writer;

struct case_details {
    std::string case_number;
    std::string exhibit;
    std::string camera;
    std::string operator_name;
    std::string note;
};

// One field: its name (the output's metadata key and the manifest's
// member) and where the details keep it.
struct case_field {
    const char* name;
    std::string case_details::*text;
};

// "case", "exhibit", "camera", "operator", "note", in that order.
std::span<const case_field> case_fields();

// Adds every field that is not empty to the writer's metadata under its
// name: 0, or the writer's first error.
int add_case_metadata(mp4_writer* writer, const case_details& details);
