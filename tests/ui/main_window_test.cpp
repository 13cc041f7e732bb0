// The main window through its real widgets: loading a record directory,
// the two lists, the auto export row and its clearing on a reload, the
// folder browsers, the validation messages and their order, the characters
// the range edits take when typed, and closing.
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>

#include <fstream>
#include <tuple>

#include "catalog/date_text.h"
#include "storage/record_format.h"
#include "tests/support/time_zone.h"
#include "ui/main_window_logic.h"
#include "ui/qt/group_frame.h"
#include "ui_fixture.h"

using namespace ui_test;

// Drives a real main_window with mouse clicks and key strokes, then compares its widgets, its
// message boxes and the shared state behind them, record_catalog and export_tasks. initTestCase
// writes the record files once into records_ and made_; the tests then build windows of their own
// and usually load that directory through open_records. Message boxes and export windows are
// modal, so the object that reads and closes one is set up before the click that brings it up. A
// slot ending in _data fills the table whose rows the slot of the same name fetches, one run for
// each row.
class main_window_test : public QObject {
    Q_OBJECT

    std::filesystem::path records_;
    // The two good files, which tests also copy into scratch directories when they need a
    // directory with other contents than records_.
    std::vector<made_file> made_;

    // Opens records_ through the button, as the folder browser would.
    // Opens the record directory through the button; the file that does
    // not verify is named in the tip box that follows the load.
    void open_records(main_window& window) {
        QString title;
        window.set_folder_chooser([&](const QString& t) {
            title = t;
            return QString::fromStdString(records_.string());
        });
        // Has to stand before the click: the load and its tip box both happen inside mouseClick,
        // and the checks below read what was caught there.
        message_answer left_out(QMessageBox::Ok);
        QTest::mouseClick(button(&window, id_open_record_dir), Qt::LeftButton);
        QCOMPARE(title, QString("select record directory"));
        QVERIFY(left_out.message().shown);
        QVERIFY(left_out.message().text.startsWith("left out bad.bin: "));
        // A load that leaves out several files gives one line for each, so a text without a line
        // break shows that bad.bin is the only one named and that clip.BIN is passed over
        // silently.
        QVERIFY(!left_out.message().text.contains("\n"));
        QCOMPARE(left_out.message().caption, QString("tip"));
    }

