// Starting processes: a command to run, the child it starts, what it wrote.
//
//   namespace v2 = kintral::process::v2;
//   v2::command c("sh");                      // a path, or a bare name searched in PATH
//   c.arg("-c").arg("echo $K; exit 3").env("K", "v").current_dir("/tmp");
//   v2::output o = c.output();                // o.status == 3, o.out == "v\n"
//   v2::child ch = c.stdout_to(v2::stdio::null()).spawn();
//   int status = ch.wait();
//
// Text is UTF-8 on every platform (Windows converts it to UTF-16; its wide
// overloads take UTF-16 as it is). Without env, env_remove or env_clear the
// child inherits the calling process's environment as it is at spawn.
//
// Linux: the child is started without copying the parent's memory
// (clone with CLONE_VM | CLONE_VFORK), its pidfd made by the same call; it
// keeps descriptors 0, 1 and 2 only, and starts with an empty signal mask
// and every signal at its default action. A failure of chdir or exec
// (ENOENT, EACCES, ENOEXEC, ...) is spawn's own error. A bare program name
// is searched in the PATH of the calling process (or /bin:/usr/bin when it
// has none); a script without a "#!" line is not handed to a shell.
//
// Windows: CreateProcessW, the command line written by
// command_line::join_escaped, the child's three standard handles the only
// ones it inherits, the environment as a UTF-16 block. A ".bat" or ".cmd"
// program runs under cmd.exe, which reads its command line by other rules:
// an argument that cmd.exe could read as more than text (holding any of
// " % ^ & | < > ( ) ! or a line break) is refused with ERROR_BAD_ARGUMENTS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kintral/process/v2/export.hpp>
#include <kintral/process/v2/pid.hpp>
#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::process::v2 {

#if defined(_WIN32)
using native_file_type = void*;  // a HANDLE
using native_string = std::wstring;
#else
using native_file_type = int;  // a file descriptor
using native_string = std::string;
#endif

// One end of a pipe to or from a child; closed when destroyed.
class KINTRAL_PROCESS_DECL pipe_end {
public:
    pipe_end() noexcept = default;
    explicit pipe_end(native_file_type handle) noexcept : handle_(handle) {}
    pipe_end(pipe_end&& other) noexcept : handle_(other.release()) {}
    pipe_end& operator=(pipe_end&& other) noexcept;
    pipe_end(const pipe_end&) = delete;
    pipe_end& operator=(const pipe_end&) = delete;
    ~pipe_end();

    bool is_open() const noexcept;
    native_file_type native_handle() const noexcept { return handle_; }
    native_file_type release() noexcept;
    void close() noexcept;

    // What one read gives: 0 at the end of the stream.
    std::size_t read_some(void* buffer, std::size_t size, system::error_code& ec);
    // Everything until the end of the stream.
    std::string read_all(system::error_code& ec);
    std::string read_all();
    // All of `data`; a reader that has gone gives EPIPE (ERROR_NO_DATA / ERROR_BROKEN_PIPE
    // on Windows), never a signal.
    void write_all(std::string_view data, system::error_code& ec);
    void write_all(std::string_view data);

private:
    static native_file_type invalid_file() noexcept {
#if defined(_WIN32)
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));  // INVALID_HANDLE_VALUE
#else
        return -1;
#endif
    }
    native_file_type handle_ = invalid_file();
};

// Where one of a child's standard streams goes.
class stdio {
public:
    enum class kind { inherit, null, pipe, handle, file };

    static stdio inherit() noexcept { return stdio(kind::inherit); }
    static stdio null() noexcept { return stdio(kind::null); }
    static stdio pipe() noexcept { return stdio(kind::pipe); }
    // An open file, pipe or terminal of the caller's; it stays the caller's.
    static stdio handle(native_file_type handle) noexcept {
        stdio s(kind::handle);
        s.handle_ = handle;
        return s;
    }
    // A file by name: read for stdin; for stdout and stderr made or emptied.
    static stdio file(std::string path) {
        stdio s(kind::file);
        s.path_ = std::move(path);
        return s;
    }

    kind what() const noexcept { return kind_; }
    native_file_type native_handle() const noexcept { return handle_; }
    const std::string& path() const noexcept { return path_; }

private:
    explicit stdio(kind k) noexcept : kind_(k) {}
    kind kind_;
    native_file_type handle_{};
    std::string path_;
};

// A started process. Destroyed while its process runs, it neither kills it
// nor waits for it: the process is detached, and on Linux reaped once it
// has ended (at a later spawn or child's end in this process, or when the
// calling process ends), so it is never left a zombie for good.
class KINTRAL_PROCESS_DECL child {
public:
    child() noexcept = default;
    child(child&& other) noexcept;
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();

    pid_type id() const noexcept { return id_; }
    // A pidfd on Linux, a process HANDLE on Windows; the child's.
    native_handle_type native_handle() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != invalid_native_handle; }

    // The pipes made for stdio::pipe(); closed ends otherwise.
    pipe_end& stdin_pipe() noexcept { return stdin_; }
    pipe_end& stdout_pipe() noexcept { return stdout_; }
    pipe_end& stderr_pipe() noexcept { return stderr_; }

    // The exit code once the process has ended (Linux: 128 + the signal
    // that ended it). The stdin pipe is closed first, so a child that reads
    // until the end of its input can finish.
    int wait(system::error_code& ec);
    int wait();
    // The exit code if it ends within `timeout`; nothing if it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds timeout, system::error_code& ec);
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Ends the process at once (SIGKILL; TerminateProcess) and waits for it.
    // Nothing to do for one that has ended already.
    void terminate(system::error_code& ec);
    void terminate();
    // Ends the child's whole group (Linux: SIGKILL to its process group; a
    // descendant that left the group with setsid escapes) or job (Windows:
    // TerminateJobObject: every descendant that did not break away), then
    // waits for the child. EINVAL (ERROR_INVALID_PARAMETER) for a child not
    // started with new_process_group().
    void terminate_group(system::error_code& ec);
    void terminate_group();

    // For the library: a child made of what spawn started.
    child(pid_type id, native_handle_type handle, pipe_end in, pipe_end out, pipe_end err) noexcept
        : id_(id), handle_(handle), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
    // For the library: the child leads a group of its own (Linux: its
    // process group; Windows: `job`, a job object that the child owns).
    void adopt_group(bool leads_group, void* job) noexcept {
        leads_group_ = leads_group;
        job_ = job;
    }
    bool leads_group() const noexcept { return leads_group_; }

