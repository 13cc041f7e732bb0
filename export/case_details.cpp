// The case details' fields and their place in the output's metadata.
#include "export/case_details.h"

#include "mp4/mp4_writer.h"

namespace {

// One table drives both case_fields() and add_case_metadata(), so its order is the order of both;
// a new member of case_details needs an entry here.
constexpr case_field fields[] = {
    {"case", &case_details::case_number}, {"exhibit", &case_details::exhibit},
    {"camera", &case_details::camera},    {"operator", &case_details::operator_name},
    {"note", &case_details::note},
};

}  // namespace

std::span<const case_field> case_fields() {
    return fields;
}

int add_case_metadata(mp4_writer* writer, const case_details& details) {
    for (const case_field& f : fields) {
        const std::string& text = details.*f.text;
        if (text.empty())
            continue;
        // The first error ends the loop, so later fields are not tried.
        if (const int r = mp4::add_metadata(writer, f.name, text); r != 0)
            return r;
    }
    return 0;
}
