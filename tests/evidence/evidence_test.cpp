// Evidence beside an output, from a hand-filled task: the manifest's
// fields, the checksum line that sha256sum -c accepts (odd names too), no
// half-written evidence on failure, and verify against changed, missing
// and unreadable files.
#include "evidence/evidence.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "evidence/manifest.h"
#include "evidence/signature.h"
#include "evidence/verify.h"
#include "key_files.h"
#include "small_movie.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"

namespace fs = std::filesystem;

namespace {

// In milliseconds and on a whole second, so offsets can be read off directly: base + 22000 is
// 10:00:22.
constexpr uint64_t base = 1638928800000;  // 2021-12-08 10:00:00 in CST-8

// Replaces the whole file. Binary mode matters because sizes and hashes are compared, and a text
// stream could change line breaks.
void write_bytes(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or parse in the test.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Flips the byte at offset in place.
void flip_byte(const fs::path& path, std::size_t offset) {
    // The offset must lie inside the file. The XOR changes the byte whatever it held, and the size
    // stays the same, so only a hash can show the change.
    std::string data = read_bytes(path);
    data[offset] = static_cast<char>(data[offset] ^ 0x01);
    write_bytes(path, data);
}

// Fixture with a fresh directory for each test, the records and the output in separate
// subdirectories. The tests do not run an export; finished_task fills in by hand what
// write_evidence reads.
class evidence : public testing::Test {
  protected:
    void SetUp() override {
        // In a POSIX zone string the sign is turned round: CST-8 is eight hours ahead of UTC,
        // hence the +0800 expected in the manifest. The local times in the tests depend on this
        // being set.
        use_time_zone("CST-8");
        dir = fresh_test_dir("rec2mp4_evidence_");
        fs::create_directories(dir / "records");
        fs::create_directories(dir / "out");
    }

    // A task as the export leaves it: two record files read, a gap, a
    // skipped GOP, a marker; out_name in dir/out.
    std::unique_ptr<export_task> finished_task(const std::string& out_name) {
        auto task = std::make_unique<export_task>();
        // The path is made from the name by text_path, while out_name below keeps the raw bytes;
        // the test of odd names relies on those bytes reaching the manifest.
        task->out_path = dir / "out" / platform::text_path(out_name);
        task->out_name = out_name;
        // The member is overwritten by each call, so movie describes only the latest output and
        // must be compared before another task is made.
        movie = write_small_movie(task->out_path);
        task->opened_output = true;
        task->video_type = 1;
        task->frame_count = 100;
        task->audio_frame_count = 172;
        task->codec->video_width = 320;
        task->codec->video_height = 240;
        task->codec->aac_config.sample_rate = 44100;
        task->codec->aac_config.channels = 2;
        task->skipped_gops.push_back({"rec_001.bin", 123456, "bad frame header"});
        task->start_pts = base;
        task->end_pts = base + 40000;
        export_trace& t = task->trace;
        // The two records cover base to base + 2000 and base + 22000 to base + 24000. They are
        // written anew on each call, which also repairs a record that an earlier table row or
        // block changed or removed.
        for (int i = 0; i < 2; ++i) {
            const std::string name = "rec_00" + std::to_string(i) + ".bin";
            write_bytes(dir / "records" / name, "record bytes " + name);
            const uint64_t start = base + static_cast<uint64_t>(i) * 22000;
            t.files_read.push_back({name, dir / "records" / name, start, start + 2000});
        }
        t.first_video_pts = base;
        t.last_video_pts = base + 23960;
        t.first_audio_pts = base;
        t.last_audio_pts = base + 23990;
        t.dropped_video_frames = 2;
        // From 1960 to 22000 ms after base, so the manifest should give a length of 20040 ms.
        t.gaps.push_back({base + 1960, base + 22000});
        // One millisecond past the requested end, yet still 10:00:40 when shown in whole seconds.
        t.end_marker = base + 40001;
        return task;
    }

    fs::path dir;
    small_movie movie;  // the samples of the last output made
};

TEST_F(evidence, manifest_holds_the_job) {
    const auto task = finished_task("range.mp4");
    std::string error;
    ASSERT_EQ(write_evidence(*task, {"rec2mp4-cli", "9.9"}, error), 0) << error;

    json_value m;
    ASSERT_TRUE(parse_json(read_bytes(dir / "out" / "range.mp4.json"), m, error)) << error;
    // Follows the keys from the root. A key that is not there turns v into null, which is carried
    // on to the end and comes out as "(missing)", so a wrong manifest fails a comparison instead
    // of crashing the test.
    auto text = [&](std::initializer_list<const char*> path) {
        const json_value* v = &m;
        for (const char* key : path) {
            v = v ? v->find(key) : nullptr;
        }
        return v ? v->text : std::string("(missing)");
    };
    EXPECT_EQ(text({"tool"}), "rec2mp4-cli");
    EXPECT_EQ(text({"version"}), "9.9");
    EXPECT_EQ(text({"utc_offset"}), "+0800");
    // The time of writing differs from run to run, so only the length of the text is checked.
    EXPECT_EQ(text({"exported_at"}).size(), 20u);
    EXPECT_EQ(text({"requested", "start_pts"}), std::to_string(base));
    EXPECT_EQ(text({"requested", "start"}), "2021-12-08 10:00:00");
    EXPECT_EQ(text({"requested", "end"}), "2021-12-08 10:00:40");
    EXPECT_EQ(text({"video", "codec"}), "h264");
    EXPECT_EQ(text({"video", "samples"}), "100");
    // The last frame is at base + 23960; the milliseconds are cut off, not rounded up to 24.
    EXPECT_EQ(text({"video", "last"}), "2021-12-08 10:00:23");
    EXPECT_EQ(text({"video", "dropped_frames"}), "2");
    EXPECT_EQ(text({"audio", "samples"}), "172");
    EXPECT_EQ(text({"audio", "sample_rate"}), "44100");
    EXPECT_EQ(text({"end_marker", "time"}), "2021-12-08 10:00:40");
    EXPECT_EQ(text({"output", "file_name"}), "range.mp4");

    const json_value* records = m.find("records");
    // An assertion, not an expectation, because the lines below dereference the pointer and index
    // into the items.
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->items.size(), 2u);
    EXPECT_EQ(records->items[1].find("file_name")->text, "rec_001.bin");
    EXPECT_EQ(records->items[1].find("total_start")->text, "2021-12-08 10:00:22");
    const json_value* gaps = m.find("gaps_closed");
    ASSERT_EQ(gaps->items.size(), 1u);
    EXPECT_EQ(gaps->items[0].find("length_ms")->text, "20040");
    const json_value* skipped = m.find("skipped_gops");
    ASSERT_EQ(skipped->items.size(), 1u);
    EXPECT_EQ(skipped->items[0].find("offset")->text, "123456");
    EXPECT_EQ(skipped->items[0].find("reason")->text, "bad frame header");

    // The hashes are those of the files, as read back for verification.
    manifest back;
    // Reads the same file a second time through read_manifest, the way in that verification uses,
    // so writer and reader are checked against each other.
    ASSERT_EQ(read_manifest(read_bytes(dir / "out" / "range.mp4.json"), back, error), 0) << error;
    // The expected hash comes from the sha256sum program and not from the code under test. Its
    // line starts with the 64 hex digits, then the name.
    const peers::run_result r = peers::run_peer({"sha256sum", peers::peer_path(task->out_path)});
    EXPECT_EQ(r.out.substr(0, 64), back.output.sha256);
    EXPECT_EQ(back.output.size, fs::file_size(task->out_path));
    EXPECT_EQ(back.records.size(), 2u);

    // The stream hashes are those of the samples' bytes, track by track.
    for (const auto& [track, bytes] :
         {std::pair{"video", &movie.video}, std::pair{"audio", &movie.audio}}) {
        SCOPED_TRACE(track);
        // sha256sum hashes files, so the sample bytes of one track are put into a file of their
        // own, without the MP4 structure around them.
        const fs::path samples = dir / (std::string(track) + ".bytes");
        write_bytes(samples, *bytes);
        const peers::run_result sum = peers::run_peer({"sha256sum", peers::peer_path(samples)});
        ASSERT_EQ(sum.exit_code, 0) << sum.err;
        EXPECT_EQ(text({track, "stream_sha256"}), sum.out.substr(0, 64));
        // The parsed manifest must put the hash in the field of the right track; mixing up video
        // and audio would fail here.
        EXPECT_EQ(
            track == std::string("video") ? back.video_stream_sha256 : back.audio_stream_sha256,
            sum.out.substr(0, 64));
    }
}

// sha256sum -c, run where the output lies, accepts the checksum file, for
// plain names and for names with a backslash, a line break or a byte
// outside UTF-8 (Windows allows none of these three, but Chinese); the
// manifest keeps such names byte for byte.
TEST_F(evidence, sha256sum_checks_every_name) {
    if (!peers::peer_on_path("sha256sum"))
        GTEST_SKIP() << "sha256sum missing";
#ifdef _WIN32
    const char* const names[] = {"plain.mp4", "caf\xc3\xa9.mp4", "\xe5\xbd\x95\xe5\x83\x8f.mp4"};
#else
    // These cover the special cases of the two formats: sha256sum escapes a backslash and a line
    // break in its lines, and 0xFF cannot occur in valid UTF-8, which JSON text is expected to be.
    const char* const names[] = {"plain.mp4", "back\\slash.mp4", "line\nbreak.mp4",
                                 "caf\xc3\xa9.mp4", "raw\xff.mp4"};
#endif
    for (const std::string name : names) {
        // The name is quoted as JSON so that a line break or odd byte in it does not garble the
        // trace.
        SCOPED_TRACE(json_string(name));
        const auto task = finished_task(name);
        std::string error;
        ASSERT_EQ(write_evidence(*task, {"t", "1"}, error), 0) << error;
        const fs::path sums = dir / "out" / platform::text_path(name + ".sha256");
        // The path goes in as $1 and not as part of the script, so the shell does not interpret
        // its backslashes or line breaks. The cd comes first because the checksum line gives the
        // output by its bare name; $1 must therefore still be valid after the change of directory.
        const peers::run_result r =
            peers::run_peer({"sh", "-c", "cd \"$(dirname \"$1\")\" && sha256sum -c \"$1\"", "sh",
                             peers::peer_path(sums)});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        manifest back;
        ASSERT_EQ(read_manifest(read_bytes(dir / "out" / platform::text_path(name + ".json")),
                                back, error),
                  0)
            << error;
        EXPECT_EQ(back.output.file_name, name);
    }
}

// A file that cannot be read or written leaves no evidence behind.
TEST_F(evidence, failures_leave_nothing_half_written) {
    {
        const auto task = finished_task("gone.mp4");
        // The record is removed after the task is complete, so the failure comes when
        // write_evidence reads it to hash it.
        fs::remove(dir / "records" / "rec_001.bin");
        std::string error;
        EXPECT_EQ(write_evidence(*task, {}, error), -1);
        EXPECT_NE(error.find("cannot read " + (dir / "records" / "rec_001.bin").string()),
                  std::string::npos)
            << error;
    }
    {
        // Making a second task writes rec_001.bin again, so the directory in the manifest's place
        // is the only obstacle left in this block.
        const auto task = finished_task("blocked.mp4");
        fs::create_directories(dir / "out" / "blocked.mp4.json");  // the manifest cannot be made
        std::string error;
        EXPECT_EQ(write_evidence(*task, {}, error), -1);
        EXPECT_EQ(error, (dir / "out" / "blocked.mp4.json").string() + " is not a regular file");
        // What stood in the way must survive the failure: the attempt may not delete it to make
        // room.
        EXPECT_TRUE(fs::is_directory(dir / "out" / "blocked.mp4.json"));
    }
    // Both failures are checked together here. In the blocked case the output and the records were
    // readable, yet the checksum file must not be left without its manifest.
    EXPECT_FALSE(fs::exists(dir / "out" / "gone.mp4.sha256"));
    EXPECT_FALSE(fs::exists(dir / "out" / "gone.mp4.json"));
    EXPECT_FALSE(fs::exists(dir / "out" / "blocked.mp4.sha256"));
    // The scan takes in what both blocks left in the directory, so an unfinished file is found
    // whatever its stem.
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "out"))
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary file is left";
}

