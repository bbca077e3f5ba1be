/*
 * Writes a crash's stack frames to the report in two passes. The raw pass looks up each address's
 * module inside the crashed process and writes module, offset and build id. The named pass forks a
 * child that resolves the names and sends them back through a pipe, so a fault or hang there costs
 * the names and not the report. The parent gathers that text until a deadline and prints it only
 * after the child has exited with status 0. Both passes keep their line buffers in static memory,
 * so they serve one report at a time.
 */
#include "crash_frames_linux.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crash_names.hpp"
#include "crash_text.hpp"
#include "crash_signals_linux.hpp"

namespace kintral::stacktrace::crash {

namespace {

// A write may take only part of the text, so the loop goes on with the rest. EINTR retries;
// another error or a zero result drops what is left without telling the caller.
void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The module that holds `address`, as the loader knows it: found without a
// lock (_dl_find_object is async-signal-safe), so a crash inside dlopen
// cannot hang the report.
struct module_of_address {
    const char* path = nullptr;  // null: no module holds it
    std::uintptr_t bias = 0;
    char build_id[2 * 64] = {};
    std::size_t build_id_size = 0;
};

bool lies_within(const dl_find_object& object, std::uintptr_t start, std::uintptr_t size) noexcept {
    const auto low = reinterpret_cast<std::uintptr_t>(object.dlfo_map_start);
    const auto high = reinterpret_cast<std::uintptr_t>(object.dlfo_map_end);
    // The size is compared with the room left, since start + size could wrap. In a map from 0x1000
    // to 0x3000, a start of 0x2000 leaves 0x1000, so a size of 0x1001 fails. The check against
    // high must come first, or the subtraction would underflow.
    return start >= low && start <= high && size <= high - start;
}

// The GNU build id from the module's notes, read where the loader mapped them.
void read_build_id(const dl_find_object& object, std::uintptr_t bias, module_of_address& module) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(object.dlfo_map_start);
    if (!lies_within(object, start, sizeof(ElfW(Ehdr)))) return;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(start);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return;
    const std::uintptr_t table = start + header->e_phoff;
    if (!lies_within(object, table, std::uintptr_t(header->e_phnum) * sizeof(ElfW(Phdr)))) return;
    const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(table);
    for (unsigned i = 0; i < header->e_phnum; ++i) {
        if (segments[i].p_type != PT_NOTE) continue;
        // p_vaddr is a link-time address and needs the load bias, while e_phoff above is a file
        // offset and counts from the start of the map.
        std::uintptr_t note = bias + segments[i].p_vaddr;
        const std::uintptr_t end = note + segments[i].p_memsz;
        if (!lies_within(object, note, segments[i].p_memsz)) continue;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto* entry = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const std::uintptr_t name = note + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: with a 12-byte header, a 4-byte name
            // and a 20-byte id, the next note starts 36 bytes on.
            const std::uintptr_t descriptor = name + ((entry->n_namesz + 3) & ~3u);
            const std::uintptr_t next = descriptor + ((entry->n_descsz + 3) & ~3u);
            // Ends the scan at a note that runs past its segment or does not move forward, so the
            // descriptor is read only inside the checked range.
            if (next > end || next <= note) break;
            // The name size of 4 counts the terminating null of "GNU".
            if (entry->n_type == NT_GNU_BUILD_ID && entry->n_namesz == 4 &&
                std::memcmp(reinterpret_cast<const void*>(name), "GNU", 4) == 0) {
                module.build_id_size = build_id_hex(reinterpret_cast<const unsigned char*>(descriptor), entry->n_descsz,
                                                    module.build_id, sizeof module.build_id);
                return;
            }
            note = next;
        }
    }
}

module_of_address find_module(std::uintptr_t address, const char* program) noexcept {
    module_of_address module;
    dl_find_object object;
    if (_dl_find_object(reinterpret_cast<void*>(address), &object) != 0 || object.dlfo_link_map == nullptr) {
        return module;
    }
    const link_map* map = object.dlfo_link_map;
    // The loader gives the main program an empty name, so the caller's name for it stands in.
    module.path = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : program;
    module.bias = map->l_addr;
    read_build_id(object, map->l_addr, module);
    return module;
}

