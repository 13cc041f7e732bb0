// rec2mp4.exe driven from outside, as an operator would drive it: started
// on a record directory, its windows found by caption and checked against
// their templates, text typed into the edits, the list rows and buttons
// clicked, the "tip" boxes answered; the MP4s it writes are judged by the
// peer tools. Paths and names hold Chinese and accented Latin characters.
//
// List cells and item rectangles of the other process are read through
// memory allocated in that process; edits, captions and clicks go through
// the messages that cross processes by themselves.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/date_text.h"
#include "common/platform.h"
#include "storage/record_format.h"
#include "tests/support/media.h"
#include "tests/support/peers.h"
#include "tests/support/time_zone.h"
#include "tools/maker/record_maker.h"
#include "ui/dialog_templates.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/text.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t base = 1638928696000;  // 2021-12-08 09:58:16 in CST-8
const std::string records_name = "\xe5\xbd\x95\xe5\x83\x8f \xc3\xa9";      // 录像 é
const std::string out_name = "\xe5\xaf\xbc\xe5\x87\xba \xc3\xbc";          // 导出 ü
const std::string clip_name = "\xe7\x89\x87\xe6\xae\xb5 caf\xc3\xa9.mp4";  // 片段 café.mp4

fs::path binary_dir() {
    const char* dir = std::getenv("REC2MP4_BINARY_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::wstring text_of(HWND window) {
    wchar_t buf[1024] = {};
    SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
    return buf;
}

std::string utf8_of(HWND window) {
    return utf8_text(text_of(window));
}

void type_text(HWND window, const std::string& text) {
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide_text(text).c_str()));
}

// Queued like a real click, so that the modal window it may open runs in
// the application's own loop while this process goes on.
void click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

using window_test = std::function<bool(HWND)>;

