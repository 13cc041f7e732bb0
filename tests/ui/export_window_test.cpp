// The export window through its real widgets, opened by the main window's
// commands: rows, timers, completion, Pause and Start, Cancel with its
// question, the close box and Escape; the MP4s are judged by ffprobe.
#include <fstream>
#include <iterator>

#include "catalog/date_text.h"
#include "tests/support/peers.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

constexpr int finish_ms = 30000;

QString status_of(export_window* w) {
    return line_edit(w, id_status)->text();
}
QString caption_of(export_window* w, int id) {
    return button(w, id)->text();
}

// Skips (or fails under REC2MP4_REQUIRE_PEERS=1) without ffprobe.
bool have_ffprobe() {
    return peers::on_path("ffprobe");
}

// A click that comes from the window system, so that it meets the modal
// blocking an operator's click meets (a click sent to the widget would not).
void operator_click(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      target->mapTo(top, target->rect().center()));
}

// A test that acts while the export runs slows the window to one GOP a
// tick, as it once ran, so that the export is still running when it acts.
class one_gop_per_tick {
  public:
    one_gop_per_tick() { qputenv("REC2MP4_GOPS_PER_TICK", "1"); }
    ~one_gop_per_tick() { qunsetenv("REC2MP4_GOPS_PER_TICK"); }
    one_gop_per_tick(const one_gop_per_tick&) = delete;
    one_gop_per_tick& operator=(const one_gop_per_tick&) = delete;
};

int visible_message_boxes() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        count += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible() ? 1 : 0;
    }
    return count;
}

}  // namespace

class export_window_test : public QObject {
    Q_OBJECT

    std::filesystem::path long_dir_;  // two files of 20 GOPs with a gap
    std::vector<made_file> long_files_;
    std::filesystem::path out_;

    void open_dir(main_window& window, const std::filesystem::path& dir) {
        window.set_folder_chooser(
            [dir](const QString&) { return QString::fromStdString(dir.string()); });
        QTest::mouseClick(button(&window, id_open_record_dir), Qt::LeftButton);
        window.set_folder_chooser(
            [this](const QString&) { return QString::fromStdString(out_.string()); });
        QTest::mouseClick(button(&window, id_choose_out_dir), Qt::LeftButton);
    }

    // Types the whole recorded span into the self export row, key by key;
    // its end `beyond` ms later.
    void type_self_range(main_window& window, const std::string& name, uint64_t beyond = 0) {
        std::string date, time;
        split_date_text(format_pts_text(long_files_.front().start_pts), date, time);
        QTest::keyClicks(line_edit(&window, id_self_file_name), qs(name));
        QTest::keyClicks(line_edit(&window, id_self_start_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_start_time), qs(time));
        // The end's whole second: the range ends inside the recording.
        split_date_text(format_pts_text(long_files_.back().end_pts + beyond), date, time);
        QTest::keyClicks(line_edit(&window, id_self_end_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_end_time), qs(time));
    }

    // What a job across the gap of long_dir_ says of it: closed to 100 ms,
    // after the last picture of the first file.
    std::string gap_text() const {
        uint64_t last = 0;
        for (const rec_gop& g : long_files_.front().spec.gops) {
            for (const rec_frame& f : g.frames) {
                if (f.type != frame_type_aac)
                    last = std::max(last, f.pts);
            }
        }
        char length[32];
        std::snprintf(length, sizeof length, "%.1f",
                      static_cast<double>(long_files_.back().start_pts - last) / 1000.0);
        std::string date, time;
        split_date_text(format_pts_text(last), date, time);
        return std::string("1 gap of ") + length + " s closed at " + time;
    }

    static void wait_complete(export_window* w) {
        QTRY_VERIFY_WITH_TIMEOUT(status_of(w).startsWith("complete: "), finish_ms);
    }

