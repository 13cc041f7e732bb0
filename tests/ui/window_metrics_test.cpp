// The windows' metrics on a 1366x768 screen (window_metrics_test.json): the
// dialog font's base units, the windows inside the screen, column widths
// scaled by the base units, and no header, cell, label, button or group
// caption text wider than the room it is drawn in; the look of group boxes,
// read-only edits and lists, and Tab through the lists.
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStyleOption>

#include <cstdlib>

#include "ui/qt/dialog_builder.h"
#include "ui/qt/group_frame.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// Upper bound in milliseconds for an export to report completion; the wait ends as soon as the
// status text matches, so only a stalled export uses all of it.
constexpr int finish_ms = 30000;

// Every text of a window that does not fit, one line each.
class cut_texts {
  public:
    // Records a misfit instead of failing, so one run names each cut text and the caller has to
    // test text() at the end. An exact fit passes: 50 px needed in a room of 50 is fine, 51 is
    // recorded.
    void check(const QString& what, int needed, int room) {
        if (needed > room) {
            lines_ << QString("%1 needs %2 px, has %3").arg(what).arg(needed).arg(room);
        }
    }
    // Empty when everything fitted, which is what the tests assert; otherwise it is their failure
    // message.
    QString text() const { return lines_.join("\n"); }

  private:
    QStringList lines_;
};

// Headers and cells of a list; skip_column is left out (-1: none).
void check_list(cut_texts& cut, report_list* view, int skip_column = -1) {
    const QString id = view->objectName();
    QHeaderView* header = view->horizontalHeader();
    for (int c = 0; c < view->columnCount(); ++c) {
        // The size hint is the width the header wants for its text with the style's margins, the
        // section size the width it has now. Each column needs a header item, since its text is
        // read without a null check.
        cut.check(id + " header " + view->horizontalHeaderItem(c)->text(),
                  header->sectionSizeHint(c), header->sectionSize(c));
    }
    // The delegate measures text with the font and metrics found in this option, so they are taken
    // from the view itself; with others the hint would not match what is drawn.
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.widget = view;
    for (int r = 0; r < view->rowCount(); ++r) {
        for (int c = 0; c < view->columnCount(); ++c) {
            if (c == skip_column) {
                // Only the cells of the column are left out; its header has already been checked
                // in the loop above.
                continue;
            }
            const QModelIndex index = view->model()->index(r, c);
            cut.check(id + " cell " + view->cell(r, c),
                      view->itemDelegateForIndex(index)->sizeHint(option, index).width(),
                      view->visualRect(index).width());
        }
    }
}

// Labels, buttons and group captions of a window.
void check_texts(cut_texts& cut, QWidget* window) {
    // The search covers nested children too. The text is measured as a single line, against the
    // label's area without its frame and margins.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        cut.check("label " + label->text(), label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
    }
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        // The style decides how much of a button its borders and padding take, so the room for the
        // text is asked of it and not taken from the button's width.
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        cut.check("button " + b->text(), b->fontMetrics().horizontalAdvance(b->text()),
                  room.width());
    }
    for (group_frame* frame : window->findChildren<group_frame*>()) {
        // The caption's left inset counts twice, so the same margin must stay free on the right.
        // With an inset of 8 in a box 100 px wide, the text may take 84 px: 8 + 84 = 92 = 100 - 8.
        cut.check(
            "group " + frame->title(),
            frame->caption_rect().left() + frame->fontMetrics().horizontalAdvance(frame->title()),
            frame->width() - frame->caption_rect().left());
    }
}

// The frame with its title bar and borders lies inside the screen's work area.
void expect_inside_screen(QWidget& window) {
    // The frame geometry includes the window manager's decorations, which are known only once the
    // window is on screen; callers therefore wait for exposure first.
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    QVERIFY2(area.contains(frame), qPrintable(QString("%1x%2 at %3,%4 outside %5x%6")
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(area.width())
                                                  .arg(area.height())));
}