// The first visible top-level window of the process that passes the test.
HWND find_top_window(DWORD pid, const window_test& test) {
    struct search {
        DWORD pid;
        const window_test* test;
        HWND found;
    } s{pid, &test, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* found = reinterpret_cast<search*>(param);
            DWORD owner_pid = 0;
            GetWindowThreadProcessId(window, &owner_pid);
            if (owner_pid != found->pid || !IsWindowVisible(window) || !(*found->test)(window))
                return TRUE;
            found->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The first child of the window, at any depth, that passes the test.
HWND find_child(HWND window, const window_test& test) {
    struct search {
        const window_test* test;
        HWND found;
    } s{&test, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            auto* found = reinterpret_cast<search*>(param);
            if (!(*found->test)(child))
                return TRUE;
            found->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// A visible top-level window of the process with this caption.
HWND find_window(DWORD pid, const std::string& caption) {
    const std::wstring wide = wide_text(caption);
    return find_top_window(pid, [&](HWND window) { return text_of(window) == wide; });
}

HWND wait_for_window(DWORD pid, const std::string& caption) {
    HWND found = nullptr;
    wait_for([&] { return (found = find_window(pid, caption)) != nullptr; });
    return found;
}

// Memory in the list's process for one message and its answer.
class remote_buffer {
  public:
    remote_buffer(HWND window, std::size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            at_ = static_cast<char*>(
                VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~remote_buffer() {
        if (at_)
            VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        if (process_)
            CloseHandle(process_);
    }
    remote_buffer(const remote_buffer&) = delete;
    remote_buffer& operator=(const remote_buffer&) = delete;

    char* at() const { return at_; }
    void write(const void* data, std::size_t n, std::size_t offset = 0) {
        WriteProcessMemory(process_, at_ + offset, data, n, nullptr);
    }
    void read(void* data, std::size_t n, std::size_t offset = 0) const {
        ReadProcessMemory(process_, at_ + offset, data, n, nullptr);
    }

  private:
    HANDLE process_ = nullptr;
    char* at_ = nullptr;
    std::size_t size_;
};

int row_count(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::string list_cell(HWND list, int row, int column) {
    constexpr int chars = 512;
    remote_buffer remote(list, sizeof(LVITEMW) + chars * sizeof(wchar_t));
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = chars;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at() + sizeof(LVITEMW));
    remote.write(&item, sizeof item);
    const auto n = static_cast<std::size_t>(SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at())));
    std::wstring text(n, L'\0');
    remote.read(text.data(), n * sizeof(wchar_t), sizeof(LVITEMW));
    return utf8_text(text);
}

std::vector<std::string> list_row(HWND list, int row, int columns) {
    std::vector<std::string> cells;
    for (int c = 0; c < columns; ++c)
        cells.push_back(list_cell(list, row, c));
    return cells;
}

// A left click on the row's text, delivered to the list as the mouse would.
void click_row(HWND list, int row) {
    remote_buffer remote(list, sizeof(RECT));
    RECT rect{LVIR_LABEL, 0, 0, 0};
    remote.write(&rect, sizeof rect);
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(remote.at()));
    remote.read(&rect, sizeof rect);
    const LPARAM at = MAKELPARAM(rect.left + 8, (rect.top + rect.bottom) / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
}

// Sets or clears the check box of a row of the other process's list.
void set_row_checked(HWND list, int row, bool checked) {
    remote_buffer remote(list, sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    remote.write(&item, sizeof item);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(remote.at()));
}

// The size in pixels that the template's dialog units give in this
// process's own copy of the dialog (same font, same screen).
SIZE template_size(const dialog_template& dialog) {
    const std::vector<WORD> bytes = build_dialog_template(dialog);
    const HWND local = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    RECT r{0, 0, dialog.w, dialog.h};
    MapDialogRect(local, &r);
    DestroyWindow(local);
    return {r.right, r.bottom};
}

SIZE client_size(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Saves what the screen shows of the window as a PNG (a bitmap first, turned
// into PNG by ffmpeg on the Linux side).
void save_picture(HWND window, const fs::path& png) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last repaints
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD row_bytes = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + row_bytes * static_cast<DWORD>(h);
    const fs::path bmp = fs::path(png).replace_extension(".bmp");
    int err = 0;
    if (std::FILE* f = platform::open_stream(bmp, "wb", err)) {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, row_bytes, static_cast<std::size_t>(h), f);
        std::fclose(f);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const peers::run_result r2 = peers::run_peer(
        {"ffmpeg", "-v", "error", "-y", "-i", peers::peer_path(bmp), peers::peer_path(png)});
    EXPECT_EQ(r2.exit_code, 0) << r2.err;
    fs::remove(bmp);
}

// Where pictures go (scripts/screenshots sets it); empty: none are taken.
fs::path picture_dir() {
    const char* dir = std::getenv("REC2MP4_SCREENSHOT_DIR");
    return dir ? fs::path(dir) : fs::path();
}

// What a "tip" box showed, answered with the button of answer_id.
struct shown_box {
    bool shown = false;
    std::string text;
    bool has_owner = true;
    std::vector<int> buttons;
};

// before_answer, when given, runs while the box is open.
shown_box answer_box(DWORD pid, int answer_id,
                     const std::function<void()>& before_answer = nullptr) {
    shown_box box;
    const HWND window = wait_for_window(pid, "tip");
    if (!window)
        return box;
    box.shown = true;
    box.has_owner = GetWindow(window, GW_OWNER) != nullptr;
    box.text = utf8_of(GetDlgItem(window, 0xFFFF));
    for (const int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
        if (GetDlgItem(window, id))
            box.buttons.push_back(id);
    }
    if (before_answer)
        before_answer();
    click(GetDlgItem(window, answer_id));
    wait_for([&] { return !IsWindow(window); });
    return box;
}

// A test that acts while the export runs has the window take one GOP a
// tick, as it once did, so that the export still runs when it acts; the
// application reads this from its environment.
class one_gop_per_tick {
  public:
    one_gop_per_tick() { SetEnvironmentVariableW(L"REC2MP4_GOPS_PER_TICK", L"1"); }
    ~one_gop_per_tick() { SetEnvironmentVariableW(L"REC2MP4_GOPS_PER_TICK", nullptr); }
    one_gop_per_tick(const one_gop_per_tick&) = delete;
    one_gop_per_tick& operator=(const one_gop_per_tick&) = delete;
};

// One run of rec2mp4.exe on a record directory.
class running_application {
  public:
    explicit running_application(const fs::path& records) {
        std::wstring line = L"\"" + (binary_dir() / "ui" / "win32" / "rec2mp4.exe").native() +
                            L"\" \"" + records.native() + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                           &info_)) {
            main = wait_for_window(info_.dwProcessId, "Dialog1.3");
        }
    }
    ~running_application() {
        if (info_.hProcess) {
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info_.hProcess, 1);
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
        }
    }
    running_application(const running_application&) = delete;
    running_application& operator=(const running_application&) = delete;

    DWORD pid() const { return info_.dwProcessId; }
    HANDLE process() const { return info_.hProcess; }
    HWND item(int id) const { return GetDlgItem(main, id); }
    // Closes the main window; the exit code, or -1 when it did not end.
    int close() {
        PostMessageW(main, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(info_.hProcess, 20000) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }
    // Runs the export window that the click opened to its end and closes it
    // with "ok"; its rows, or none when it did not complete.
    std::vector<std::vector<std::string>> run_export(HWND command) {
        click(command);
        return finish_export();
    }
    // The same for an export window that opens after a question.
    std::vector<std::vector<std::string>> finish_export() {
        std::vector<std::vector<std::string>> rows;
        const HWND window = wait_for_window(pid(), "Export Mp4");
        if (!window)
            return rows;
        const HWND close_button = GetDlgItem(window, id_close);
        if (!wait_for([&] { return utf8_of(close_button) == "ok"; }))
            return rows;
        status = utf8_of(GetDlgItem(window, id_status));
        EXPECT_EQ(status.rfind("complete: ", 0), 0u) << status;
        const HWND list = GetDlgItem(window, id_task_list);
        for (int row = 0; row < row_count(list); ++row)
            rows.push_back(list_row(list, row, 3));
        if (!picture_dir().empty() && rows.size() > 1)
            save_picture(window, picture_dir() / "windows-export-window.png");
        click(close_button);
        EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }));
        return rows;
    }

    HWND main = nullptr;
    std::string status;  // the status line of the last export window run to its end

  private:
    PROCESS_INFORMATION info_{};
};

