// Files written beside the name they are meant for and renamed over it
// once whole, so that nothing is ever opened at that name: a link, a
// record file or another program's file standing there is replaced, never
// written through. The temporary names are new each time, so files that
// a killed process left behind never stand in the way.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Creates a new file (for reading and writing) in target's folder under a
// name no file has yet: "NAME.XXXXXXXX<suffix>", NAME being target's file
// name and X random hex digits, or the shorter ".XXXXXXXXXXXXXXXX<suffix>"
// when the long name cannot be made (too long for the file system).
// nullptr with err on failure; created is the new file's path.
std::FILE* create_beside(const std::filesystem::path& target, const std::string& suffix,
                         std::filesystem::path& created, int& err);

// Writes text as the whole file at target: into a new file beside it
// (create_beside, suffix ".tmp"), renamed over target once written, or
// without replace renamed to target only while nothing has that name
// (EEXIST otherwise). 0, or the error number of the first failure (no
// temporary file is left).
int write_file_beside(const std::filesystem::path& target, const std::string& text, bool replace);

// Random hex digits for names.
std::string random_hex(std::size_t digits);