    static void expect_playable(const std::filesystem::path& path, bool with_audio,
                                int width = 320, int height = 240) {
        if (!have_ffprobe()) {
            if (peers::peers_required()) {
                QFAIL("ffprobe missing");
            }
            return;
        }
        const peers::probe_result probe = peers::ffprobe_file(path);
        QVERIFY2(probe.ok, probe.error.c_str());
        const peers::probe_stream* video = probe.find("video");
        QVERIFY(video != nullptr);
        QCOMPARE(video->codec_name, std::string("h264"));
        QCOMPARE(video->width, width);
        QCOMPARE(video->height, height);
        QVERIFY(!video->packets.empty());
        QVERIFY(video->packets.front().key);
        QCOMPARE(probe.find("audio") != nullptr, with_audio);
    }

    // A self export of the whole span of the files in dir, run to
    // completion; the cells of its row.
    QStringList self_export_row(const std::filesystem::path& dir, uint64_t start_pts,
                                uint64_t end_pts) {
        main_window window;
        window.show();
        open_dir(window, dir);
        std::string date, time;
        split_date_text(format_pts_text(start_pts), date, time);
        QTest::keyClicks(line_edit(&window, id_self_file_name), "job.mp4");
        QTest::keyClicks(line_edit(&window, id_self_start_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_start_time), qs(time));
        split_date_text(format_pts_text(end_pts), date, time);
        QTest::keyClicks(line_edit(&window, id_self_end_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_end_time), qs(time));
        QStringList cells;
        modal_watch<export_window> run([&](export_window* w) {
            wait_complete(w);
            report_list* rows = list(w, id_task_list);
            cells << rows->cell(0, 1) << rows->cell(0, 2);
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        return cells;
    }

  private slots:
    void initTestCase() {
        if (!start_window_tests()) {
            QSKIP("media streams missing (REC2MP4_MEDIA_DIR)");
        }
        QVERIFY(make_scratch_records("export_long", 10, 20, long_dir_, long_files_));
        QCOMPARE(long_files_.size(), std::size_t{2});
    }
    void init() { out_ = scratch_dir("export_out"); }
    void cleanup() { reset_state(); }
    void cleanupTestCase() { finish_window_tests(); }

    void self_export_runs_to_complete() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "clip");  // no extension is added

        bool asked = false;
        modal_watch<QMessageBox> no_question([&](QMessageBox* box) {
            asked = true;
            box->done(0);
        });
        modal_watch<export_window> run([&](export_window* w) {
            QCOMPARE(w->windowTitle(), QString("Export Mp4"));
            QCOMPARE(w->minimumSize(), w->maximumSize());
            report_list* rows = list(w, id_task_list);
            QCOMPARE(rows->rowCount(), 1);
            QCOMPARE(rows->cell(0, 0), qs((out_ / "clip").string()));
            QVERIFY(rows->cell(0, 1) == "0%" || status_of(w).startsWith("export: "));
            QCOMPARE(rows->cell(0, 2), QString());
            QVERIFY(w->timers_active());
            QCOMPARE(caption_of(w, id_pause), QString("Pause"));
            wait_complete(w);
            QCOMPARE(status_of(w), QString("complete: 1 of 1 job done"));
            QCOMPARE(caption_of(w, id_close), QString("ok"));
            QCOMPARE(rows->cell(0, 1), QString("100%"));
            QCOMPARE(rows->cell(0, 2), qs(gap_text()));
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
            QVERIFY(!w->isVisible());
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        QVERIFY(!asked);
        QVERIFY(std::filesystem::exists(out_ / "clip"));
        expect_playable(out_ / "clip", true);
    }

    // The row of a job says what ended it or what it left out, as the
    // command line's line does: one recording per case, changed once.
    void rows_say_what_ended_the_job() {
        constexpr uint64_t start = 1638928696000;
        struct row {
            const char* name;
            std::function<void(maker_options&)> first;  // 4 s from start
            const char* second;                         // a video stream for 4 s more, or nullptr
            const char* second_audio;
            QString description;
            int second_width = 320;  // of the second part's pictures
            int second_height = 240;
        };
        const row rows[] = {
            {"a time marker past the range",
             [](maker_options& o) {
                 o.markers = {{2, start + 3600000, false}};
             },
             nullptr, nullptr,
             qs("ended at the time marker of " + format_pts_text(start + 3600000))},
            // A change goes on into a second part, named after the job.
            {"a picture of another size", [](maker_options&) {}, "h264_444.h264", "aac.adts",
             qs("2 parts: picture size change at " + format_pts_text(start + 4000).substr(11)), 640,
             360},
            {"audio of another format", [](maker_options&) {}, "h264_baseline.h264",
             "aac_48k_mono.adts",
             qs("2 parts: audio configuration change at " +
                format_pts_text(start + 4000).substr(11))},
        };
        for (const row& r : rows) {
            const std::filesystem::path dir = scratch_dir(std::string("ended_") + r.name);
            maker_options o;
            o.out_dir = dir;
            o.video = media_file("h264_baseline.h264");
            o.audio = media_file("aac.adts");
            o.start_pts = start;
            r.first(o);
            std::vector<made_file> files;
            std::string error;
            QVERIFY2(make_records(o, files, error), error.c_str());
            if (r.second) {
                o = maker_options{};
                o.out_dir = dir;
                o.name = "second";
                o.video = media_file(r.second);
                o.audio = media_file(r.second_audio);
                o.start_pts = start + 4000;
                QVERIFY2(!o.video.empty() && !o.audio.empty(), r.name);
                QVERIFY2(make_records(o, files, error), error.c_str());
            }
            // To the end of the footage, so that the range is not also short.
            const QStringList cells =
                self_export_row(dir, start, files.back().end_pts / 1000 * 1000);
            QCOMPARE(cells.size(), 2);
            QCOMPARE(cells[0], QString("100%"));
            QCOMPARE(cells[1], r.description);
            if (r.second) {
                QVERIFY(!std::filesystem::exists(out_ / "job.mp4"));
                expect_playable(out_ / "job_001.mp4", true);
                expect_playable(out_ / "job_002.mp4", true, r.second_width, r.second_height);
                std::filesystem::remove(out_ / "job_001.mp4");
                std::filesystem::remove(out_ / "job_002.mp4");
            } else {
                expect_playable(out_ / "job.mp4", true);
                std::filesystem::remove(out_ / "job.mp4");
            }
            reset_state();
        }
    }

    // Yes to "out file exists: PATH" gives leave to replace PATH alone: a
    // job that goes on into parts at a stream change gives a part whose
    // name a file has the next free one, as without the question, and says
    // so in its row.
    void yes_replaces_only_the_file_it_was_asked_about() {
        constexpr uint64_t start = 1638928696000;
        const std::filesystem::path dir = scratch_dir("yes_with_parts");
        maker_options o;
        o.out_dir = dir;
        o.video = media_file("h264_baseline.h264");
        o.audio = media_file("aac.adts");
        o.start_pts = start;
        std::vector<made_file> files;
        std::string error;
        QVERIFY2(make_records(o, files, error), error.c_str());
        o.name = "second";
        o.video = media_file("h264_444.h264");
        o.start_pts = start + 4000;
        QVERIFY(!o.video.empty());
        QVERIFY2(make_records(o, files, error), error.c_str());
        std::ofstream(out_ / "job.mp4") << "the file asked about";
        std::ofstream(out_ / "job_001.mp4") << "a file nobody asked about";

        message_answer yes(QMessageBox::Yes);
        const QStringList cells = self_export_row(dir, start, files.back().end_pts / 1000 * 1000);
        QVERIFY(yes.message().shown);
        QCOMPARE(yes.message().text,
                 qs("out file exists: " + (out_ / "job.mp4").string() + ", sure to replace?"));
        QCOMPARE(cells.size(), 2);
        QVERIFY2(cells[1].contains("job_001.mp4 already exists, not replaced"),
                 qPrintable(cells[1]));
        std::ifstream in(out_ / "job_001.mp4");
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}),
                 std::string("a file nobody asked about"));
        expect_playable(out_ / "job_001_2.mp4", true);
        expect_playable(out_ / "job_002.mp4", true, 640, 360);
    }

    void auto_export_takes_the_clicked_element() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        report_list* files = list(&window, id_file_list);
        const int row = row_of(files, "record_000.bin");
        QVERIFY(row >= 0);
        click_row(files, row);
        click_row(list(&window, id_element_list), 0);
        QTest::keyClicks(line_edit(&window, id_auto_file_name), "first.mp4");
        const time_element element =
            record_catalog[std::size_t(row)]->time_elements.at(257).front();

        modal_watch<export_window> run([&](export_window* w) {
            QCOMPARE(task_count(), 1);
            const export_task& task = *export_tasks.tasks[0];
            QCOMPARE(task.start_pts, element.start / 1000 * 1000);
            QCOMPARE(task.end_pts, element.end / 1000 * 1000);
            QCOMPARE(task.out_name, std::string("first.mp4"));
            wait_complete(w);
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_auto_export), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / "first.mp4", true);
    }

    void export_all_skips_cleared_rows_and_numbers_clashes() {
        // A copy starts on the same millisecond as its original.
        const std::filesystem::path dir = scratch_dir("export_all");
        for (const made_file& file : long_files_) {
            std::filesystem::copy_file(file.path, dir / file.path.filename());
        }
        std::filesystem::copy_file(long_files_[0].path, dir / "copy_of_first.bin");
        main_window window;
        window.show();
        open_dir(window, dir);
        report_list* files = list(&window, id_file_list);
        QCOMPARE(files->rowCount(), 3);
        click_check_box(files, row_of(files, "record_001.bin"));
        QVERIFY(!files->row_checked(row_of(files, "record_001.bin")));

        const std::string name = make_export_file_name(long_files_[0].start_pts);
        const std::string second = name.substr(0, name.size() - 4) + "_2.mp4";
        modal_watch<export_window> run([&](export_window* w) {
            report_list* rows = list(w, id_task_list);
            QCOMPARE(rows->rowCount(), 2);
            QCOMPARE(rows->cell(0, 0), qs((out_ / name).string()));
            QCOMPARE(rows->cell(1, 0), qs((out_ / second).string()));
            wait_complete(w);
            QCOMPARE(rows->cell(0, 1), QString("100%"));
            QCOMPARE(rows->cell(1, 1), QString("100%"));
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_export_all), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / name, true);
        expect_playable(out_ / second, true);
    }

    // A self export to a name that is taken asks first, in a "tip" box with
    // Yes and No: No returns to the main window with nothing started and
    // the file as it was; Yes replaces it.
    void self_export_over_a_file_asks_first() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "taken.mp4");
        const std::filesystem::path taken = out_ / "taken.mp4";
        std::ofstream(taken) << "an older file";
        const QString question = qs("out file exists: " + taken.string() + ", sure to replace?");
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            bool opened = false;
            modal_watch<export_window> run([&](export_window* w) {
                opened = true;
                wait_complete(w);
                QCOMPARE(list(w, id_task_list)->cell(0, 2), qs(gap_text()));
                QTest::mouseClick(button(w, id_close), Qt::LeftButton);
            });
            message_answer asked(answer);
            QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
            QVERIFY(asked.message().shown);
            QCOMPARE(asked.message().text, question);
            QCOMPARE(asked.message().caption, QString("tip"));
            QCOMPARE(asked.message().icon, QMessageBox::Warning);
            QCOMPARE(asked.message().buttons, QMessageBox::Yes | QMessageBox::No);
            QVERIFY(!asked.message().has_owner);
            QCOMPARE(opened, answer == QMessageBox::Yes);
            if (answer == QMessageBox::No) {
                QCOMPARE(task_count(), 0);
                std::ifstream in(taken);
                QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}),
                         std::string("an older file"));
            }
        }
        expect_playable(taken, true);
    }

    // Export all never asks: a name that a file has already, here that of
    // an export of another recorder, gets the next free number, and its
    // row says so.
    void export_all_gives_a_taken_name_the_next_free_one() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        const std::string name = make_export_file_name(long_files_[0].start_pts);
        const std::string second = name.substr(0, name.size() - 4) + "_2.mp4";
        std::ofstream(out_ / name) << "camera 1";
        modal_watch<export_window> run([&](export_window* w) {
            report_list* rows = list(w, id_task_list);
            QCOMPARE(rows->cell(0, 0), qs((out_ / second).string()));
            wait_complete(w);
            QCOMPARE(rows->cell(0, 2), qs(name + " already exists, not replaced"));
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_export_all), Qt::LeftButton);
        QVERIFY(run.fired());
        std::ifstream in(out_ / name);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("camera 1"));
        expect_playable(out_ / second, true);
    }

    // Nothing checked is nothing to export: a tip, and no export window
    // that would never finish.
    void export_all_with_every_box_cleared_gives_a_tip() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        report_list* files = list(&window, id_file_list);
        for (int row = 0; row < files->rowCount(); ++row) {
            click_check_box(files, row);
        }
        bool opened = false;
        modal_watch<export_window> run([&](export_window* w) {
            opened = true;
            w->done(0);
        });
        message_answer ok(QMessageBox::Ok);
        QTest::mouseClick(button(&window, id_export_all), Qt::LeftButton);
        QVERIFY(ok.message().shown);
        QCOMPARE(ok.message().text, QString("Error: no file checked"));
        QCOMPARE(ok.message().caption, QString("tip"));
        QVERIFY(!opened);
        QCOMPARE(export_tasks.current, -1);
        QVERIFY(std::filesystem::is_empty(out_));
    }

    // A run whose only job found no media data says so in the status line
    // too, not just "complete": here a range inside the gap between the files.
    void a_run_without_media_data_does_not_read_as_a_success() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        std::string date, time;
        const uint64_t gap = long_files_.front().end_pts / 1000 * 1000 + 1000;
        split_date_text(format_pts_text(gap), date, time);
        QTest::keyClicks(line_edit(&window, id_self_file_name), "gap.mp4");
        QTest::keyClicks(line_edit(&window, id_self_start_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_start_time), qs(time));
        split_date_text(format_pts_text(gap + 2000), date, time);
        QTest::keyClicks(line_edit(&window, id_self_end_date), qs(date));
        QTest::keyClicks(line_edit(&window, id_self_end_time), qs(time));
        modal_watch<export_window> run([&](export_window* w) {
            wait_complete(w);
            QCOMPARE(status_of(w), QString("complete: 0 of 1 job done, 1 no media data"));
            QCOMPARE(list(w, id_task_list)->cell(0, 2), QString("no media data"));
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        QVERIFY(!std::filesystem::exists(out_ / "gap.mp4"));
    }

    // A range that ends a minute after the recording: its MP4 holds what was
    // recorded, and its row says how much of the range is missing, as the
    // command line's line does.
    void self_export_past_the_recording_says_so() {
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "past.mp4", 60000);
        const uint64_t end = (long_files_.back().end_pts + 60000) / 1000 * 1000;
        const uint64_t missing = end - long_files_.back().end_pts;
        char text[96];
        std::snprintf(text, sizeof text,
                      "presented range shorter than requested: ends %llu.%03llu s early",
                      static_cast<unsigned long long>(missing / 1000),
                      static_cast<unsigned long long>(missing % 1000));
        modal_watch<export_window> run([&](export_window* w) {
            wait_complete(w);
            report_list* rows = list(w, id_task_list);
            QCOMPARE(rows->cell(0, 1), QString("100%"));
            QCOMPARE(rows->cell(0, 2), QString(text) + "; " + qs(gap_text()));
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / "past.mp4", true);
    }

    void pause_and_start() {
        const one_gop_per_tick slow;
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "paused.mp4");
        modal_watch<export_window> run([&](export_window* w) {
            QTest::mouseClick(button(w, id_pause), Qt::LeftButton);
            QCOMPARE(caption_of(w, id_pause), QString("Start"));
            QVERIFY(export_tasks.paused);
            const uint64_t at = export_tasks.tasks[0]->cur_pts;
            QTest::qWait(200);
            QCOMPARE(export_tasks.tasks[0]->cur_pts, at);
            QVERIFY(!export_tasks.completed);
            QTest::mouseClick(button(w, id_pause), Qt::LeftButton);
            QCOMPARE(caption_of(w, id_pause), QString("Pause"));
            wait_complete(w);
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / "paused.mp4", true);
    }

    void cancel_answered_no_runs_on() {
        const one_gop_per_tick slow;
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "on.mp4");
        modal_watch<export_window> run([&](export_window* w) {
            report_list* rows = list(w, id_task_list);
            QTest::mouseClick(button(w, id_pause), Qt::LeftButton);  // Pause, Cancel, No
            message_answer no(QMessageBox::No);
            uint64_t at = 0;
            no.before_answer = [&](QMessageBox*) {
                // The step is paused while the question is open; the
                // progress refresh goes on and rewrites the cell.
                QVERIFY(export_tasks.paused);
                at = export_tasks.tasks[0]->cur_pts;
                rows->set_cell(0, 1, "-");
                QTest::qWait(450);
                QCOMPARE(export_tasks.tasks[0]->cur_pts, at);
                QVERIFY(rows->cell(0, 1).endsWith('%'));
            };
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
            QVERIFY(no.message().shown);
            QVERIFY(w->isVisible());
            QCOMPARE(caption_of(w, id_pause), QString("Pause"));
            QVERIFY(!export_tasks.paused);
            wait_complete(w);
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / "on.mp4", true);
    }

    // Cancel answered Yes during the first of two jobs stops the run: the
    // running job's output is finalised at once, while the second job,
    // never begun, leaves no file. The window stays to show how the run
    // ended: the rows say "cancelled at <time>" (the recording time the MP4
    // ends at) and "not started", the status line how many were done, and
    // "ok" closes it without a question. Both jobs stay in the list until
    // it is cleared.
    void cancel_answered_yes_finalises_the_running_output_at_once() {
        const one_gop_per_tick slow;
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        QString cancelled;
        modal_watch<export_window> run([&](export_window* w) {
            QTRY_VERIFY_WITH_TIMEOUT(export_tasks.tasks[0]->frame_count >= 50, finish_ms);
            message_answer yes(QMessageBox::Yes);
            bool paused_while_asked = false;
            yes.before_answer = [&](QMessageBox*) { paused_while_asked = export_tasks.paused; };
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
            QVERIFY(yes.message().shown);
            QVERIFY(paused_while_asked);
            QVERIFY(w->isVisible());
            QVERIFY(!w->timers_active());
            QCOMPARE(caption_of(w, id_close), QString("ok"));
            QVERIFY(!button(w, id_pause)->isEnabled());
            report_list* rows = list(w, id_task_list);
            cancelled = rows->cell(0, 2);
            QCOMPARE(rows->cell(1, 1), QString("00%"));
            QCOMPARE(rows->cell(1, 2), QString("not started"));
            QCOMPARE(status_of(w),
                     QString("stopped: 0 of 2 jobs done, 1 cancelled, 1 not started"));
            QVERIFY(export_tasks.tasks[0]->out_file == nullptr);
            expect_playable(export_tasks.tasks[0]->out_path, true);
            bool asked = false;
            modal_watch<QMessageBox> none([&](QMessageBox* box) {
                asked = true;
                box->done(0);
            });
            QTest::mouseClick(button(w, id_close), Qt::LeftButton);
            QVERIFY(!w->isVisible());
            QVERIFY(!asked);
            QCOMPARE(rows->cell(0, 2), cancelled);
        });
        QTest::mouseClick(button(&window, id_export_all), Qt::LeftButton);
        QVERIFY(run.fired());
        QCOMPARE(task_count(), 2);
        QCOMPARE(export_tasks.current, 0);
        QVERIFY(!export_tasks.completed);
        QVERIFY(export_tasks.paused);
        for (const auto& task : export_tasks.tasks) {
            QVERIFY(task->out_file == nullptr);
            QVERIFY(task->cur_storage == nullptr);
        }
        expect_playable(export_tasks.tasks[0]->out_path, true);
        QVERIFY(!std::filesystem::exists(export_tasks.tasks[1]->out_path));
        QVERIFY2(cancelled.startsWith("cancelled at "), qPrintable(cancelled));
        const int64_t at = parse_time_text(cancelled.mid(13).toStdString());
        const peers::probe_result probe = peers::ffprobe_file(export_tasks.tasks[0]->out_path);
        QVERIFY2(probe.ok, probe.error.c_str());
        // The whole-file job presents from the file's start, without gaps.
        const int64_t from_start = at * 1000 - int64_t(long_files_.front().start_pts);
        QVERIFY2(std::abs(from_start - probe.duration_ms) <= 1000,
                 qPrintable(cancelled + " for " + QString::number(probe.duration_ms) + " ms"));
        // Clearing the list later leaves the finalised output as it is.
        const auto size = std::filesystem::file_size(export_tasks.tasks[0]->out_path);
        const std::filesystem::path first = export_tasks.tasks[0]->out_path;
        open_dir(window, long_dir_);
        QCOMPARE(task_count(), 0);
        QCOMPARE(std::filesystem::file_size(first), size);
    }

    void close_box_asks_like_cancel_and_escape_is_ignored() {
        const one_gop_per_tick slow;
        main_window window;
        window.show();
        open_dir(window, long_dir_);
        type_self_range(window, "closed.mp4");
        modal_watch<export_window> run([&](export_window* w) {
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(w->isVisible());
            QVERIFY(!export_tasks.paused);
            {
                message_answer no(QMessageBox::No);
                QVERIFY(!w->close());
                QCOMPARE(no.message().text, QString("task running, sure to Cannel?"));
                QVERIFY(w->isVisible());
                QVERIFY(!export_tasks.paused);
            }
            wait_complete(w);
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(w->isVisible());
            // Completed: the close box closes at once, without a question.
            bool asked = false;
            modal_watch<QMessageBox> none([&](QMessageBox* box) {
                asked = true;
                box->done(0);
            });
            w->close();
            QVERIFY(!w->isVisible());
            QVERIFY(!asked);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(run.fired());
        expect_playable(out_ / "closed.mp4", true);
    }

    // The main window takes no input while the export window is open, and
    // the export window none while its question is open, so a second Cancel,
    // Pause or export command cannot run under it. The question takes no
    // Escape and has no close box. The close box answered Yes ends the
    // dialog without finishing the task (current stays; its row says it
    // was cancelled), but its output is finalised at once, and no later
    // step opens it again.
    void windows_blocked_while_open_and_close_box_yes_finalises_at_once() {
        const one_gop_per_tick slow;
        main_window window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        open_dir(window, long_dir_);
        type_self_range(window, "closed_yes.mp4");
        int opened = 0;
        modal_watch<export_window> run([&](export_window* w) {
            ++opened;
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QTRY_VERIFY_WITH_TIMEOUT(export_tasks.tasks[0]->frame_count >= 25, finish_ms);
            const export_task* task = export_tasks.tasks[0].get();
            operator_click(button(&window, id_self_export));
            QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
            QVERIFY(window.isVisible());
            QCOMPARE(task_count(), 1);
            QCOMPARE(export_tasks.tasks[0].get(), task);

            message_answer yes(QMessageBox::Yes);
            yes.before_answer = [&](QMessageBox* box) {
                operator_click(button(w, id_close));
                operator_click(button(w, id_pause));
                QCOMPARE(visible_message_boxes(), 1);
                QVERIFY(export_tasks.paused);
                QCOMPARE(caption_of(w, id_pause), QString("Pause"));
                // Only Yes or No answers the question.
                QTest::keyClick(box, Qt::Key_Escape);
                QVERIFY(!box->close());
                QVERIFY(box->isVisible());
                QVERIFY(!(box->windowFlags() & Qt::WindowCloseButtonHint));
            };
            w->close();  // what the close box and Alt+F4 send
            QVERIFY(yes.message().shown);
            QCOMPARE(yes.message().text, QString("task running, sure to Cannel?"));
            QVERIFY(!w->isVisible());
            QVERIFY(!w->timers_active());
            report_list* rows = list(w, id_task_list);
            QVERIFY(rows->cell(0, 1) != "100%");
            QVERIFY(rows->cell(0, 2).startsWith("cancelled at "));
            QCOMPARE(status_of(w), QString("stopped: 0 of 1 job done, 1 cancelled"));
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QCOMPARE(opened, 1);
        QCOMPARE(export_tasks.current, 0);
        QCOMPARE(task_count(), 1);
        QVERIFY(export_tasks.tasks[0]->out_file == nullptr);
        expect_playable(out_ / "closed_yes.mp4", true);
    }
};

QTEST_MAIN(export_window_test)
#include "export_window_test.moc"