// The self export row: clip_name from start_time to end_time on 2021-12-08.
void type_self_range(const running_application& app, const std::string& start_time,
                     const std::string& end_time) {
    type_text(app.item(id_self_file_name), clip_name);
    for (const auto& [id, text] :
         std::vector<std::pair<int, std::string>>{{id_self_start_date, "2021-12-08"},
                                                  {id_self_start_time, start_time},
                                                  {id_self_end_date, "2021-12-08"},
                                                  {id_self_end_time, end_time}}) {
        type_text(app.item(id), text);
    }
}

void expect_plays(const fs::path& mp4, std::size_t video_frames) {
    SCOPED_TRACE(platform::path_text(mp4));
    const peers::probe_result p = peers::ffprobe_file(mp4);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.find("video"), nullptr);
    EXPECT_EQ(p.find("video")->packets.size(), video_frames);
    EXPECT_NE(p.find("audio"), nullptr);
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(mp4));
    EXPECT_TRUE(peers::gst_qtdemux_ok(mp4));
    EXPECT_TRUE(peers::mediainfo_ok(mp4));
}

// An MP4 that a stop cut short: it plays, with some but not all of the
// pictures of its job.
void expect_cut_short(const fs::path& mp4, std::size_t all_frames) {
    SCOPED_TRACE(platform::path_text(mp4));
    const peers::probe_result p = peers::ffprobe_file(mp4);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.find("video"), nullptr);
    EXPECT_GT(p.find("video")->packets.size(), 0u);
    EXPECT_LT(p.find("video")->packets.size(), all_frames) << "the job was not interrupted";
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(mp4));
}

class win32_application : public testing::Test {
  protected:
    void SetUp() override {
        use_time_zone("CST-8");  // inherited by the application
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / "rec2mp4" / info->name();
        fs::remove_all(dir);
        records = dir / platform::text_path(records_name);
        out = dir / platform::text_path(out_name);
        fs::create_directories(out);
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);  // kept for a look when it failed
    }
    // H.264 with AAC from base: repeat x 4 s, gops_per_file one-second GOPs
    // per file, 5 s between files.
    void make(int repeat, int gops_per_file) {
        maker_options o;
        o.out_dir = records;
        o.video = media("h264_high.h264");
        o.audio = media("aac.adts");
        o.start_pts = base;
        o.repeat = repeat;
        o.gops_per_file = gops_per_file;
        o.gap_ms = 5000;
        std::string error;
        ASSERT_TRUE(make_records(o, made, error)) << error;
    }
    // Export all into out, through the button; the export window.
    HWND start_export_all(const running_application& app) {
        type_text(app.item(id_out_dir), platform::path_text(out));
        click(app.item(id_export_all));
        return wait_for_window(app.pid(), "Export Mp4");
    }
    // The same, once the first step (the output opened, its first GOP
    // written) has run; null when it did not.
    HWND export_all_running(const running_application& app) {
        const HWND window = start_export_all(app);
        const HWND status = window ? GetDlgItem(window, id_status) : nullptr;
        return status && wait_for([&] { return utf8_of(status).rfind("export: ", 0) == 0; })
                   ? window
                   : nullptr;
    }
    fs::path dir, records, out;
    std::vector<made_file> made;
};

}  // namespace