private:
    pid_type id_ = 0;
    native_handle_type handle_ = invalid_native_handle;
    pipe_end stdin_;
    pipe_end stdout_;
    pipe_end stderr_;
    std::optional<int> status_;
    bool leads_group_ = false;
    void* job_ = nullptr;  // Windows: the job; closed with the child, which ends it only for end_with_parent
};

// What a run wrote, and how it ended.
struct output {
    int status = 0;
    std::string out;
    std::string err;
    // output_for: the timeout passed before both streams reached their end,
    // whether or not the child had ended by then (a grandchild that holds a
    // pipe); `out` and `err` hold what was read until then.
    bool timed_out = false;
};

// A program to start, with its arguments, environment, directory and streams.
class KINTRAL_PROCESS_DECL command {
public:
    explicit command(std::string_view program);
    command& arg(std::string_view argument);
    command& args(std::initializer_list<std::string_view> arguments);
    command& env(std::string_view name, std::string_view value);
    command& env_remove(std::string_view name);
    command& env_clear();
    command& current_dir(std::string_view directory);
#if defined(_WIN32)
    explicit command(std::wstring_view program);
    command& arg(std::wstring_view argument);
    command& env(std::wstring_view name, std::wstring_view value);
    command& env_remove(std::wstring_view name);
    command& current_dir(std::wstring_view directory);
#endif
    command& stdin_from(stdio source);
    command& stdout_to(stdio target);
    command& stderr_to(stdio target);
    // Linux: the child keeps the signals this process ignores ignored, and
    // this thread's signal mask, as exec itself and env(1) do (what nohup
    // relies on); by default every signal is at its default action and none
    // is blocked. Windows has no such state: nothing changes there.
    command& keep_signal_dispositions() noexcept {
        keep_signal_dispositions_ = true;
        return *this;
    }

    // Starts the program.
    child spawn(system::error_code& ec);
    child spawn();
    // Runs it with an empty stdin, collects stdout and stderr (both at once,
    // whatever their size), and waits for it.
    v2::output output(system::error_code& ec);
    v2::output output();
    // Like output(), for `timeout` at most: then the child is ended (its
    // group, when it leads one) and what was read stands, with timed_out.
    // It never waits for a grandchild that holds the pipes once the child
    // has ended and the timeout has passed, where output() waits for the
    // streams' end as long as any process holds them.
    v2::output output_for(std::chrono::milliseconds timeout, system::error_code& ec);
    v2::output output_for(std::chrono::milliseconds timeout);
    // Runs it with the caller's streams (unless set otherwise) and waits.
    int status(system::error_code& ec);
    int status();

    // The child leads a new group: Linux setpgid(0, 0) before exec; Windows
    // created suspended, assigned to a job object of its own, then resumed,
    // with CREATE_NEW_PROCESS_GROUP. child::terminate_group ends it whole.
    command& new_process_group() noexcept {
        new_process_group_ = true;
        return *this;
    }
    // The child is ended when this process ends, however it ends. Linux:
    // PR_SET_PDEATHSIG (SIGKILL) with a check that the parent still lives,
    // the child started from a thread that lives as long as the process (the
    // signal follows the thread that started it); Windows: a job with
    // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, which takes the whole job.
    command& end_with_parent() noexcept {
        end_with_parent_ = true;
        return *this;
    }

    // What spawn will use, in the platform's own text.
    const native_string& program() const noexcept { return program_; }
    const std::vector<native_string>& arguments() const noexcept { return arguments_; }

    // For the platform's spawn: the settings as they stand.
    struct environment_change {
        native_string name;
        std::optional<native_string> value;  // none: removed
    };
    const std::vector<environment_change>& environment_changes() const noexcept { return environment_; }
    bool environment_cleared() const noexcept { return environment_cleared_; }
    const std::optional<native_string>& directory() const noexcept { return directory_; }
    const stdio& stdin_source() const noexcept { return stdin_; }
    const stdio& stdout_target() const noexcept { return stdout_; }
    const stdio& stderr_target() const noexcept { return stderr_; }
    // A text given that could not be converted (Windows: not UTF-8).
    bool holds_unconvertible_text() const noexcept { return unconvertible_; }
    bool keeps_signal_dispositions() const noexcept { return keep_signal_dispositions_; }
    bool starts_new_process_group() const noexcept { return new_process_group_; }
    bool ends_with_parent() const noexcept { return end_with_parent_; }

private:
    bool unconvertible_ = false;  // first: set while the others are made
    native_string program_;
    std::vector<native_string> arguments_;
    std::vector<environment_change> environment_;
    bool environment_cleared_ = false;
    std::optional<native_string> directory_;
    stdio stdin_ = stdio::inherit();
    stdio stdout_ = stdio::inherit();
    stdio stderr_ = stdio::inherit();
    bool keep_signal_dispositions_ = false;
    bool new_process_group_ = false;
    bool end_with_parent_ = false;
};

}  // namespace kintral::process::v2