// The next control with a tab stop after id in template order.
QWidget* control_after(main_window& window, int id) {
    // Set only after the test in the same pass, so the control with the given id is never its own
    // successor. For A, B, C where B has no tab stop, the answer after A is C. The search does not
    // wrap round: with no later tab stop the result is null.
    bool seen = false;
    for (const control_template& control : main_dialog_template().controls) {
        if (seen && (control.style & style_tab_stop) != 0) {
            return window.control(control.id);
        }
        seen = seen || control.id == id;
    }
    return nullptr;
}

}  // namespace

// The record files are made once in initTestCase and shared by the tests, while each test builds
// its own windows and so starts without state from another window.
class window_metrics_test : public QObject {
    Q_OBJECT

    std::filesystem::path records_;

    void open_records(main_window& window) {
        window.load_record_dir(qs(records_.string()));
        report_list* files = list(&window, id_file_list);
        // An empty list stops the helper before it clicks a row that does not exist. QVERIFY
        // returns from this function only; the calling test runs on to its own checks.
        QVERIFY(files->rowCount() > 0);
        click_row(files, 0);
        click_row(list(&window, id_element_list), 0);
    }

  private slots:
    void initTestCase() {
        if (!start_window_tests()) {
            // A skip in initTestCase skips all the tests of the class, which need the records
            // built from these streams.
            QSKIP("media streams missing (REC2MP4_MEDIA_DIR)");
        }
        // The results depend on the screen size, so another size fails here, and a failure in
        // initTestCase keeps the tests from running.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1366, 768));
        // Named like the demo's files, one GOP each.
        records_ = scratch_dir("metrics_records");
        maker_options options;
        options.out_dir = records_;
        // The name is relied on elsewhere: file_list_columns_fit_their_content copies h264_000.bin
        // from this directory.
        options.name = "h264";
        options.video = media_file("h264_baseline.h264");
        options.audio = media_file("aac.adts");
        options.gops_per_file = 1;
        options.gap_ms = 20000;
        options.start_pts = 1638928800000;
        std::vector<made_file> made;
        std::string error;
        QVERIFY2(make_records(options, made, error), error.c_str());
        QVERIFY(made.size() >= 2);
    }
    // Runs after each test, failed ones included, when that test's local windows are already
    // destroyed.
    void cleanup() { reset_state(); }
    void cleanupTestCase() { finish_window_tests(); }

    // The font stands in for the template's with its average width, so the
    // dialogs come out as wide as on their home platform.
    void dialog_font_and_window_sizes() {
        main_window window;
        const dialog_base_units base = base_units_of(window.font());
        qInfo("dialog font %s %d pt: base units %dx%d",
              qPrintable(QFontInfo(window.font()).family()), window.font().pointSize(), base.x,
              base.y);
        // The horizontal unit must match exactly because widths are scaled by it; the height may
        // be lower than the template's, down to 12.
        QCOMPARE(base.x, template_font_base_units.x);
        QVERIFY(base.y >= 12 && base.y <= template_font_base_units.y);
        const dialog_template& main_dialog = main_dialog_template();
        QCOMPARE(window.size(), QSize(dialog_x_to_pixels(main_dialog.w, base),
                                      dialog_y_to_pixels(main_dialog.h, base)));
        export_window exports(&window);
        const dialog_template& export_dialog = export_dialog_template();
        QCOMPARE(exports.size(), QSize(dialog_x_to_pixels(export_dialog.w, base),
                                       dialog_y_to_pixels(export_dialog.h, base)));
    }