// The whole operator path: the window at its template's size with one row
// per file, a click on a file and on its first range, then the auto export,
// a self export and export all, each run to "complete" and closed with ok.
TEST_F(win32_application, exports_through_the_real_controls) {
    REC2MP4_NEED_PEERS();
    make(3, 4);  // three files of 4 s
    ASSERT_EQ(made.size(), 3u);
    running_application app(records);
    ASSERT_NE(app.main, nullptr) << "no window \"Dialog1.3\"";
    const SIZE expected = template_size(main_dialog_template());
    EXPECT_EQ(client_size(app.main).cx, expected.cx);
    EXPECT_EQ(client_size(app.main).cy, expected.cy);

    // The file list: one checked row per file, in the scan's order.
    const HWND files = app.item(id_file_list);
    ASSERT_EQ(row_count(files), 3);
    std::vector<std::string> names;
    for (int row = 0; row < 3; ++row)
        names.push_back(list_cell(files, row, 0));
    std::vector<std::string> made_names;
    for (const made_file& f : made)
        made_names.push_back(platform::path_text(f.path.filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, made_names);

    // A click on the first file's row lists its one time element; a click on
    // that copies its range into the auto export row.
    click_row(files, 0);
    const HWND elements = app.item(id_element_list);
    ASSERT_TRUE(wait_for([&] { return row_count(elements) == 1; }));
    click_row(elements, 0);
    ASSERT_TRUE(wait_for([&] { return utf8_of(app.item(id_auto_range_label)) == "3sec"; }))
        << utf8_of(app.item(id_auto_range_label));
    EXPECT_EQ(utf8_of(app.item(id_auto_start_date)), "2021-12-08");

    type_text(app.item(id_out_dir), platform::path_text(out));
    type_text(app.item(id_auto_file_name), "auto.mp4");
    type_self_range(app, "09:58:17", "09:58:20");
    if (!picture_dir().empty())
        save_picture(app.main, picture_dir() / "windows-main-window.png");

    const std::string out_text = platform::path_text(out) + "\\";
    const auto auto_rows = app.run_export(app.item(id_auto_export));
    EXPECT_EQ(auto_rows,
              (std::vector<std::vector<std::string>>{{out_text + "auto.mp4", "100%", ""}}));
    EXPECT_EQ(app.status, "complete: 1 of 1 job done");
    const auto self_rows = app.run_export(app.item(id_self_export));
    EXPECT_EQ(self_rows,
              (std::vector<std::vector<std::string>>{{out_text + clip_name, "100%", ""}}));
    const auto all_rows = app.run_export(app.item(id_export_all));
    EXPECT_EQ(app.status, "complete: 3 of 3 jobs done");
    ASSERT_EQ(all_rows.size(), 3u);
    for (const auto& row : all_rows) {
        EXPECT_EQ(row[1], "100%") << row[0];
        EXPECT_EQ(row[2], "") << row[0];
    }
    EXPECT_EQ(app.close(), 0);

    // The clicked element, cut to whole seconds: the pictures from 16 to 19,
    // both included; the self export's 17 to 20 ends with the file.
    expect_plays(out / "auto.mp4", 76);
    expect_plays(out / platform::text_path(clip_name), 75);
    for (const char* name :
         {"20211208_095816_000.mp4", "20211208_095825_000.mp4", "20211208_095834_000.mp4"}) {
        expect_plays(out / name, 100);
    }
}

// A row says what ended its job, as the command line's line does: here a
// time marker past the file's span, after its first two GOPs.
TEST_F(win32_application, rows_say_what_ended_the_job) {
    REC2MP4_NEED_PEERS();
    maker_options o;
    o.out_dir = records;
    o.video = media("h264_high.h264");
    o.audio = media("aac.adts");
    o.start_pts = base;
    o.markers = {{2, base + 3600000, false}};
    std::string error;
    ASSERT_TRUE(make_records(o, made, error)) << error;
    running_application app(records);
    ASSERT_NE(app.main, nullptr) << "no window \"Dialog1.3\"";
    type_text(app.item(id_out_dir), platform::path_text(out));
    const auto rows = app.run_export(app.item(id_export_all));
    const std::string out_text = platform::path_text(out) + "\\";
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {out_text + "20211208_095816_000.mp4", "100%",
                         "ended at the time marker of 2021-12-08 10:58:16"}}));
    EXPECT_EQ(app.close(), 0);
    expect_plays(out / "20211208_095816_000.mp4", 50);
}

