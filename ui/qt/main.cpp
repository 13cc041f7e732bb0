// The application entry: the main window and the message loop. An optional
// argument names a record directory to open at start.
#include <QApplication>
#include <QDir>

#include "ui/main_window_logic.h"
#include "ui/qt/main_window.h"
#include "ui/qt/screenshots.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int code = 0;
    {
        main_window window;
        window.show();
        const QStringList args = QApplication::arguments();
        if (args.size() > 1) {
            window.load_record_dir(args.at(1));
        }
        if (!screenshot_dir().isEmpty()) {
            start_screenshot_run(window, QDir::temp().filePath("rec2mp4-screenshots"));
        }
        code = QApplication::exec();
    }
    release_application_state();
    return code;
}