    void column_widths_follow_the_base_units() {
        const list_column column{"start", 180};
        struct row {
            dialog_base_units base;
            int width;
        };
        // Widths scale by the horizontal unit over 6: 180 * 7 / 6 = 210, 180 * 5 / 6 = 150 and 180
        // * 8 / 6 = 240. The second row changes only the vertical unit, which must have no effect.
        const row rows[] = {
            {{6, 13}, 180}, {{6, 12}, 180}, {{7, 13}, 210},
            {{5, 13}, 150}, {{8, 16}, 240}, {{0, 0}, 180},  // no metrics: the template's width
        };
        for (const row& r : rows) {
            QCOMPARE(column_width_pixels(column, r.base), r.width);
        }
    }

    void windows_lie_inside_the_screen() {
        main_window window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        expect_inside_screen(window);
        export_window exports(&window);
        exports.show();
        QVERIFY(QTest::qWaitForWindowExposed(&exports));
        expect_inside_screen(exports);
        exports.done(0);
    }

    void no_main_window_text_is_cut() {
        main_window window;
        window.show();
        // Filled before the check, since empty lists have no cells to measure.
        open_records(window);
        cut_texts cut;
        check_list(cut, list(&window, id_file_list));
        check_list(cut, list(&window, id_element_list));
        check_texts(cut, &window);
        QVERIFY2(cut.text().isEmpty(), qPrintable(cut.text()));
        // An empty label fits any room, so this makes sure the range label had a text when it was
        // measured. Controls are found by their id written as a decimal object name.
        QVERIFY(!window.findChild<QLabel*>(QString::number(id_auto_range_label))->text().isEmpty());
    }

    // The export window's cells other than the output paths, whose length
    // depends on the output directory.
    void no_export_window_text_is_cut() {
        main_window window;
        window.show();
        open_records(window);
        line_edit(&window, id_out_dir)->setText(qs(scratch_dir("metrics_out").string()));
        cut_texts cut;
        // Set up before the click below, because that click opens the modal window the callback
        // works on.
        modal_watch<export_window> run([&](export_window* w) {
            QTRY_VERIFY_WITH_TIMEOUT(line_edit(w, id_status)->text().startsWith("complete: "),
                                     finish_ms);
            check_list(cut, list(w, id_task_list), 0);
            check_texts(cut, w);
            // Closes the modal window, so that the click that opened it can return and the test
            // can go on.
            w->done(export_dialog_result);
        });
        QTest::mouseClick(button(&window, id_export_all), Qt::LeftButton);
        // Without this the test would pass with nothing measured if the export window never
        // appeared.
        QVERIFY(run.fired());
        QVERIFY2(cut.text().isEmpty(), qPrintable(cut.text()));
    }

    // The file list widens a column to a long name and gives the template
    // width back on the next load.
    void file_list_columns_fit_their_content() {
        const std::filesystem::path dir = scratch_dir("metrics_long_name");
        const std::string name = std::string(60, 'n') + ".bin";
        // A real record under a 64-character name, so only the name differs from the files that
        // fit the template's width.
        std::filesystem::copy_file(records_ / "h264_000.bin", dir / name);
        main_window window;
        window.show();
        window.load_record_dir(qs(dir.string()));
        report_list* files = list(&window, id_file_list);
        QCOMPARE(files->rowCount(), 1);
        QVERIFY(files->columnWidth(0) > file_list_columns()[0].width);
        cut_texts cut;
        check_list(cut, files);
        QVERIFY2(cut.text().isEmpty(), qPrintable(cut.text()));
        window.load_record_dir(qs(records_.string()));
        // The same list must shrink again, which shows that the width follows the current content
        // and is not just the widest seen so far.
        QCOMPARE(files->columnWidth(0), file_list_columns()[0].width);
    }