// Nothing is replaced unasked: a self export to a name that a file has
// asks in a "tip" box with Yes and No (No: back to the main window, the
// file as it was; Yes: replaced), and export all gives a taken name the
// next free number and says so in the row. The box has no owner, yet the
// main window takes no input while it is open, so that no other command
// runs under the question.
TEST_F(win32_application, a_taken_name_is_asked_for_or_numbered) {
    REC2MP4_NEED_PEERS();
    make(1, 0);
    const fs::path taken = out / platform::text_path(clip_name);
    const fs::path first = out / "20211208_095816_000.mp4";
    for (const fs::path& p : {taken, first}) {
        int err = 0;
        std::FILE* f = platform::open_stream(p, "wb", err);
        ASSERT_NE(f, nullptr);
        std::fputs("an older file", f);
        std::fclose(f);
    }
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    type_text(app.item(id_out_dir), platform::path_text(out));
    type_self_range(app, "09:58:16", "09:58:19");
    const std::string out_text = platform::path_text(out) + "\\";
    const std::string question = "out file exists: " + out_text + clip_name + ", sure to replace?";
    click(app.item(id_self_export));
    bool main_enabled = true;
    shown_box box =
        answer_box(app.pid(), IDNO, [&] { main_enabled = IsWindowEnabled(app.main) != 0; });
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, question);
    EXPECT_FALSE(box.has_owner);
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_FALSE(main_enabled) << "the main window took input under the question";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(find_window(app.pid(), "Export Mp4"), nullptr);
    EXPECT_TRUE(IsWindowEnabled(app.main));
    EXPECT_EQ(fs::file_size(taken), 13u) << "No leaves the file as it was";

    click(app.item(id_self_export));
    box = answer_box(app.pid(), IDYES);
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, question);
    EXPECT_EQ(app.finish_export(),
              (std::vector<std::vector<std::string>>{{out_text + clip_name, "100%", ""}}));

    const auto rows = app.run_export(app.item(id_export_all));
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {out_text + "20211208_095816_000_2.mp4", "100%",
                         "20211208_095816_000.mp4 already exists, not replaced"}}));
    EXPECT_EQ(app.close(), 0);
    expect_plays(taken, 76);
    EXPECT_EQ(fs::file_size(first), 13u);
    expect_plays(out / "20211208_095816_000_2.mp4", 100);
}

// After the load of the folder it was started on, one "tip" box says what
// the file list cannot show: the files left out with their reasons (ten,
// then how many more), or that the folder is none.
TEST_F(win32_application, a_load_says_what_the_list_cannot_show) {
    make(1, 0);
    std::string left_out;
    for (int i = 10; i < 22; ++i) {
        const std::string name = "bad" + std::to_string(i) + ".bin";
        int err = 0;
        std::FILE* f = platform::open_stream(records / name, "wb", err);
        ASSERT_NE(f, nullptr);
        std::fputs("junk", f);
        std::fclose(f);
        if (i < 20)
            left_out += "left out " + name + ": header cut short (4 of 512 bytes)\n";
    }
    left_out += "... and 2 more";
    const fs::path nowhere = dir / "nowhere";
    const std::pair<fs::path, std::string> rows[] = {
        {records, left_out},
        {nowhere, "Error: not an existing directory: " + platform::path_text(nowhere)},
    };
    for (const auto& [folder, tip] : rows) {
        SCOPED_TRACE(tip);
        running_application app(folder);
        ASSERT_NE(app.main, nullptr);
        const shown_box box = answer_box(app.pid(), IDOK);
        ASSERT_TRUE(box.shown);
        EXPECT_EQ(box.text, tip);
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
        EXPECT_EQ(row_count(app.item(id_file_list)), folder == records ? 1 : 0);
        EXPECT_EQ(app.close(), 0);
    }
}

