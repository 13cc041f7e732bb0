// The case details of rec2mp4-cli's exports (--case, --exhibit, --camera,
// --operator, --note): in the MP4's metadata as ffprobe and mediainfo show
// it, in the manifest, only the ones given, the footage untouched; and
// the texts it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/json.h"
#include "tests/support/peers.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

using case_details_cli = cli_records;

// The format tags as ffprobe's JSON gives them, line breaks kept.
std::map<std::string, std::string> format_tags(const fs::path& mp4) {
    std::map<std::string, std::string> tags;
    const peers::run_result r =
        peers::run_peer({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json",
                         peers::peer_path(mp4)});
    json_value v;
    std::string error;
    // A function that returns a value can't use ASSERT_*, so a failed probe is recorded here and
    // the code goes on; the null checks below then yield an empty map.
    EXPECT_TRUE(r.exit_code == 0 && parse_json(r.out, v, error)) << r.err << error;
    const json_value* format = v.find("format");
    const json_value* t = format ? format->find("tags") : nullptr;
    for (std::size_t i = 0; t && i < t->members.size(); ++i)
        tags[t->members[i].first] = t->members[i].second.text;
    return tags;
}

// Puts each packet of each stream into one string as "pts_ms/size ", so a packet of 1200 bytes at
// 40 ms adds "40/1200 " and two files compare with a single EXPECT_EQ. Times and sizes are
// compared, not the packets' bytes. A failed probe puts its error text first, so it doesn't pass
// for a file without packets.
std::string packets(const fs::path& mp4) {
    const peers::probe_result p = peers::ffprobe_file(mp4);
    std::string list = p.ok ? "" : p.error;
    for (const peers::probe_stream& s : p.streams) {
        for (const peers::probe_packet& k : s.packets)
            list += std::to_string(k.pts_ms) + "/" + std::to_string(k.size) + " ";
    }
    return list;
}

}  // namespace

TEST_F(case_details_cli, into_the_metadata_and_the_manifest) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const fs::path plain = dir / "out" / "plain.mp4";
    // The baseline must cover the same range as the exports in the loop, or their packet lists
    // could not match it.
    ASSERT_EQ(cli({"export", records.string(), "--start", start_text, "--end",
                   "2021-12-08 09:58:18", "--out", plain.string()})
                  .exit_code,
              0);
    struct row {
        const char* name;
        std::map<std::string, std::string> given;  // option name without "--", text
    };
    // The first row mixes multi-byte UTF-8 with a line break, quotes and a tab, which JSON has to
    // escape. The space after a \x escape also ends it: in "\x94Entrance" the E would be read as
    // another hex digit.
    const row rows[] = {
        {"all five",
         {{"case", "C-42/2021"},
          {"exhibit", "EX 7"},
          {"camera", "Cam 3 \xe2\x80\x94 Entrance"},
          {"operator", "Zo\xc3\xab Ng"},
          {"note", "first line\nsecond line, \"quoted\"\ttabbed"}}},
        {"one", {{"exhibit", "\xe7\x89\xa9\xe8\xaf\x81 12"}}},
        {"none", {}},
    };
    // All five names are checked for every row, so that an option not given is proved absent
    // rather than skipped.
    const char* const names[] = {"case", "exhibit", "camera", "operator", "note"};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path out = dir / "out" / (std::string(r.name) + ".mp4");
        // --evidence is what puts the manifest beside the output, at its path plus ".json", where
        // it is read below.
        std::vector<std::string> args = {"export",   records.string(), "--start",
                                         start_text, "--end",          "2021-12-08 09:58:18",
                                         "--out",    out.string(),     "--evidence"};
        for (const auto& [option, text] : r.given) {
            args.push_back("--" + option);
            args.push_back(text);
        }
        const peers::run_result res = cli(args);
        ASSERT_EQ(res.exit_code, 0) << res.err;
        const std::map<std::string, std::string> tags = format_tags(out);
        const std::map<std::string, std::string> info = peers::mediainfo_general(out);
        json_value m;
        std::string error;
        ASSERT_TRUE(parse_json(read_text(out.string() + ".json"), m, error)) << error;
        // "case" names both this object, which holds the five fields, and one of the fields in it.
        const json_value* in_manifest = m.find("case");
        ASSERT_NE(in_manifest, nullptr);
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const auto given = r.given.find(name);
            const json_value* field = in_manifest->find(name);
            ASSERT_NE(field, nullptr);
            // A detail not given has no tag at all in the MP4, while the manifest still carries
            // its field, with an empty text.
            if (given == r.given.end()) {
                EXPECT_EQ(tags.count(name), 0u);
                EXPECT_EQ(info.count(name), 0u);
                EXPECT_EQ(field->text, "");
                continue;
            }
            // at() would throw on a missing tag; "(none)" makes it an ordinary mismatch instead.
            EXPECT_EQ(tags.count(name) ? tags.at(name) : "(none)", given->second);
            EXPECT_EQ(field->text, given->second);
            // mediainfo shows a line break as " / ".
            std::string shown = given->second;
            // Ends because " / " holds no line break: "first line\nsecond line" becomes "first
            // line / second line".
            for (std::size_t at; (at = shown.find('\n')) != std::string::npos;)
                shown.replace(at, 1, " / ");
            EXPECT_EQ(info.count(name) ? info.at(name) : "(none)", shown);
        }
        EXPECT_EQ(packets(out), packets(plain)) << "the footage is what it was";
        EXPECT_TRUE(peers::mediainfo_ok(out));
        EXPECT_TRUE(peers::gst_qtdemux_ok(out));
    }
}

TEST_F(case_details_cli, texts_it_refuses) {
    make("rec", 0);
    struct row {
        std::vector<std::string> option;
        std::string error;
    };
    // 4097 is one byte over the limit. The message quotes just the first 40 bytes of so long a
    // text, then "...".
    std::vector<row> rows = {
        {{"--note", std::string(4097, 'n')},
         "Error: --note " + std::string(40, 'n') + "...: longer than 4096 bytes"},
    };
#ifndef _WIN32
    // Windows hands arguments over as UTF-16: they are always UTF-8 here.
    rows.push_back({{"--case", "C-\xff\xfe"}, "Error: --case C-\xff\xfe: not UTF-8"});
    // A lead byte with no continuation byte after it: a sequence cut short, unlike the row above,
    // whose bytes never occur in UTF-8.
    rows.push_back({{"--operator", "\xc3"}, "Error: --operator \xc3: not UTF-8"});
#endif
    for (const row& r : rows) {
        for (const char* command : {"export", "export-all"}) {
            SCOPED_TRACE(command + r.error.substr(0, 30));
            // These arguments are valid by themselves, so exit code 2 can be put down to the added
            // option.
            std::vector<std::string> args = export_args(command);
            args.insert(args.end(), r.option.begin(), r.option.end());
            const peers::run_result res = cli(args);
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(res.err, r.error + "\n");
            // Every pass shares this directory, so an output left by one would fail the later ones
            // too.
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
    // A text of exactly 4096 bytes is taken.
    const peers::run_result res =
        cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:18",
             "--out", (dir / "out" / "long.mp4").string(), "--note", std::string(4096, 'n')});
    // The accepted side of the limit. It runs after the loop because it writes into out/, which
    // the loop needs empty.
    EXPECT_EQ(res.exit_code, 0) << res.err;
}