long milliseconds_since(const timespec& start) noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200.
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// In the child: the names, in to_string's form, into `fd`. Frame 0 of a
// fault is looked up as itself (collect's convention: its pc plus one).
[[noreturn]] void name_frames_in_child(int fd, const report_frames& frames, long deadline_ms) noexcept {
    // The fork inherits the signal handlers. With the defaults back, a fault in the child ends it
    // by that signal, which the parent can read from its status.
    for (const int signal : fatal_signals) ::signal(signal, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(static_cast<unsigned>(deadline_ms / 1000 + 2));  // never outlives the report by much
    try {
        write_all(fd, named_frames(frames.addresses, frames.count, frames.first_is_fault));
    } catch (...) {
        ::_exit(1);
    }
    ::_exit(0);
}

// What the child wrote, in static memory: the handler allocates nothing.
char names_text[256 * 1024];

}  // namespace

void report_sink::write(std::string_view text) const noexcept {
    if (to_stderr) write_all(STDERR_FILENO, text);
    if (report_fd >= 0) write_all(report_fd, text);
}

void write_raw_frames(const report_sink& sink, const report_frames& frames, const char* program) noexcept {
    static line_buffer line;  // one report at a time
    for (unsigned i = 0; i < frames.count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames.addresses[i]);
        const bool fault = frames.first_is_fault && i == 0;
        // A return address follows its call: the call's module is the one that holds the byte before.
        const module_of_address module = find_module(fault ? address : address - 1, program);
        raw_frame raw;
        raw.address = address;
        raw.fault = fault;
        if (module.path != nullptr) {
            raw.module = module.path;
            // With a bias of 0x7f0000000000, address 0x7f0000001234 gives offset 0x1234. The
            // offset is that of the address itself, even where the module was looked up one byte
            // before.
            raw.offset = address - module.bias;
            // This view points into the local module, so the line must be built before this turn
            // of the loop ends.
            raw.build_id = std::string_view(module.build_id, module.build_id_size);
        }
        line.clear();
        raw_frame_line(line, i, raw);
        sink.write(line.view());
    }
}

void write_named_frames(const report_sink& sink, const report_frames& frames, long deadline_ms) noexcept {
    static line_buffer line;
    const auto stands = [&](std::string_view why) {
        line.clear();
        line.text("kintral: ").text(why).text("; the raw frames stand\n");
        sink.write(line.view());
    };
    if (deadline_ms <= 0 || frames.count == 0) {
        stands("no names asked for");
        return;
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        stands("no pipe for the names");
        return;
    }
    // Unlike fork, _Fork runs no pthread_atfork handlers, which could wait for a lock that the
    // crashed thread holds.
    const pid_t child = ::_Fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        name_frames_in_child(pipe_ends[1], frames, deadline_ms);
    }
    ::close(pipe_ends[1]);
    if (child < 0) {
        ::close(pipe_ends[0]);
        stands("no process to find names in");
        return;
    }
    std::size_t got = 0;
    bool ended = false;
    for (;;) {
        // The time left is worked out anew each round, so interruptions and small reads cannot
        // stretch the deadline.
        const long left = deadline_ms - milliseconds_since(start);
        if (left <= 0) break;
        pollfd ready{pipe_ends[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t bytes = ::read(pipe_ends[0], names_text + got, sizeof names_text - got);
        if (bytes < 0 && errno == EINTR) continue;
        // Zero bytes means end of file, which comes only when no write end is open; that is why
        // the parent closed its own before reading.
        if (bytes <= 0) {
            ended = bytes == 0;
            break;
        }
        got += static_cast<std::size_t>(bytes);
        if (got == sizeof names_text) break;
    }
    ::close(pipe_ends[0]);
    int status = 0;
    bool exited = false;
    // End of file can arrive shortly before the child has exited, so its status is polled, with 1
    // ms pauses, within the same deadline.
    while (ended && milliseconds_since(start) <= deadline_ms) {
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            exited = true;
            break;
        }
        if (waited < 0 && errno != EINTR) break;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        // The blocking wait reaps the killed child. Its status is not judged below, because exited
        // stays false.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Text from a child that failed is dropped even if some of it arrived, so partial names are
    // not shown as complete.
    if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        sink.write("kintral: the same frames with names:\n");
        sink.write(std::string_view(names_text, got));
        return;
    }
    line.clear();
    if (!exited) {
        line.text("kintral: no names within ").decimal(static_cast<std::uint64_t>(deadline_ms)).text(" ms");
    } else if (WIFSIGNALED(status)) {
        line.text("kintral: the names' process ended by signal ").decimal(static_cast<unsigned>(WTERMSIG(status)));
    } else {
        line.text("kintral: the names' process failed");
    }
    line.text("; the raw frames stand\n");
    sink.write(line.view());
}

}  // namespace kintral::stacktrace::crash