// Validation through the real buttons: each message in an owner-less "tip"
// box with one OK button, and no export window after it; a date text with
// a field out of range or something after the time is named in it.
TEST_F(win32_application, validation_messages_in_tip_boxes) {
    make(1, 0);
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    struct row {
        std::string out_dir;
        std::string start_date;
        std::string start_time;
        int command;
        std::string message;
    };
    const std::string o = platform::path_text(out);
    const row rows[] = {
        {"", "2021-12-08", "09:58:17", id_export_all, "Error: out dir empty"},
        {"", "2021-12-08", "09:58:17", id_self_export, "Error: out dir empty"},
        {o, "20211208", "09:58:17", id_self_export, "Error: start date or time invalid"},
        {o, "", "09:58:17", id_self_export, "Error: start date invalid"},
        {o, "2021-21-08", "09:58:17", id_self_export,
         "Error: start date or time invalid: month 21"},
        {o, "2021-12-08", "09:58:1O", id_self_export,
         "Error: start date or time invalid: 'O' after the time"},
    };
    type_text(app.item(id_self_file_name), clip_name);
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        type_text(app.item(id_out_dir), r.out_dir);
        type_text(app.item(id_self_start_date), r.start_date);
        type_text(app.item(id_self_start_time), r.start_time);
        click(app.item(r.command));
        const shown_box box = answer_box(app.pid(), IDOK);
        ASSERT_TRUE(box.shown);
        EXPECT_EQ(box.text, r.message);
        EXPECT_FALSE(box.has_owner);
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
        EXPECT_EQ(find_window(app.pid(), "Export Mp4"), nullptr);
    }
    // Export all with every box cleared: nothing to export, said so.
    type_text(app.item(id_out_dir), platform::path_text(out));
    set_row_checked(app.item(id_file_list), 0, false);
    click(app.item(id_export_all));
    const shown_box box = answer_box(app.pid(), IDOK);
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, "Error: no file checked");
    EXPECT_EQ(find_window(app.pid(), "Export Mp4"), nullptr);
    EXPECT_EQ(app.close(), 0);
    EXPECT_TRUE(fs::is_empty(out));
}

// The export window's buttons while a long export runs: Pause holds it
// (the caption reads Start), Cancel asks "task running, sure to Cannel?",
// No lets it run on with the caption Pause; at the end "ok" closes at once.
TEST_F(win32_application, pause_and_the_cancel_question) {
    REC2MP4_NEED_PEERS();
    const one_gop_per_tick slow;
    make(30, 0);  // one file of 120 s: 120 ticks of 10 ms at least
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    const HWND window = start_export_all(app);
    ASSERT_NE(window, nullptr);
    const HWND pause = GetDlgItem(window, id_pause);
    const HWND list = GetDlgItem(window, id_task_list);
    click(pause);
    ASSERT_TRUE(wait_for([&] { return utf8_of(pause) == "Start"; }));
    // The progress refresh (every 200 ms) goes on while the step is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string held = list_cell(list, 0, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(list_cell(list, 0, 1), held) << "paused, yet the export went on";
    EXPECT_NE(held, "100%");

    // While the question is open the export window takes no input (no
    // Pause, Cancel or close box under it), and the export stays held.
    click(GetDlgItem(window, id_close));
    bool window_enabled = true;
    const shown_box question = answer_box(app.pid(), IDNO, [&] {
        window_enabled = IsWindowEnabled(window) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(list_cell(list, 0, 1), held) << "the export went on under the question";
    });
    ASSERT_TRUE(question.shown);
    EXPECT_EQ(question.text, "task running, sure to Cannel?");
    EXPECT_FALSE(question.has_owner);
    EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_FALSE(window_enabled) << "the export window took input under the question";
    EXPECT_TRUE(wait_for([&] { return utf8_of(pause) == "Pause"; }));
    EXPECT_TRUE(IsWindowEnabled(window));

    const HWND close_button = GetDlgItem(window, id_close);
    ASSERT_TRUE(wait_for([&] { return utf8_of(close_button) == "ok"; }, 60000));
    EXPECT_EQ(list_row(list, 0, 3),
              (std::vector<std::string>{platform::path_text(out) + "\\20211208_095816_000.mp4",
                                        "100%", ""}));
    click(close_button);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }));
    EXPECT_EQ(find_window(app.pid(), "tip"), nullptr) << "ok asks nothing";
    EXPECT_EQ(app.close(), 0);
    expect_plays(out / "20211208_095816_000.mp4", 3000);
}