  private slots:
    void initTestCase() {
        // A skip in initTestCase makes Qt Test skip the test functions of the whole class, so a
        // machine without the media streams reports a skip and not a row of failures.
        if (!start_window_tests()) {
            QSKIP("media streams missing (REC2MP4_MEDIA_DIR)");
        }
        // The 2 and the 4 are what later tests count on: two rows in the file list, with 4 in the
        // gop column of both. Code such as 1 - row, for the other row, also depends on there being
        // exactly two.
        QVERIFY(make_scratch_records("main_records", 2, 4, records_, made_));
        QCOMPARE(made_.size(), std::size_t{2});
        // Neither is listed: a header that does not verify, an upper-case suffix.
        std::filesystem::copy_file(made_[0].path, records_ / "clip.BIN");
        // At 600 bytes the file is longer than the 512 that the "header cut short" text counts, so
        // it stands for a header of full length with wrong contents. The short kind is covered by
        // a_load_says_what_the_list_cannot_show.
        std::vector<uint8_t> junk(600, 0x5a);
        FILE* f = std::fopen((records_ / "bad.bin").c_str(), "wb");
        QVERIFY(f != nullptr);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    // Qt Test calls this after every test function and every data row, also when a check has
    // failed midway, so tests may leave a loaded catalogue or export tasks behind without tidying
    // up themselves.
    void cleanup() { reset_state(); }

    // The folder browsers start where the operator last was, in this run
    // or an earlier one; a folder that has gone is not offered.
    void folder_browsers_start_in_the_remembered_folders() {
        main_window window;
        window.show();
        open_records(window);
        // Start folders are kept apart by the title of the browser. The one for records was
        // remembered by the load just done; the one for output is set directly below, without
        // going through a window.
        QCOMPARE(qs(browser_start_dir(record_dir_title)), qs(records_.string()));
        const std::filesystem::path out = scratch_dir("main_remembered_out");
        remember_out_dir(out.string());
        QCOMPARE(qs(browser_start_dir(out_dir_title)), qs(out.string()));
        // The same remembered path is asked for before and after the removal, which shows that the
        // folder's existence is checked when the browser asks and not when the path is stored.
        std::filesystem::remove_all(out);
        QCOMPARE(qs(browser_start_dir(out_dir_title)), QString());
    }
    void cleanupTestCase() { finish_window_tests(); }

    void window_frame() {
        main_window window;
        QCOMPARE(window.windowTitle(), QString("Dialog1.3"));
        // Equal minimum and maximum sizes are how Qt expresses a window that cannot be resized.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Joins caption and width of the columns into one text, such as "file name 180", so a
        // single comparison covers the number of columns, their order, their captions and their
        // widths.
        const auto headers = [](report_list* view) {
            QStringList cells;
            for (int c = 0; c < view->columnCount(); ++c) {
                cells << view->horizontalHeaderItem(c)->text() + " " +
                             QString::number(view->horizontalHeader()->sectionSize(c));
            }
            return cells.join(", ");
        };
        QCOMPARE(headers(list(&window, id_file_list)),
                 QString("file name 180, total start 120, total end 120, gop 40"));
        QCOMPARE(headers(list(&window, id_element_list)),
                 QString("start 180, end 130, duration(second) 130, flag 130"));
    }

    // The self export row names the zone its dates are typed in: the
    // environment's, at the instant the window opens.
    void self_export_caption_names_the_zone_data() {
        // The zones are POSIX TZ strings, whose sign runs opposite to the caption's: the number is
        // what must be added to local time to reach UTC. CST-8 is therefore UTC+08:00, and NST3:30
        // is UTC-03:30.
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QString>("caption");
        QTest::newRow("east of UTC") << "CST-8"
                                     << "self export (UTC+08:00)";
        QTest::newRow("west, half hours") << "NST3:30"
                                          << "self export (UTC-03:30)";
        QTest::newRow("UTC") << "UTC0"
                             << "self export (UTC+00:00)";
    }
    void self_export_caption_names_the_zone() {
        QFETCH(QString, tz);
        QFETCH(QString, caption);
        const char* before = std::getenv("TZ");
        // The value is copied because the pointer from getenv need not outlive a change of the
        // environment. Further down, before serves only to tell a variable that was unset from one
        // that was set.
        const std::string machine = before ? before : "";
        use_time_zone(tz.toStdString().c_str());
        main_window window;
        auto* frame = qobject_cast<group_frame*>(window.control(id_self_export_group));
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->title(), caption);
        // Summer time shows when the window opens in it.
        use_time_zone("EST5EDT,M3.2.0,M11.1.0");
        // The two instants are 2021-07-01 16:00 UTC and 2021-01-15 17:00 UTC in milliseconds, both
        // noon in this zone. Between the second Sunday of March and the first of November the
        // offset is four hours, otherwise five, so the caption must follow the instant passed in.
        QCOMPARE(QString::fromStdString(self_export_caption(1625155200000ULL)),
                 QString("self export (UTC-04:00)"));
        QCOMPARE(QString::fromStdString(self_export_caption(1610730000000ULL)),
                 QString("self export (UTC-05:00)"));
        if (before) {
            use_time_zone(machine.c_str());
        } else {
            // A variable that was not set is removed again, not set to an empty text, and tzset
            // has the C library take up the change for the tests that follow.
            unsetenv("TZ");
            tzset();
        }
    }

    void file_list_rows_follow_the_catalogue() {
        main_window window;
        window.show();
        open_records(window);
        report_list* files = list(&window, id_file_list);
        QCOMPARE(files->rowCount(), 2);
        QCOMPARE(record_catalog.size(), std::size_t{2});
        for (int row = 0; row < files->rowCount(); ++row) {
            // The expected texts come from the catalogue entry with the same index, so this checks
            // that list rows and catalogue entries stay in step. Other tests rely on that when
            // they use a row number as an index into record_catalog.
            const catalog_row expected = make_catalog_row(*record_catalog[std::size_t(row)]);
            QCOMPARE(files->cell(row, 0), qs(expected.file_name));
            QCOMPARE(files->cell(row, 1), qs(expected.total_start));
            QCOMPARE(files->cell(row, 2), qs(expected.total_end));
            QCOMPARE(files->cell(row, 3), QString("4"));
            QVERIFY(files->row_checked(row));
            // A loaded file is listed from what was read during the load; its file must not be
            // kept open afterwards.
            QVERIFY(!record_catalog[std::size_t(row)]->is_open());
        }
    }