// The evidence is written beside its names and renamed over them: a link
// standing at NAME.json or NAME.sha256 is replaced, and the file it led to
// is left as it was.
TEST_F(evidence, links_at_the_names_are_replaced_never_written_through) {
    const auto task = finished_task("linked.mp4");
    write_bytes(dir / "victim.txt", "keep me");
    // A hard link shares its data with victim.txt, so opening this name for writing would change
    // the victim too; the symbolic link below tests the same for the manifest.
    fs::create_hard_link(dir / "victim.txt", dir / "out" / "linked.mp4.sha256");
#ifndef _WIN32
    fs::create_symlink(dir / "victim.txt", dir / "out" / "linked.mp4.json");
#endif
    std::string error;
    ASSERT_EQ(write_evidence(*task, {}, error), 0) << error;
    EXPECT_EQ(read_bytes(dir / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "linked.mp4.json"));
    // The content must be the new manifest, which shows that the link was replaced and not merely
    // removed.
    EXPECT_NE(read_bytes(dir / "out" / "linked.mp4.json").find("\"tool\""), std::string::npos);
    // Both names shared one file with a count of 2 before the call. A count of 1 on either side
    // shows that the checksum file is now a file of its own.
    EXPECT_EQ(fs::hard_link_count(dir / "out" / "linked.mp4.sha256"), 1u);
    EXPECT_EQ(fs::hard_link_count(dir / "victim.txt"), 1u);
}