// Cancel answered Yes stops the run: the job it interrupted has a playable
// MP4 at once, and the window stays to say how the run ended ("cancelled
// at <time>", the status line, Pause disabled) until "ok" closes it without
// a question.
TEST_F(win32_application, cancel_yes_leaves_a_playable_output) {
    REC2MP4_NEED_PEERS();
    const one_gop_per_tick slow;
    make(30, 0);  // one file of 120 s: 120 ticks of 10 ms at least
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    const HWND window = export_all_running(app);
    ASSERT_NE(window, nullptr);
    click(GetDlgItem(window, id_close));
    const shown_box question = answer_box(app.pid(), IDYES);
    ASSERT_TRUE(question.shown);
    EXPECT_EQ(question.text, "task running, sure to Cannel?");
    const HWND close_button = GetDlgItem(window, id_close);
    ASSERT_TRUE(wait_for([&] { return utf8_of(close_button) == "ok"; }));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, id_pause)));
    EXPECT_EQ(list_cell(GetDlgItem(window, id_task_list), 0, 2).rfind("cancelled at ", 0), 0u);
    EXPECT_EQ(utf8_of(GetDlgItem(window, id_status)), "stopped: 0 of 1 job done, 1 cancelled");

    expect_cut_short(out / "20211208_095816_000.mp4", 3000);
    click(close_button);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }));
    EXPECT_EQ(find_window(app.pid(), "tip"), nullptr) << "ok asks nothing";
    EXPECT_EQ(app.close(), 0);
}

// A row says what the job did with the recording: a range over the gap
// between two files closes it and says so; a range over a change of video
// encoder goes on into a second part, NAME_001.mp4 and NAME_002.mp4.
TEST_F(win32_application, rows_say_gaps_closed_and_parts_made) {
    REC2MP4_NEED_PEERS();
    make(2, 4);  // two files of 4 s, 5 s apart
    ASSERT_EQ(made.size(), 2u);
    maker_options o;
    o.out_dir = records;
    o.name = "h265";
    o.video = media("h265.h265");
    o.codec = es_codec::h265;
    o.audio = media("aac.adts");
    o.start_pts = base + 18000;
    std::vector<made_file> h265;
    std::string error;
    ASSERT_TRUE(make_records(o, h265, error)) << error;
    uint64_t last_picture = 0;
    for (const rec_gop& g : made[0].spec.gops) {
        for (const rec_frame& f : g.frames) {
            if (f.type != frame_type_aac)
                last_picture = std::max(last_picture, f.pts);
        }
    }
    char gap[64];
    std::snprintf(gap, sizeof gap, "1 gap of %.1f s closed at ",
                  static_cast<double>(made[1].start_pts - last_picture) / 1000.0);
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    type_text(app.item(id_out_dir), platform::path_text(out));
    const std::string out_text = platform::path_text(out) + "\\";

    type_self_range(app, "09:58:16", "09:58:28");
    EXPECT_EQ(app.run_export(app.item(id_self_export)),
              (std::vector<std::vector<std::string>>{
                  {out_text + clip_name, "100%", gap + format_pts_text(last_picture).substr(11)}}));
    type_self_range(app, "09:58:25", "09:58:37");
    type_text(app.item(id_self_file_name), "parts.mp4");
    EXPECT_EQ(app.run_export(app.item(id_self_export)),
              (std::vector<std::vector<std::string>>{
                  {out_text + "parts.mp4", "100%", "2 parts: video encoder change at 09:58:34"}}));
    EXPECT_EQ(app.close(), 0);
    EXPECT_FALSE(fs::exists(out / "parts.mp4"));
    const std::pair<const char*, const char*> parts[] = {{"parts_001.mp4", "h264"},
                                                         {"parts_002.mp4", "hevc"}};
    for (const auto& [part, codec] : parts) {
        SCOPED_TRACE(part);
        const peers::probe_result p = peers::ffprobe_file(out / part);
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_NE(p.find("video"), nullptr);
        EXPECT_EQ(p.find("video")->codec_name, codec);
        EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out / part));
    }
}