    // The file list is drawn while the directory loads, not only once the
    // event loop runs again.
    void rows_are_drawn_while_the_directory_loads() {
        main_window window;
        window.show();
        // A window that is not yet exposed gets no paint events, so without this wait the load
        // could finish with nothing for the filter to count.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        report_list* files = list(&window, id_file_list);
        struct paint_watch : QObject {
            bool loading = false;
            int rows_drawn = 0;  // the most rows seen in a paint during the load
            report_list* files = nullptr;
            // The filter sees the paint event before the viewport handles it and records the row
            // count at that moment. Returning false passes the event on, so the list is still
            // drawn as usual.
            bool eventFilter(QObject*, QEvent* event) override {
                if (loading && event->type() == QEvent::Paint)
                    rows_drawn = std::max(rows_drawn, files->rowCount());
                return false;
            }
        } watch;
        watch.files = files;
        // An item view draws its rows on its viewport and the paint events go there; a filter on
        // the list widget itself would miss them.
        files->viewport()->installEventFilter(&watch);
        // Only the files that load, so that no tip box follows the load.
        const std::filesystem::path good = scratch_dir("drawn_while_loading");
        for (const made_file& f : made_)
            std::filesystem::copy_file(f.path, good / f.path.filename());
        // The test does not run the event loop between setting and clearing this flag, so a paint
        // counted here was brought about by the load itself.
        watch.loading = true;
        window.load_record_dir(QString::fromStdString(good.string()));
        watch.loading = false;
        files->viewport()->removeEventFilter(&watch);
        QCOMPARE(files->rowCount(), 2);
        // Needs a paint with at least one row in the list. A paint of the list just after it was
        // emptied leaves rows_drawn at 0 and does not satisfy this.
        QVERIFY2(watch.rows_drawn >= 1, "no rows drawn during the load");
    }

    // After a load, one tip box says what the file list cannot show: the
    // files left out with their reasons (ten, then how many more), the
    // subfolders that hold record files when the folder has none, or that
    // the folder is none (a mistyped one on the command line). A folder
    // without anything to say gives no box.
    void a_load_says_what_the_list_cannot_show() {
        // Twelve bad files named bad10 to bad21: adding 10 keeps the numbers at two digits, so
        // order by name is also order by number. The tip then names bad10 to bad19 and counts the
        // remaining two as "... and 2 more". The text "junk" is the 4 bytes in "4 of 512 bytes".
        const std::filesystem::path many = scratch_dir("load_many_left_out");
        for (int i = 0; i < 12; ++i)
            std::ofstream(many / ("bad" + std::to_string(i + 10) + ".bin")) << "junk";
        std::filesystem::copy_file(made_[0].path, many / made_[0].path.filename());
        const std::filesystem::path parent = scratch_dir("load_subfolders");
        // Created out of order on purpose of the check: the tip must name cam1 before cam2, and
        // must not name the folder called empty, which holds no record file.
        for (const char* cam : {"cam2", "cam1", "empty"})
            std::filesystem::create_directories(parent / cam);
        std::filesystem::copy_file(made_[0].path, parent / "cam1" / "a.bin");
        std::filesystem::copy_file(made_[1].path, parent / "cam2" / "b.bin");
        // This path is never created. The row after it uses an existing record file as the
        // directory, and both must give the same message, since neither is a directory.
        const std::filesystem::path nowhere = parent / "nowhere";
        QString left_out;
        for (int i = 10; i < 20; ++i)
            left_out += QString("left out bad%1.bin: header cut short (4 of 512 bytes)\n").arg(i);
        left_out += "... and 2 more";
        struct row {
            std::filesystem::path dir;
            QString tip;  // empty: no box
            int rows;
        };
        const row rows[] = {
            {many, left_out, 1},
            {parent,
             qs("no record files in " + parent.string() + "; its subfolders hold some: cam1, cam2"),
             0},
            {nowhere, qs("Error: not an existing directory: " + nowhere.string()), 0},
            {made_[0].path, qs("Error: not an existing directory: " + made_[0].path.string()), 0},
            {parent / "empty", QString(), 0},
        };
        main_window window;
        window.show();
        for (const row& r : rows) {
            open_records(window);  // a full list first, which the load replaces
            bool asked = false;
            shown_message shown;
            // Set up only after open_records has returned, so the tip about bad.bin is already
            // answered and this watch sees just the box of the load under test. Closing the box is
            // what lets load_record_dir return.
            modal_watch<QMessageBox> tip([&](QMessageBox* box) {
                asked = true;
                shown = read_message(box);
                box->done(0);
            });
            window.load_record_dir(qs(r.dir.string()));
            // For the folder that has nothing to report, asked must stay false; shown then keeps
            // its initial empty text, so the comparison after this one holds for that row too.
            QCOMPARE(asked, !r.tip.isEmpty());
            QCOMPARE(shown.text, r.tip);
            if (asked) {
                QCOMPARE(shown.caption, QString("tip"));
                QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            }
            QCOMPARE(list(&window, id_file_list)->rowCount(), r.rows);
        }
    }