// One change per row to the files a manifest names, and what verify says.
TEST_F(evidence, verify_tells_each_file_apart) {
    struct row {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing; they get the
        // output's path and the records directory as arguments.
        void (*change)(const fs::path& out, const fs::path& records);
        bool with_records;
        std::vector<file_state> states;  // output, its video and audio, then the records
    };
    using fs_path = const fs::path&;
    constexpr file_state ok = file_state::ok, changed = file_state::changed;
    // The whole output and its two streams have separate states, which is what lets damage be
    // placed: a byte in the header changes the file's hash but leaves both streams ok, while a
    // byte in a video sample changes the file and the video stream. The two record states are
    // there only when with_records is true.
    const row rows[] = {
        {"untouched", [](fs_path, fs_path) {}, true, {ok, ok, ok, ok, ok}},
        {"untouched, output only", [](fs_path, fs_path) {}, false, {ok, ok, ok}},
        {"one byte of the output's header",
         [](fs_path out, fs_path) { flip_byte(out, 5); },
         true,
         {changed, ok, ok, ok, ok}},
        {"one byte of the last video sample",
         [](fs_path out, fs_path) { flip_byte(out, fs::file_size(out) - 20); },
         false,
         {changed, changed, ok}},
        {"one byte of a record",
         [](fs_path, fs_path rec) { flip_byte(rec / "rec_001.bin", 0); },
         true,
         {ok, ok, ok, ok, changed}},
        {"a record changed, not asked for",
         [](fs_path, fs_path rec) { flip_byte(rec / "rec_001.bin", 0); },
         false,
         {ok, ok, ok}},
        {"output grown by a byte",
         [](fs_path out, fs_path) { std::ofstream(out, std::ios::app) << 'x'; },
         false,
         {changed, ok, ok}},
        {"output cut in its media data",
         [](fs_path out, fs_path) { fs::resize_file(out, fs::file_size(out) - 100); },
         false,
         {changed, changed, changed}},
        {"a record missing",
         [](fs_path, fs_path rec) { fs::remove(rec / "rec_000.bin"); },
         true,
         {ok, ok, ok, file_state::missing, ok}},
        {"the output replaced by a directory",
         [](fs_path out, fs_path) {
             // A directory under the output's name exists but cannot be read as a file, so the
             // result must be unreadable and not missing.
             fs::remove(out);
             fs::create_directories(out);
         },
         false,
         {file_state::unreadable, file_state::unreadable, file_state::unreadable}},
        {"the output gone",
         [](fs_path out, fs_path) { fs::remove(out); },
         false,
         {file_state::missing, file_state::missing, file_state::missing}},
    };
    // Gives each row an output name of its own. The row that puts a directory there leaves it
    // behind, and a shared name would get in the way of the next row's movie.
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "v" + std::to_string(n++) + ".mp4";
        const auto task = finished_task(name);
        std::string error;
        // The evidence must be complete before r.change runs, or the manifest would record the
        // hashes of the damaged files.
        ASSERT_EQ(write_evidence(*task, {}, error), 0) << error;
        r.change(task->out_path, dir / "records");
        std::vector<verified_file> files;
        // The return value is about the manifest only: it stays true when files are changed or
        // missing, and the states tell those apart. An empty records path leaves the records out,
        // so damage to one of them goes unmentioned.
        ASSERT_TRUE(verify_manifest(manifest_path(task->out_path),
                                    r.with_records ? dir / "records" : fs::path(), files, error))
            << error;
        std::vector<file_state> states;
        for (const verified_file& f : files)
            states.push_back(f.state);
        // Comparing the whole vectors checks the order and the number of entries as well as the
        // states.
        EXPECT_EQ(states, r.states);
        EXPECT_EQ(files[0].path, task->out_path);
        // An empty stream name marks the entry for the whole file; all three entries come from the
        // one output.
        EXPECT_EQ(files[0].stream, "");
        EXPECT_EQ(files[1].stream, "video");
        EXPECT_EQ(files[2].stream, "audio");
    }
}

