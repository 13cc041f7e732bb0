// Child processes on Windows: programs of the cross build run with
// CreateProcessW and pipes. The peer tools are Linux programs: under Wine
// they run on the Linux side through the peer bridge that
// tests/support/wine_run.sh starts (a Windows process cannot wait for a
// Linux child or read its output).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/platform.h"
#include "tests/support/peers.h"

namespace peers {
namespace {

// Starts Windows programs directly and Linux tools through files in a bridge directory. run quotes
// the arguments into one command line, hands the child the write ends of two pipes and lets two
// threads drain them while it waits for the process. run_peer writes a request file, polls for the
// .code file of the reply and fills the same run_result from the .out and .err beside it.
// peer_path supplies file names for the arguments of such a request.
std::wstring wide(const std::string& text) {
    return platform::text_path(text).native();
}

// One argument as the C runtime's command-line splitter reads it back:
// quotes around it when needed, backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty())
        line += L' ';
    // An empty argument needs the quotes too, or it would vanish from the child's argv.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Each backslash before a quote is doubled and one more escapes the quote itself, so a
            // single backslash there becomes 1 * 2 + 1 = 3.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

void drain(HANDLE pipe, std::string& text) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0)
        text.append(buf, n);
}

// Wine's own exports for its path mapping; null outside Wine.
using unix_name_fn = char*(__cdecl*)(const wchar_t*);
using dos_name_fn = wchar_t*(__cdecl*)(const char*);

template <typename Fn>
Fn wine_function(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                  : nullptr;
}

// The bridge directory as a Windows path; empty without a bridge.
std::wstring bridge_dir() {
    const char* dir = std::getenv("REC2MP4_PEER_BRIDGE");
    // The variable holds a Unix path, which Wine's function turns into one this process can open.
    const auto to_dos = wine_function<dos_name_fn>("wine_get_dos_file_name");
    if (!dir || !to_dos)
        return L"";
    wchar_t* name = to_dos(dir);
    if (!name)
        return L"";
    std::wstring result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string read_all(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

run_result run(const std::vector<std::string>& argv, int timeout_s) {
    run_result r;
    if (argv.empty())
        return r;
    std::wstring line;
    for (const std::string& a : argv)
        append_quoted(line, wide(a));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0))
        return r;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return r;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Read before the CloseHandle calls, which could overwrite it.
    const DWORD start_error = GetLastError();
    // While the parent held a write end, the drain threads would never see the pipe close.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE)
        CloseHandle(null_in);
    if (!started) {
        r.err = "cannot start " + argv[0] + ": error " + std::to_string(start_error);
        CloseHandle(out_read);
        CloseHandle(err_read);
        return r;
    }
    // Both pipes are read while the child runs: if one filled up unread, the child would block on
    // writing and never exit.
    std::thread out_thread(drain, out_read, std::ref(r.out));
    std::thread err_thread(drain, err_read, std::ref(r.err));
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_s) * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        r.timed_out = true;
    }
    out_thread.join();
    err_thread.join();
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exit_code = r.timed_out ? -1 : static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return r;
}

bool on_path(const std::string& program) {
    wchar_t found[MAX_PATH];
    // A path too long for the buffer still counts as found, as the result is then the needed
    // length and not 0.
    return SearchPathW(nullptr, wide(program).c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

run_result run_peer(const std::vector<std::string>& argv, int timeout_s) {
    run_result r;
    const std::wstring dir = bridge_dir();
    if (dir.empty()) {
        r.err = "no peer bridge: run under Wine through tests/support/wine_run.sh";
        return r;
    }
    static int serial = 0;
    // Process id and counter keep apart the files of successive calls and of test processes
    // running side by side.
    const std::wstring id =
        dir + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++serial);
    {
        std::ofstream request(std::filesystem::path(id + L".args.part"), std::ios::binary);
        // Each field ends in a NUL, so spaces and newlines in arguments survive: a limit of 30
        // with ffprobe and x gives 30, NUL, ffprobe, NUL, x, NUL.
        request << timeout_s << '\0';
        for (const std::string& a : argv)
            request << a << '\0';
    }
    // The rename comes after the stream is closed, so .args appears under its final name with its
    // content already written.
    if (!MoveFileExW((id + L".args.part").c_str(), (id + L".args").c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        r.err = "cannot hand the command to the peer bridge";
        return r;
    }
    // The bridge's own time limit ends the command; this one covers a
    // bridge that went away.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_s + 30) * 1000;
    while (!exists(id + L".code")) {
        if (GetTickCount64() > deadline) {
            r.timed_out = true;
            r.err = "the peer bridge did not answer";
            return r;
        }
        Sleep(5);
    }
    // Reading starts as soon as .code exists, so the bridge has to complete .out and .err before
    // it.
    r.out = read_all(id + L".out");
    r.err = read_all(id + L".err");
    const int code = std::atoi(read_all(id + L".code").c_str());
    // Code 124 is taken as the bridge's time limit and reported as run reports a timeout:
    // timed_out set, exit_code -1.
    r.timed_out = code == 124;
    r.exit_code = r.timed_out ? -1 : code;
    for (const wchar_t* part : {L".out", L".err", L".code"})
        DeleteFileW((id + part).c_str());
    return r;
}

bool peer_on_path(const std::string& program) {
    // The name goes in as $0 and not as part of the script, so the shell does not parse it.
    // Without a bridge exit_code stays -1 and the answer is false.
    return run_peer({"sh", "-c", "command -v \"$0\" >/dev/null", program}, 30).exit_code == 0;
}

std::string peer_path(const std::filesystem::path& path) {
    const auto to_unix = wine_function<unix_name_fn>("wine_get_unix_file_name");
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    // Without Wine's function the path goes back as it was given, not made absolute.
    if (!to_unix || ec)
        return platform::path_text(path);
    char* name = to_unix(full.c_str());
    if (!name)
        return platform::path_text(path);
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

}  // namespace peers