    // The caption sits in the frame's top line, which passes above every
    // control inside the box; the line is drawn beside the caption.
    void group_captions_sit_in_the_frame_line() {
        main_window window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<group_frame*> frames = window.findChildren<group_frame*>();
        // A group box added to or removed from the dialog needs this number changed.
        QCOMPARE(frames.size(), 4);
        for (group_frame* frame : frames) {
            const QRect caption = frame->caption_rect();
            const int line = frame->frame_rect().top();
            QVERIFY(caption.top() <= line && line <= caption.bottom());
            // One pixel of slack for the rounding when a caption of even height is centred on the
            // line.
            QVERIFY(std::abs(caption.center().y() - line) <= 1);
            // The line is in the frame's own coordinates, while the controls' geometry below is in
            // the window's.
            const int line_in_window = frame->mapTo(&window, QPoint(0, line)).y();
            const QRect box = frame->geometry();
            for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const QRect r = control->geometry();
                // Controls are siblings of the group box, not its children, so membership goes by
                // whether their centre lies in the box. Other group boxes are passed over.
                if (control == frame || !box.contains(r.center()) ||
                    qobject_cast<group_frame*>(control) != nullptr) {
                    continue;
                }
                // Leaves at least one clear row under the line: with the line at 20, a control may
                // start at 22 but not at 21.
                QVERIFY2(r.top() > line_in_window + 1,
                         qPrintable(frame->title() + " line crosses " + control->objectName()));
            }
            const QImage image = frame->grab().toImage();
            const QColor background = window.palette().color(QPalette::Window);
            // Two points on the line, near the right edge and just after the caption, must be
            // drawn, while a point 2 px above must not. The last one tells a line from a filled
            // area.
            QVERIFY(image.pixelColor(frame->width() - 8, line) != background);
            QVERIFY(image.pixelColor(caption.right() + 8, line) != background);
            QCOMPARE(image.pixelColor(caption.right() + 8, line - 2), background);
        }
    }

    void read_only_edits_show_the_window_colour() {
        main_window window;
        export_window exports(&window);
        const QColor face = window.palette().color(QPalette::Window);
        QCOMPARE(line_edit(&window, id_out_dir)->palette().color(QPalette::Base), face);
        QCOMPARE(line_edit(&exports, id_status)->palette().color(QPalette::Base), face);
        // The counterexample: an editable field must differ, or a palette with one colour for
        // everything would pass the two checks above.
        QVERIFY(line_edit(&window, id_self_file_name)->palette().color(QPalette::Base) != face);
        exports.done(0);
    }

    // Focus on a list with a current cell draws the same as without focus.
    void lists_draw_no_focus_cell() {
        main_window window;
        window.show();
        // Exposure is not enough here, because a widget has keyboard focus only in the active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        open_records(window);
        report_list* files = list(&window, id_file_list);
        files->setFocus();
        QVERIFY(files->hasFocus());
        // Selection and current cell are both cleared, so the reference picture shows neither. The
        // list has focus in both pictures; only the current cell differs.
        files->clearSelection();
        files->setCurrentIndex(QModelIndex());
        const QImage plain = files->viewport()->grab().toImage();
        // NoUpdate moves the current cell without selecting it; a selection would change the
        // picture by its highlight.
        files->selectionModel()->setCurrentIndex(files->model()->index(0, 1),
                                                 QItemSelectionModel::NoUpdate);
        QCOMPARE(files->viewport()->grab().toImage(), plain);
    }

    // Tab leaves a list for the next control of the template, whatever cell
    // is current.
    void each_list_is_one_tab_stop() {
        main_window window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        open_records(window);
        report_list* files = list(&window, id_file_list);
        report_list* elements = list(&window, id_element_list);
        files->setFocus();
        // With a current cell, a table view by default uses Tab to step to the next cell, which is
        // the behaviour ruled out here.
        files->setCurrentIndex(files->model()->index(0, 0));
        QTest::keyClick(files, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), elements);
        QTest::keyClick(elements, Qt::Key_Tab);
        // The expected control is worked out from the template, so the test follows a change in
        // the controls' order.
        QCOMPARE(QApplication::focusWidget(), control_after(window, id_element_list));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), elements);
    }
};

QTEST_MAIN(window_metrics_test)
#include "window_metrics_test.moc"
