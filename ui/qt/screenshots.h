// A scripted run that fills the windows with a record directory's data and
// saves a picture of each, for the documentation.
#pragma once

#include <QString>

class main_window;

// The directory named by REC2MP4_SCREENSHOT_DIR, empty when unset.
QString screenshot_dir();
// Clicks through the main window, saves main-window.png, runs export all
// into a scratch directory, saves export-window.png and quits.
void start_screenshot_run(main_window& window, const QString& out_dir);
