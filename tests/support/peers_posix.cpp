// Child processes on POSIX systems: the peer tools run directly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/peers.h"

// Starts a child with posix_spawnp, gathers its stdout and stderr through two pipes and turns its
// end into a run_result. run sets up the pipes and the child, collect polls the read ends under
// one deadline, and drain takes one chunk from a pipe that is ready. run then reaps the child,
// killing it first when collect gave up. The peer functions pass straight on to run and on_path.
extern char** environ;

namespace peers {
namespace {

// Moves whatever the pipe holds into text; false at end of file or error.
bool drain(int fd, std::string& text) {
    char buf[65536];
    // One read per call: poll has just reported this pipe, so this read returns at once, while a
    // second one could block past the deadline.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

// Reads both pipes until they close or the deadline passes.
bool collect(int out_fd, int err_fd, int timeout_s, run_result& r) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(timeout_s);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // The time left is worked out anew each round, so a child that keeps printing cannot
        // stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_open)
            fds[n++] = {err_fd, POLLIN, 0};
        const int ready = ::poll(fds, n, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            // Any event leads to a read, not just POLLIN: a hangup can arrive as POLLHUP alone,
            // and the read of 0 bytes is what marks the pipe closed.
            if (fds[i].revents == 0)
                continue;
            const bool is_out = fds[i].fd == out_fd;
            if (!drain(fds[i].fd, is_out ? r.out : r.err))
                (is_out ? out_open : err_open) = false;
        }
    }
    return true;
}

}  // namespace

run_result run(const std::vector<std::string>& argv, int timeout_s) {
    run_result r;
    if (argv.empty())
        return r;
    int out_pipe[2], err_pipe[2];
    // The child keeps just the copies that dup2 makes on 1 and 2, as those do not carry the
    // close-on-exec flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends have to go as well, or collect would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        r.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    if (!collect(out_pipe[0], err_pipe[0], timeout_s, r)) {
        ::kill(pid, SIGKILL);
        r.timed_out = true;
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = (!r.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: with /usr/bin::/bin the second try is
        // ./program.
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(full.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

run_result run_peer(const std::vector<std::string>& argv, int timeout_s) {
    return run(argv, timeout_s);
}

bool peer_on_path(const std::string& program) {
    return on_path(program);
}

std::string peer_path(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace peers
