// The recorder's time zone and clock offset through rec2mp4-cli: the texts
// of list and elements, typed ranges read as true time, the outputs' names,
// tags and clock cues on the recorder's clock, the manifest's record of
// both clocks, a named zone across a change to summer time, and the bad
// values of both options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/json.h"
#include "tests/support/peers.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

using recorder_clock = cli_records;

// The first line's tab-separated fields after the first one.
std::vector<std::string> fields_of(const std::string& out) {
    std::vector<std::string> fields;
    const std::vector<std::string> lines = lines_of(out);
    if (lines.empty())
        return fields;
    std::size_t from = lines[0].find('\t');
    while (from != std::string::npos) {
        const std::size_t to = lines[0].find('\t', from + 1);
        fields.push_back(lines[0].substr(from + 1, to == std::string::npos ? to : to - from - 1));
        from = to;
    }
    return fields;
}

json_value parsed(const std::string& text) {
    json_value v;
    std::string error;
    EXPECT_TRUE(parse_json(text, v, error)) << error << "\n" << text;
    return v;
}

std::string member(const json_value* v, const char* name) {
    const json_value* m = v ? v->find(name) : nullptr;
    return m ? m->text : "(missing " + std::string(name) + ")";
}

// The packets of every stream as ffprobe lists them: pts and size.
std::string packet_list(const fs::path& mp4) {
    const peers::probe_result p = peers::ffprobe_file(mp4);
    std::string list = p.ok ? "" : p.error;
    for (const peers::probe_stream& s : p.streams) {
        list += s.codec_type + ":";
        for (const peers::probe_packet& k : s.packets)
            list += " " + std::to_string(k.pts_ms) + "/" + std::to_string(k.size);
        list += "\n";
    }
    return list;
}

}  // namespace

// The recording runs from 01:58:16 to 01:58:20.017 UTC (09:58:16 in the
// machine's zone, eight hours east).
TEST_F(recorder_clock, list_and_elements_print_true_time_in_the_zone) {
    make("rec", 0);
    struct row {
        std::vector<std::string> options;
        std::string start, end;
    };
    const row rows[] = {
        {{}, "2021-12-08 09:58:16", "2021-12-08 09:58:20"},
        {{"--tz", "UTC"}, "2021-12-08 01:58:16", "2021-12-08 01:58:20"},
        {{"--tz", "+05:30"}, "2021-12-08 07:28:16", "2021-12-08 07:28:20"},
        {{"--tz", "-03:00"}, "2021-12-07 22:58:16", "2021-12-07 22:58:20"},
        // Ahead by 16 s: true time is earlier than the recorder's.
        {{"--clock-offset=+00:00:16"}, "2021-12-08 09:58:00", "2021-12-08 09:58:04"},
        {{"--clock-offset", "-00:01:00.500", "--tz", "UTC"},
         "2021-12-08 01:59:16",
         "2021-12-08 01:59:20"},
        {{"--clock-offset=+24:00:00"}, "2021-12-07 09:58:16", "2021-12-07 09:58:20"},
    };
    for (const row& r : rows) {
        std::string trace;
        for (const std::string& o : r.options)
            trace += o + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = {"list", records.string()};
        args.insert(args.end(), r.options.begin(), r.options.end());
        peers::run_result l = cli(args);
        ASSERT_EQ(l.exit_code, 0) << l.err;
        const std::vector<std::string> f = fields_of(l.out);
        ASSERT_EQ(f.size(), 3u) << l.out;
        EXPECT_EQ(f[0], r.start);
        EXPECT_EQ(f[1], r.end);
        args[0] = "elements";
        args.insert(args.begin() + 2, "rec_000.bin");
        const peers::run_result e = cli(args);
        ASSERT_EQ(e.exit_code, 0) << e.err;
        EXPECT_EQ(lines_of(e.out).at(0), r.start + "\t" + r.end + "\t4.017\t0");
    }
}