    void clicks_fill_the_element_list_and_auto_export_row() {
        main_window window;
        window.show();
        open_records(window);
        report_list* files = list(&window, id_file_list);
        report_list* elements = list(&window, id_element_list);
        auto* label = window.findChild<QLabel*>(QString::number(id_auto_range_label));
        // The row is looked up by file name, so the test does not depend on where the load puts
        // that file in the list.
        const int row = row_of(files, "record_001.bin");
        QVERIFY(row >= 0);

        click_row(files, row);
        const std::vector<time_element>& expected =
            record_catalog[std::size_t(row)]->time_elements.at(main_stream_id);
        QCOMPARE(elements->rowCount(), int(expected.size()));
        QCOMPARE(elements->cell(0, 0), qs(format_pts_text(expected[0].start)));
        QCOMPARE(elements->cell(0, 1), qs(format_pts_text(expected[0].end)));
        QCOMPARE(elements->cell(0, 2), qs(duration_text(expected[0].start, expected[0].end)));
        QCOMPARE(elements->cell(0, 3), QString("0"));

        click_row(elements, 0);
        std::string date, time;
        split_date_text(format_pts_text(expected[0].start), date, time);
        QCOMPARE(line_edit(&window, id_auto_start_date)->text(), qs(date));
        QCOMPARE(line_edit(&window, id_auto_start_time)->text(), qs(time));
        split_date_text(format_pts_text(expected[0].end), date, time);
        QCOMPARE(line_edit(&window, id_auto_end_date)->text(), qs(date));
        QCOMPARE(line_edit(&window, id_auto_end_time)->text(), qs(time));
        // Both ends are cut to whole seconds before the subtraction, which matches the times shown
        // in the edits. With ends at 1999 and 3000 milliseconds this gives 3 - 1 = 2, whereas
        // dividing the difference of 1001 would give 1.
        const int seconds = int(expected[0].end / 1000 - expected[0].start / 1000);
        QCOMPARE(label->text(), QString("%1sec").arg(seconds));

        // A click on another file empties the edits; the label stays.
        click_row(files, 1 - row);
        QCOMPARE(line_edit(&window, id_auto_start_date)->text(), QString());
        QCOMPARE(line_edit(&window, id_auto_end_time)->text(), QString());
        QCOMPARE(label->text(), QString("%1sec").arg(seconds));
        QVERIFY(elements->rowCount() > 0);
    }