// The close box asks the cancel question too; Yes closes the window at
// once, the running job's MP4 finalised and playable, the job after it
// never begun.
TEST_F(win32_application, close_box_yes_closes_at_once) {
    REC2MP4_NEED_PEERS();
    const one_gop_per_tick slow;
    make(30, 60);  // two files of 60 s
    ASSERT_EQ(made.size(), 2u);
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    const HWND window = export_all_running(app);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    const shown_box question = answer_box(app.pid(), IDYES);
    ASSERT_TRUE(question.shown);
    EXPECT_EQ(question.text, "task running, sure to Cannel?");
    EXPECT_TRUE(wait_for([&] { return !IsWindow(window); }, 5000)) << "Yes left the window open";
    EXPECT_EQ(find_window(app.pid(), "tip"), nullptr);

    expect_cut_short(out / "20211208_095816_000.mp4", 1500);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1)
        << "the second job left a file";
    EXPECT_EQ(app.close(), 0);
}

namespace {

// A visible top-level window of the process that holds a child with this
// text (the folder browser shows its title inside, not as its caption).
HWND find_window_holding(DWORD pid, const std::string& text) {
    const std::wstring wide = wide_text(text);
    return find_top_window(pid, [&](HWND window) {
        return find_child(window, [&](HWND child) { return text_of(child) == wide; }) != nullptr;
    });
}

HWND first_child_of_class(HWND window, const wchar_t* class_name) {
    return find_child(window, [&](HWND child) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        return _wcsicmp(name, class_name) == 0;
    });
}

}  // namespace

// The two folder buttons open the shell's folder browser with their
// titles; OK puts the chosen folder into the out dir edit, Cancel changes
// nothing. (Wine's browser takes the folder selected in its tree; the path
// typed into its edit box does not count there.)
TEST_F(win32_application, folder_browsers_carry_their_titles) {
    make(1, 0);
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    const auto open_browser = [&](int button, const char* title) {
        click(app.item(button));
        HWND browser = nullptr;
        wait_for([&] { return (browser = find_window_holding(app.pid(), title)) != nullptr; });
        return browser;
    };
    const auto answer = [&](HWND browser, int id) {
        click(GetDlgItem(browser, id));
        return wait_for([&] { return !IsWindow(browser); });
    };

    HWND browser = open_browser(id_choose_out_dir, "select mp4 out directory");
    ASSERT_NE(browser, nullptr);
    EXPECT_NE(first_child_of_class(browser, L"Edit"), nullptr) << "no edit box";
    ASSERT_TRUE(answer(browser, IDOK));
    std::string chosen;
    ASSERT_TRUE(wait_for([&] { return !(chosen = utf8_of(app.item(id_out_dir))).empty(); }));
    EXPECT_TRUE(fs::is_directory(platform::text_path(chosen))) << chosen;

    browser = open_browser(id_choose_out_dir, "select mp4 out directory");
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(answer(browser, IDCANCEL));
    EXPECT_EQ(utf8_of(app.item(id_out_dir)), chosen);

    browser = open_browser(id_open_record_dir, "select record directory");
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(answer(browser, IDCANCEL));
    EXPECT_EQ(row_count(app.item(id_file_list)), 1) << "a cancelled browser loads nothing";
    EXPECT_EQ(app.close(), 0);
}

// Escape: the export window takes no notice of it; the main window closes.
TEST_F(win32_application, escape_closes_only_the_main_window) {
    const one_gop_per_tick slow;
    make(30, 0);
    running_application app(records);
    ASSERT_NE(app.main, nullptr);
    const HWND window = start_export_all(app);
    ASSERT_NE(window, nullptr);
    const auto press_escape = [](HWND control) {
        PostMessageW(control, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(control, WM_KEYUP, VK_ESCAPE, 0);
    };
    press_escape(GetDlgItem(window, id_pause));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(find_window(app.pid(), "tip"), nullptr);
    click(GetDlgItem(window, id_close));
    ASSERT_TRUE(answer_box(app.pid(), IDYES).shown);
    ASSERT_TRUE(wait_for([&] { return utf8_of(GetDlgItem(window, id_close)) == "ok"; }));
    click(GetDlgItem(window, id_close));
    ASSERT_TRUE(wait_for([&] { return !IsWindow(window); }));

    press_escape(app.item(id_self_file_name));
    DWORD code = 1;
    ASSERT_TRUE(
        wait_for([&] { return GetExitCodeProcess(app.process(), &code) && code != STILL_ACTIVE; }));
    EXPECT_EQ(code, 0u);
}