// A manifest that is no manifest, or that names files outside the
// directories they are looked up in, is refused.
TEST_F(evidence, verify_refuses_bad_manifests) {
    // 64 hex digits, the length of a SHA-256 in text, so rows using it pass the check of the
    // hash's form and fail for the reason they name.
    const std::string hash(64, 'a');
    // Only a member, without the outer braces, so that rows can put it into a larger object. With
    // a valid output in place, a row is refused for its records.
    const std::string good_output =
        R"("output": {"file_name": "a.mp4", "size": 1, "sha256": ")" + hash + R"("})";
    struct row {
        const char* name;
        std::string text;
        const char* error;
    };
    // The row with ../x.bin has size and hash in order; the name alone makes it fail, with the
    // same message as a field that is not there.
    const row rows[] = {
        {"not json", "{", "not an evidence manifest: "},
        {"an array", "[]", "not an evidence manifest: "},
        {"another JSON object", R"({"name": "x"})", "not an evidence manifest: "},
        {"no output", R"({"records": []})", "output: file_name, size or sha256 missing"},
        {"no records", "{" + good_output + "}", "records missing"},
        {"a short hash",
         R"({"records": [], "output": {"file_name": "a.mp4", "size": 1, "sha256": "abc"}})",
         "output: file_name, size or sha256 missing"},
        {"a record outside the directory",
         "{" + good_output + R"(, "records": [{"file_name": "../x.bin", "size": 1, "sha256": ")" +
             hash + R"("}]})",
         "record: file_name, size or sha256 missing"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path path = dir / "m.json";
        write_bytes(path, r.text);
        std::vector<verified_file> files;
        std::string error;
        EXPECT_FALSE(verify_manifest(path, dir, files, error));
        // Searches within the message, as the texts in the table are only part of it; the JSON
        // rows end where the parser's own words may follow.
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
    std::vector<verified_file> files;
    std::string error;
    // A manifest that does not exist is also a false return, with its own message and not a file
    // state of missing.
    EXPECT_FALSE(verify_manifest(dir / "none.json", dir, files, error));
    EXPECT_EQ(error, "cannot read " + (dir / "none.json").string());
}