    // A directory load empties the time-element list and the auto export
    // row's range and label, which showed a file of the old directory; the
    // typed file name stays. A reload of the same directory does the same.
    void a_directory_load_clears_the_file_detail() {
        main_window window;
        window.show();
        auto* label = window.findChild<QLabel*>(QString::number(id_auto_range_label));
        report_list* files = list(&window, id_file_list);
        report_list* elements = list(&window, id_element_list);
        const int range_edits[] = {id_auto_start_date, id_auto_start_time, id_auto_end_date,
                                   id_auto_end_time};
        const std::filesystem::path empty = scratch_dir("main_empty");
        // The first pass reloads the directory that is already open, the second moves to an empty
        // one. Both start from a filled element list and filled edits, which is checked first, so
        // that finding them empty later proves something.
        for (const std::filesystem::path& next : {records_, empty}) {
            open_records(window);
            click_row(files, 0);
            click_row(elements, 0);
            QTest::keyClicks(line_edit(&window, id_auto_file_name), "kept.mp4");
            QVERIFY(elements->rowCount() > 0);
            for (const int id : range_edits) {
                QVERIFY(!line_edit(&window, id)->text().isEmpty());
            }
            QVERIFY(!label->text().isEmpty());

            {
                // The inner block ends this object's life before the next pass, where open_records
                // sets up one of its own for the same kind of box. For the empty directory no box
                // may appear, hence the comparison with next != empty.
                message_answer left_out(QMessageBox::Ok);  // bad.bin, in records_ only
                window.load_record_dir(QString::fromStdString(next.string()));
                QCOMPARE(left_out.message().shown, next != empty);
            }
            QCOMPARE(files->rowCount(), next == empty ? 0 : int(record_catalog.size()));
            QCOMPARE(elements->rowCount(), 0);
            for (const int id : range_edits) {
                QCOMPARE(line_edit(&window, id)->text(), QString());
            }
            QCOMPARE(label->text(), QString());
            QCOMPARE(line_edit(&window, id_auto_file_name)->text(), QString("kept.mp4"));
            // keyClicks adds to what the edit holds, and a load keeps the file name. Without this
            // the second pass would find "kept.mp4kept.mp4".
            line_edit(&window, id_auto_file_name)->clear();
        }
    }

    void check_boxes_and_auto_check_on_select() {
        main_window window;
        window.show();
        open_records(window);
        report_list* files = list(&window, id_file_list);
        report_list* elements = list(&window, id_element_list);
        click_check_box(files, 0);
        QVERIFY(!files->row_checked(0));
        // The box click is a click on the row: that file's elements show.
        QVERIFY(elements->rowCount() > 0);
        // Moves the selection to the other row and shows that row 0 keeps its cleared box
        // meanwhile. The later click on row 0 is then a real change of selection, which is what
        // checks the box again.
        click_row(files, 1);
        QVERIFY(files->row_checked(1));
        QVERIFY(!files->row_checked(0));
        // Selecting the cleared row checks it again.
        click_row(files, 0);
        QVERIFY(files->row_checked(0));
    }

    void out_dir_browser() {
        main_window window;
        QString title;
        QString answer = "/tmp/out";
        // The chooser holds answer by reference, so changing the variable further down changes
        // what the next click receives, without installing a second chooser.
        window.set_folder_chooser([&](const QString& t) {
            title = t;
            return answer;
        });
        QTest::mouseClick(button(&window, id_choose_out_dir), Qt::LeftButton);
        QCOMPARE(title, QString("select mp4 out directory"));
        QCOMPARE(line_edit(&window, id_out_dir)->text(), QString("/tmp/out"));
        // Read-only keeps the operator from typing here but does not stop setText, which is how
        // the other tests fill in the output directory.
        QVERIFY(line_edit(&window, id_out_dir)->isReadOnly());
        answer.clear();  // cancelled: nothing changes
        QTest::mouseClick(button(&window, id_choose_out_dir), Qt::LeftButton);
        QCOMPARE(line_edit(&window, id_out_dir)->text(), QString("/tmp/out"));
    }