TEST_F(recorder_clock, json_states_both_clocks_and_the_zone) {
    make("rec", 0);
    const peers::run_result r =
        cli({"list", records.string(), "--json", "--tz", "+05:30", "--clock-offset=-00:00:10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json_value v = parsed(r.out);
    ASSERT_EQ(v.items.size(), 1u);
    const json_value& f = v.items[0];
    EXPECT_EQ(member(&f, "total_start_pts"), std::to_string(base));
    EXPECT_EQ(member(&f, "total_start"), "2021-12-08 07:28:26");
    EXPECT_EQ(member(&f, "total_start_utc"), "2021-12-08T01:58:26.000Z");
    EXPECT_EQ(member(&f, "total_start_local"), "2021-12-08T07:28:26.000+05:30");
    EXPECT_EQ(member(&f, "total_end_utc"), "2021-12-08T01:58:30.017Z");
    EXPECT_EQ(member(&f, "time_zone"), "+05:30");
    EXPECT_EQ(member(&f, "clock_offset"), "-00:00:10.000");
    const json_value* elements = f.find("elements");
    ASSERT_TRUE(elements && elements->items.size() == 1);
    EXPECT_EQ(member(&elements->items[0], "start_text"), "2021-12-08 07:28:26");
    EXPECT_EQ(member(&elements->items[0], "end_local"), "2021-12-08T07:28:30.017+05:30");
    EXPECT_EQ(member(&elements->items[0], "time_zone"), "+05:30");
}

// The same footage exported by the recorder's clock in the machine's zone
// and by true time in UTC of a clock that ran 2 s behind: the same
// samples; the date tags and clock cues stay on the recorder's clock, in
// the zone given.
TEST_F(recorder_clock, typed_ranges_are_true_time_and_the_output_keeps_the_recorders) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const fs::path plain = dir / "out" / "plain.mp4";
    const fs::path shifted = dir / "out" / "shifted.mp4";
    ASSERT_EQ(cli({"export", records.string(), "--start", "2021-12-08 09:58:17", "--end",
                   "2021-12-08 09:58:19", "--out", plain.string(), "--clock-track"})
                  .exit_code,
              0);
    const peers::run_result r =
        cli({"export", records.string(), "--tz", "UTC", "--clock-offset=-00:00:02", "--start",
             "2021-12-08 01:58:19", "--end", "2021-12-08 01:58:21", "--out", shifted.string(),
             "--clock-track"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(packet_list(shifted), packet_list(plain));
    EXPECT_FALSE(packet_list(plain).empty());
    const auto tags = peers::ffprobe_format_tags(shifted);
    EXPECT_EQ(tags.count("date") ? tags.at("date") : "", "2021-12-08T01:58:17+0000");
    EXPECT_EQ(peers::ffprobe_format_tags(plain).at("date"), "2021-12-08T09:58:17+0800");
    const std::vector<peers::srt_cue> cues = peers::ffmpeg_srt_cues(shifted);
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.front().text, "2021-12-08 01:58:17");
    const std::vector<peers::chapter> chapters = peers::ffprobe_chapters(shifted);
    ASSERT_FALSE(chapters.empty());
    EXPECT_EQ(chapters.front().title, "2021-12-08 01:58:17");
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(shifted));
}

TEST_F(recorder_clock, export_all_names_outputs_on_the_recorders_clock) {
    make("rec", 0);
    const peers::run_result r = cli({"export-all", records.string(), (dir / "out").string(), "--tz",
                                     "-03:00", "--clock-offset=+01:00:00"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "20211207_225816_000.mp4")) << r.out;
}

TEST_F(recorder_clock, the_manifest_records_the_zone_the_offset_and_both_clocks) {
    make("rec", 0);
    const fs::path out = dir / "out" / "e.mp4";
    const peers::run_result r =
        cli({"export", records.string(), "--tz", "+05:30", "--clock-offset=-00:00:10", "--start",
             "2021-12-08 07:28:27", "--end", "2021-12-08 07:28:29", "--out", out.string(),
             "--evidence"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json_value m = parsed(read_text(out.string() + ".json"));
    EXPECT_EQ(member(&m, "time_zone"), "+05:30");
    EXPECT_EQ(member(&m, "clock_offset"), "-00:00:10.000");
    EXPECT_EQ(member(&m, "clock_offset_ms"), "-10000");
    const json_value* req = m.find("requested");
    EXPECT_EQ(member(req, "start"), "2021-12-08 07:28:27");
    EXPECT_EQ(member(req, "start_pts"), std::to_string(base + 1000));
    EXPECT_EQ(member(req, "start_utc"), "2021-12-08T01:58:27.000Z");
    EXPECT_EQ(member(req, "start_local"), "2021-12-08T07:28:27.000+05:30");
    EXPECT_EQ(member(req, "start_recorder"), "2021-12-08T07:28:17.000+05:30");
    const json_value* video = m.find("video");
    EXPECT_EQ(member(video, "first_pts"), std::to_string(base + 1000));
    EXPECT_EQ(member(video, "first"), "2021-12-08 07:28:27");
    EXPECT_EQ(member(video, "first_recorder"), "2021-12-08T07:28:17.000+05:30");
}

#ifndef _WIN32
// Europe/London from the system's zone database, across the change to
// summer time on 2021-03-28 at 01:00 UTC: the recording's texts jump an
// hour, and a range typed in summer time takes the footage after it.
TEST_F(recorder_clock, a_named_zone_across_the_change_to_summer_time) {
    REC2MP4_NEED_PEERS();
    if (!fs::exists("/usr/share/zoneinfo/Europe/London") && !std::getenv("TZDIR"))
        GTEST_SKIP() << "no zone database";
    const uint64_t before_change = 1616893198000ULL;  // 00:59:58 UTC
    make("rec", static_cast<int64_t>(before_change) - static_cast<int64_t>(base));
    const peers::run_result l = cli({"list", records.string(), "--tz", "Europe/London"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(fields_of(l.out).at(0), "2021-03-28 00:59:58");
    EXPECT_EQ(fields_of(l.out).at(1), "2021-03-28 02:00:02");
    const fs::path after = dir / "out" / "after.mp4";
    const fs::path utc = dir / "out" / "utc.mp4";
    ASSERT_EQ(cli({"export", records.string(), "--tz", "Europe/London", "--start",
                   "2021-03-28 02:00:00", "--end", "2021-03-28 02:00:01", "--out", after.string()})
                  .exit_code,
              0);
    ASSERT_EQ(cli({"export", records.string(), "--tz", "UTC", "--start", "2021-03-28 01:00:00",
                   "--end", "2021-03-28 01:00:01", "--out", utc.string()})
                  .exit_code,
              0);
    EXPECT_EQ(packet_list(after), packet_list(utc));
    EXPECT_EQ(peers::ffprobe_format_tags(after).at("date"), "2021-03-28T02:00:00+0100");
}

// The same zone across the change back, 2021-10-31 at 01:00 UTC, when the
// hour from 01:00 is lived twice: a local time in it names no single
// instant and is refused with both; ISO 8601 with an offset names either
// pass, as the same time typed in UTC does.
TEST_F(recorder_clock, a_repeated_hour_is_named_by_its_offset) {
    REC2MP4_NEED_PEERS();
    if (!fs::exists("/usr/share/zoneinfo/Europe/London") && !std::getenv("TZDIR"))
        GTEST_SKIP() << "no zone database";
    const uint64_t before_change = 1635641998000ULL;  // 00:59:58 UTC, 01:59:58 summer time
    make("rec", static_cast<int64_t>(before_change) - static_cast<int64_t>(base));
    const auto export_to = [this](const std::string& name, const std::string& zone,
                                  const std::string& start, const std::string& end) {
        const fs::path out = dir / "out" / name;
        const peers::run_result r = cli({"export", records.string(), "--tz", zone, "--start", start,
                                         "--end", end, "--out", out.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return packet_list(out);
    };
    const peers::run_result ambiguous =
        cli({"export", records.string(), "--tz", "Europe/London", "--start", "2021-10-31 01:00:00",
             "--end", "2021-10-31T01:00:01+00:00", "--out", (dir / "out" / "x.mp4").string()});
    EXPECT_EQ(ambiguous.exit_code, 2);
    EXPECT_EQ(ambiguous.err,
              "Error: start date or time invalid: 2021-10-31 01:00:00 is ambiguous: "
              "2021-10-31T01:00:00+01:00 or 2021-10-31T01:00:00+00:00 (give the offset)\n");
    EXPECT_FALSE(fs::exists(dir / "out" / "x.mp4"));
    const auto second = export_to("second.mp4", "Europe/London", "2021-10-31T01:00:00+00:00",
                                  "2021-10-31T01:00:01+00:00");
    EXPECT_EQ(second,
              export_to("second_utc.mp4", "UTC", "2021-10-31 01:00:00", "2021-10-31 01:00:01"));
    const auto first = export_to("first.mp4", "Europe/London", "2021-10-31T01:59:58+01:00",
                                 "2021-10-31T01:59:59+01:00");
    EXPECT_EQ(first,
              export_to("first_utc.mp4", "UTC", "2021-10-31T00:59:58Z", "2021-10-31T00:59:59Z"));
    EXPECT_NE(first, second);
}
#endif

// A bad zone or offset: one line naming the option and the value, exit 2,
// nothing printed on standard output and nothing written, on every
// subcommand that takes them.
TEST_F(recorder_clock, bad_zones_and_offsets) {
    make("rec", 0);
#ifdef _WIN32
    // Windows keeps no zone files: no zone name is offered.
    const std::string unknown = ": unknown time zone (give UTC, +HH:MM or -HH:MM)";
#else
    const std::string unknown =
        ": unknown time zone (give UTC, +HH:MM, -HH:MM or a zone name such as Europe/London)";
#endif
    const std::string malformed_zone = ": malformed offset (+HH:MM or -HH:MM, at most 18 hours)";
    const std::string malformed_clock = ": malformed offset (+HH:MM:SS[.mmm] or -HH:MM:SS[.mmm])";
    struct row {
        std::vector<std::string> option;
        std::string error;
    };
    std::vector<row> rows = {
        {{"--tz", "Mars/Olympus_Mons"}, "Error: --tz Mars/Olympus_Mons" + unknown},
        {{"--tz", "../../../etc/passwd"}, "Error: --tz ../../../etc/passwd" + unknown},
        {{"--tz", ""}, "Error: --tz " + unknown},
        {{"--tz", "utc"}, "Error: --tz utc" + unknown},
        {{"--tz", "+0800"}, "Error: --tz +0800" + malformed_zone},
        {{"--tz=-19:00"}, "Error: --tz -19:00" + malformed_zone},
        {{"--clock-offset", "10"}, "Error: --clock-offset 10" + malformed_clock},
        {{"--clock-offset=+00:60:00"}, "Error: --clock-offset +00:60:00" + malformed_clock},
        {{"--clock-offset=-1:2:3"}, "Error: --clock-offset -1:2:3" + malformed_clock},
        {{"--clock-offset", ""}, "Error: --clock-offset " + malformed_clock},
    };
#ifdef _WIN32
    // Windows keeps no zone database: a zone name is unknown there.
    rows.push_back({{"--tz", "Europe/London"}, "Error: --tz Europe/London" + unknown});
#endif
    const std::string out = (dir / "out" / "x.mp4").string();
    const std::vector<std::vector<std::string>> commands = {
        {"list", records.string()},
        {"elements", records.string(), "rec_000.bin"},
        {"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:20", "--out",
         out, "--evidence"},
        {"export-all", records.string(), (dir / "out").string(), "--evidence"},
    };
    for (const row& r : rows) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command[0] + " " + r.error);
            std::vector<std::string> args = command;
            args.insert(args.end(), r.option.begin(), r.option.end());
            const peers::run_result res = cli(args);
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(res.err, r.error + "\n");
            EXPECT_EQ(res.out, "");
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
}