// A signed manifest: openssl dgst -verify takes it, the manifest names the
// key, and verify with the public key tells each change of the manifest or
// its signature apart; without a key there is neither.
TEST_F(evidence, signed_manifests) {
    if (!key_files::available())
        GTEST_SKIP() << "openssl missing";
    ASSERT_TRUE(key_files::make_key(dir, "a"));
    // The second key exists for its public half, which stands for a well-formed key that did not
    // make the signature.
    ASSERT_TRUE(key_files::make_key(dir, "b"));
    std::unique_ptr<ecdsa_key> key, a_pub, b_pub;
    std::string error;
    // The flag goes with the kind of file: true for the private key that signs, false for the
    // public ones that only verify.
    ASSERT_EQ(ecdsa_key::from_pem_file(dir / "a.pem", true, key, error), 0) << error;
    ASSERT_EQ(ecdsa_key::from_pem_file(dir / "a.pub.pem", false, a_pub, error), 0) << error;
    ASSERT_EQ(ecdsa_key::from_pem_file(dir / "b.pub.pem", false, b_pub, error), 0) << error;

    const auto plain = finished_task("plain.mp4");
    ASSERT_EQ(write_evidence(*plain, {"t", "1"}, error), 0) << error;
    // Without a key there is no signature file, and the manifest says so openly: signing_key is
    // present with the value null, so find may be dereferenced below.
    EXPECT_FALSE(fs::exists(signature_path(plain->out_path)));
    json_value m;
    ASSERT_TRUE(parse_json(read_bytes(manifest_path(plain->out_path)), m, error));
    EXPECT_EQ(m.find("signing_key")->type, json_value::kind::null);

    struct row {
        const char* name;
        void (*change)(const fs::path& manifest);
        bool other_key;
        file_state state;
    };
    using fs_path = const fs::path&;
    // The states are those of the signature entry. A wrong key and altered bytes both give
    // changed, since in either case the signature does not match; only a signature that cannot be
    // found or read is told apart. The changes to the manifest must leave it readable as JSON,
    // because verify_manifest is expected to return true.
    const row rows[] = {
        {"untouched", [](fs_path) {}, false, file_state::ok},
        {"another key's public key", [](fs_path) {}, true, file_state::changed},
        {"a byte of the manifest", [](fs_path json) { flip_byte(json, 20); }, false,
         file_state::changed},
        {"a byte of the signature",
         [](fs_path json) { flip_byte(fs::path(json.string() + ".sig"), 10); }, false,
         file_state::changed},
        {"a line break added to the manifest",
         [](fs_path json) { std::ofstream(json, std::ios::app) << '\n'; }, false,
         file_state::changed},
        {"the signature gone", [](fs_path json) { fs::remove(json.string() + ".sig"); }, false,
         file_state::missing},
        {"the signature a directory",
         [](fs_path json) {
             fs::remove(json.string() + ".sig");
             fs::create_directories(json.string() + ".sig");
         },
         false, file_state::unreadable},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto task = finished_task("s" + std::to_string(n++) + ".mp4");
        // Takes a plain pointer; the unique_ptr above keeps the key and has to outlive the calls
        // that sign with it.
        evidence_info info{"t", "1", key.get()};
        ASSERT_EQ(write_evidence(*task, info, error), 0) << error;
        const fs::path json = manifest_path(task->out_path);
        ASSERT_TRUE(parse_json(read_bytes(json), m, error));
        // The manifest identifies its key by fingerprint, so a reader can tell which public key to
        // fetch before checking the signature.
        EXPECT_EQ(m.find("signing_key")->find("public_key_sha256")->text, key->fingerprint());
        // Runs before the row's change, so it judges the signature as it was written. That an
        // outside program accepts it shows that the file has the form openssl expects, not just
        // one that verify_manifest understands.
        const peers::run_result openssl = peers::run_peer(
            {"openssl", "dgst", "-sha256", "-verify", peers::peer_path(dir / "a.pub.pem"),
             "-signature", peers::peer_path(signature_path(task->out_path)),
             peers::peer_path(json)});
        EXPECT_EQ(openssl.out, "Verified OK\n") << openssl.err;
        r.change(json);
        std::vector<verified_file> files;
        // With a key passed in, the signature is checked as well. The empty records path leaves
        // the records out, which keeps the list to four entries.
        ASSERT_TRUE(verify_manifest(json, fs::path(), files, error,
                                    r.other_key ? b_pub.get() : a_pub.get()))
            << error;
        ASSERT_EQ(files.size(), 4u) << "the signature, the output and its two streams";
        // The signature's entry comes first and moves the output to index 1; without a key the
        // output is at index 0.
        EXPECT_EQ(files[0].path, fs::path(json.string() + ".sig"));
        EXPECT_EQ(files[0].state, r.state);
        // The rows touch only the manifest and its signature, so the output stays ok: a bad
        // signature does not stop the files from being checked.
        EXPECT_EQ(files[1].state, file_state::ok);
    }
}

}  // namespace