    void validation_messages_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("out_dir");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("start_date");
        QTest::addColumn<QString>("start_time");
        QTest::addColumn<QString>("end_date");
        QTest::addColumn<QString>("end_time");
        QTest::addColumn<QString>("message");
        const QString d = "2021-12-08";
        const QString t = "09:58:16";
        const QString later = "10:00:00";
        // Each row breaks the first check only; every later field is bad as
        // well, so a check out of order shows the wrong text.
        for (const int command : {id_auto_export, id_self_export}) {
            // The prefix keeps the row names distinct, as the same set of faults is run once for
            // the auto export button and once for the self export button.
            const QByteArray c = command == id_auto_export ? "auto " : "self ";
            QTest::newRow(c + "out dir") << command << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << "Error: out dir empty";
            QTest::newRow(c + "file name") << command << "/tmp"
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "Error: out filename empty";
            // The start time is good here, so a missing date alone leads to the message about the
            // date. A date that is present but cannot be read, or has no time beside it, gets the
            // "date or time" message of the next two rows.
            QTest::newRow(c + "start date") << command << "/tmp"
                                            << "x.mp4"
                                            << "" << t << ""
                                            << ""
                                            << "Error: start date invalid";
            QTest::newRow(c + "start digits only") << command << "/tmp"
                                                   << "x.mp4"
                                                   << "20211208"
                                                   << "095816"
                                                   << ""
                                                   << ""
                                                   << "Error: start date or time invalid";
            QTest::newRow(c + "start without time") << command << "/tmp"
                                                    << "x.mp4" << d << ""
                                                    << ""
                                                    << ""
                                                    << "Error: start date or time invalid";
            QTest::newRow(c + "end date")
                << command << "/tmp"
                << "x.mp4" << d << t << "" << t << "Error: end date invalid";
            // Every other field is good and the end is later than the start, so only the slashes
            // can cause the refusal; the date must be written with dashes.
            QTest::newRow(c + "end slashes")
                << command << "/tmp"
                << "x.mp4" << d << t << "2021/12/08" << later << "Error: end date or time invalid";
            // A range whose ends are equal is refused like a reversed one. Start and end are both
            // 09:58:16 here, while the next row runs from 10:00:00 back to 09:58:16.
            QTest::newRow(c + "end equals start")
                << command << "/tmp"
                << "x.mp4" << d << t << d << t << "Error: start >= end, invalid";
            QTest::newRow(c + "end before start")
                << command << "/tmp"
                << "x.mp4" << d << later << d << t << "Error: start >= end, invalid";
        }
        // Exporting all takes no file name and no range from the edits, so the output directory is
        // the only field with a row for this command.
        QTest::newRow("all out dir") << int(id_export_all) << ""
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "Error: out dir empty";
    }

    void validation_messages() {
        QFETCH(int, command);
        QFETCH(QString, out_dir);
        QFETCH(QString, file_name);
        QFETCH(QString, start_date);
        QFETCH(QString, start_time);
        QFETCH(QString, end_date);
        QFETCH(QString, end_time);
        QFETCH(QString, message);

        main_window window;
        window.show();
        const bool auto_row = command != id_self_export;
        line_edit(&window, id_out_dir)->setText(out_dir);
        line_edit(&window, auto_row ? id_auto_file_name : id_self_file_name)->setText(file_name);
        line_edit(&window, auto_row ? id_auto_start_date : id_self_start_date)->setText(start_date);
        line_edit(&window, auto_row ? id_auto_start_time : id_self_start_time)->setText(start_time);
        line_edit(&window, auto_row ? id_auto_end_date : id_self_end_date)->setText(end_date);
        line_edit(&window, auto_row ? id_auto_end_time : id_self_end_time)->setText(end_time);
        // A task left from an earlier export is cleared even when the command fails.
        QCOMPARE(run_range_export("/tmp",
                                  {"old.mp4", "2021-12-08", "09:00:00", "2021-12-08", "10:00:00"}),
                 std::string());
        bool export_window_opened = false;
        // No export window is expected. Should one open, this closes it, so the click returns and
        // the test fails at its checks and does not hang in a modal window.
        modal_watch<export_window> no_export([&](export_window* w) {
            export_window_opened = true;
            w->done(0);
        });

        message_answer answer(QMessageBox::Ok);
        QTest::mouseClick(button(&window, command), Qt::LeftButton);
        QVERIFY(answer.message().shown);
        QCOMPARE(answer.message().text, message);
        QCOMPARE(answer.message().caption, QString("tip"));
        QCOMPARE(answer.message().icon, QMessageBox::Warning);
        QCOMPARE(answer.message().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!answer.message().has_owner);
        QVERIFY(!export_window_opened);
        // One task was put in the list before the click, so a count of 0 shows that the refused
        // command emptied it. With no task in the list, current must be -1.
        QCOMPARE(task_count(), 0);
        QCOMPARE(export_tasks.current, -1);
    }

    // A self export onto a record file of the loaded directory, the one
    // that loaded or the one left out as damaged, or onto one of another
    // directory, is refused in the tip box, without a question; so is one
    // onto a directory, which no output can replace. What stands there
    // stays as it was and no export window opens.
    void an_output_that_cannot_be_written_is_refused() {
        main_window window;
        window.show();
        open_records(window);
        std::string start_date, start_time, end_date, end_time;
        // The range is taken from a loaded record and is therefore valid. That leaves the output
        // path as the only ground for a refusal.
        split_date_text(format_pts_text(record_catalog[0]->total_start_pts), start_date,
                        start_time);
        split_date_text(format_pts_text(record_catalog[0]->total_end_pts), end_date, end_time);
        const std::filesystem::path other = scratch_dir("main_other_records");
        // Copied into a directory that is never loaded and given another name, so the refusal
        // cannot come from looking the path up in record_catalog.
        std::filesystem::copy_file(made_[0].path, other / "ch01_000.bin");
        std::filesystem::create_directories(other / "folder.mp4");
        const QString record_file = "Error: out file is a record file";
        const std::tuple<std::filesystem::path, std::string, QString> outputs[] = {
            {records_, made_[0].path.filename().string(), record_file},
            {records_, "bad.bin", record_file},
            {other, "ch01_000.bin", record_file},
            {other, "folder.mp4",
             qs("Error: out file is a directory: " + (other / "folder.mp4").string())},
        };
        for (const auto& [dir, name, text] : outputs) {
            // Type and size are noted before the click and compared after it, to show that the
            // refused export neither replaced nor cut short what was there. A directory has no
            // size to compare, so it counts as 0 and only its type is checked.
            const auto stood = std::filesystem::status(dir / name).type();
            const auto before = std::filesystem::is_regular_file(dir / name)
                                    ? std::filesystem::file_size(dir / name)
                                    : 0;
            line_edit(&window, id_out_dir)->setText(QString::fromStdString(dir.string()));
            line_edit(&window, id_self_file_name)->setText(qs(name));
            line_edit(&window, id_self_start_date)->setText(qs(start_date));
            line_edit(&window, id_self_start_time)->setText(qs(start_time));
            line_edit(&window, id_self_end_date)->setText(qs(end_date));
            line_edit(&window, id_self_end_time)->setText(qs(end_time));
            bool export_window_opened = false;
            modal_watch<export_window> no_export([&](export_window* w) {
                export_window_opened = true;
                w->done(0);
            });
            message_answer answer(QMessageBox::Ok);
            QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
            QVERIFY(answer.message().shown);
            QCOMPARE(answer.message().text, text);
            QCOMPARE(answer.message().caption, QString("tip"));
            // A sole Ok button is what tells the refusal from the question before a replacement,
            // which would have to offer a choice.
            QCOMPARE(answer.message().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(!export_window_opened);
            QCOMPARE(task_count(), 0);
            QCOMPARE(std::filesystem::status(dir / name).type(), stood);
            if (std::filesystem::is_regular_file(dir / name))
                QCOMPARE(std::filesystem::file_size(dir / name), before);
        }
    }

    // The date halves take digits and '-' when typed, the time halves
    // digits and ':'; text set by the window or pasted is kept as it is.
    void typed_range_characters_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // Of these keys the space, x, colon and slash are dropped, which leaves "2021-12-089". The
        // extra 9 stays: the edit filters single characters and checks neither length nor form,
        // which is left to the export command.
        const QString date_keys = "2021-12-08 x9:/";
        const QString time_keys = "10:00:10 -x.";
        QTest::newRow("auto start date") << int(id_auto_start_date) << date_keys << "2021-12-089";
        QTest::newRow("auto end date") << int(id_auto_end_date) << date_keys << "2021-12-089";
        QTest::newRow("self start date") << int(id_self_start_date) << date_keys << "2021-12-089";
        QTest::newRow("self end date") << int(id_self_end_date) << date_keys << "2021-12-089";
        QTest::newRow("auto start time") << int(id_auto_start_time) << time_keys << "10:00:10";
        QTest::newRow("auto end time") << int(id_auto_end_time) << time_keys << "10:00:10";
        QTest::newRow("self start time") << int(id_self_start_time) << time_keys << "10:00:10";
        QTest::newRow("self end time") << int(id_self_end_time) << time_keys << "10:00:10";
        // The file name edit is the counterpart without a filter: spaces, letters and punctuation
        // all stay.
        QTest::newRow("file name") << int(id_self_file_name) << "a b-c:.mp4"
                                   << "a b-c:.mp4";
    }

    void typed_range_characters() {
        QFETCH(int, id);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        main_window window;
        window.show();
        QLineEdit* edit = line_edit(&window, id);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), kept);
        // The filter must let editing keys through. Backspace takes the last character off, so
        // "2021-12-089" becomes "2021-12-08".
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), kept.chopped(1));
        edit->setText("2021/12/08 x");
        QCOMPARE(edit->text(), QString("2021/12/08 x"));
        edit->clear();
        QApplication::clipboard()->setText("09.58.16 y");
        // The pasted text holds dots, a space and a letter, which typing into a date or time edit
        // would lose. Its arrival in full shows that the filter acts on typed characters and
        // leaves the paste shortcut alone.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString("09.58.16 y"));
    }

    // A self export typed key by key, as the README tells the operator.
    void self_export_typed_by_keys() {
        main_window window;
        window.show();
        const std::filesystem::path out = scratch_dir("main_typed");
        line_edit(&window, id_out_dir)->setText(qs(out.string()));
        const std::pair<int, const char*> keys[] = {
            {id_self_file_name, "typed.mp4"}, {id_self_start_date, "2021-12-08"},
            {id_self_start_time, "10:00:10"}, {id_self_end_date, "2021-12-08"},
            {id_self_end_time, "10:00:50"},
        };
        for (const auto& [id, text] : keys) {
            // Typed and not set with setText, so the text passes the character filters of the date
            // and time edits on its way to the export.
            QTest::keyClicks(line_edit(&window, id), text);
        }
        bool opened = false;
        // Closes the export window as soon as it is seen, so that mouseClick can return. The task
        // stays in the list afterwards, where the checks below read it.
        modal_watch<export_window> run([&](export_window* w) {
            opened = true;
            w->done(0);
        });
        QTest::mouseClick(button(&window, id_self_export), Qt::LeftButton);
        QVERIFY(opened);
        QCOMPARE(task_count(), 1);
        const export_task& task = *export_tasks.tasks[0];
        // parse_time_text gives seconds and the task holds milliseconds, hence the factor of 1000.
        // The range typed above spans 40 seconds, so the two ends lie 40000 apart.
        QCOMPARE(task.start_pts, uint64_t(parse_time_text("2021-12-08 10:00:10")) * 1000);
        QCOMPARE(task.end_pts, uint64_t(parse_time_text("2021-12-08 10:00:50")) * 1000);
        QCOMPARE(task.out_path, out / "typed.mp4");
    }

    void escape_and_close_box_close_the_window() {
        {
            main_window window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTest::keyClick(&window, Qt::Key_Escape);
            QVERIFY(!window.isVisible());
        }
        {
            main_window window;
            window.show();
            // No question, even with tasks in the list.
            QCOMPARE(run_range_export(
                         "/tmp", {"x.mp4", "2021-12-08", "09:00:00", "2021-12-08", "10:00:00"}),
                     std::string());
            // Stands ready to close a question if one came up, so that a wrong question shows in
            // fired() and does not block close().
            modal_watch<QMessageBox> question([](QMessageBox* box) { box->done(0); });
            QVERIFY(window.close());
            QVERIFY(!window.isVisible());
            QVERIFY(!question.fired());
        }
    }
};

// Makes a main function that creates the application object and runs the private slots as tests.
// The moc include after it is needed because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(main_window_test)
#include "main_window_test.moc"
