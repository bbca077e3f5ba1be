/*
 * Turns a command into what a child needs before exec: null-terminated argument and environment
 * arrays, an ordered list of paths to try, and one source descriptor for each standard stream.
 * Text is checked first, then the inherited entries serve twice, for the PATH search and then as
 * the base of the child's environment. Streams are opened next, and a source that could be
 * overwritten by another stream is duplicated higher. The first failure ends the work with an
 * error number and the step it belongs to. The finished plan holds only raw pointers and numbers
 * that refer to storage owned by `parts`, which must therefore outlive it unchanged.
 */
#include "spawn_plan_linux.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "environment/environment_snapshot_linux.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

// The system calls take C strings, which end at the first NUL: a text holding one would be
// silently cut, so callers refuse it.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool bad_variable_name(std::string_view name) {
    // A '=' inside a name would shift the split: name "A=B" with value "c" gives "A=B=c", which
    // reads back as A with value "B=c".
    return name.empty() || holds_nul(name) || name.find('=') != std::string_view::npos;
}

// An entry without '=' is all name, since substr clamps npos to the end.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The child's end of one stream, and the parent's end of a pipe when it is one.
int open_stream(const stdio& choice, int slot, unique_fd& child_end, pipe_end& parent_end) {
    switch (choice.what()) {
    // Both ends stay empty, and source_for turns this choice into -1.
    case stdio::kind::inherit: return 0;
    case stdio::kind::handle:
        if (choice.native_handle() < 0) return EBADF;
        return 0;
    case stdio::kind::null:
        child_end = unique_fd(above_standard_streams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        return child_end ? 0 : errno;
    case stdio::kind::file: {
        if (holds_nul(choice.path())) return EINVAL;
        // Only stdin needs an existing file; the output streams create theirs or empty it. The
        // umask still narrows the 0666 mode.
        const int flags = slot == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        child_end = unique_fd(above_standard_streams(::open(choice.path().c_str(), flags | O_CLOEXEC, 0666)));
        return child_end ? 0 : errno;
    }
    case stdio::kind::pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
        // The child reads from stdin, so slot 0 gives it the read end ends[0]; for slots 1 and 2
        // it gets the write end ends[1].
        unique_fd child_side(above_standard_streams(slot == 0 ? ends[0] : ends[1]));
        unique_fd parent_side(above_standard_streams(slot == 0 ? ends[1] : ends[0]));
        if (!child_side || !parent_side) return errno;
        child_end = std::move(child_side);
        parent_end = pipe_end(parent_side.release());
        return 0;
    }
    }
    return EINVAL;
}

// The fd that becomes `slot`: one below 3 that is not the slot itself is
// moved up first, so that putting one stream in place cannot overwrite
// the source of another.
int source_for(int slot, const stdio& choice, unique_fd& child_end) {
    int source = choice.what() == stdio::kind::inherit ? -1
                 : choice.what() == stdio::kind::handle ? choice.native_handle()
                                                        : child_end.get();
    // With stderr sent to handle 1, slot 2 has source 1, which filling slot 1 would replace, so it
    // becomes a duplicate at 3 or above. A source equal to its slot can stay.
    if (source >= 0 && source < 3 && source != slot) {
        unique_fd moved(::fcntl(source, F_DUPFD_CLOEXEC, 3));
        if (!moved) return -1;
        source = moved.get();
        // The duplicate belongs to `child_end` from here on; the caller's own descriptor is left
        // open.
        child_end = std::move(moved);
    }
    return source;
}

}  // namespace

std::vector<std::string> child_environment(std::vector<std::string> inherited, bool cleared,
                                           const std::vector<command::environment_change>& changes) {
    // Clearing comes before the changes, so variables set by the command survive it.
    if (cleared) inherited.clear();
    if (changes.empty()) return inherited;
    // Where each name's entries are, so that every change costs the same
    // however many came before it. The keys view the entries themselves,
    // which neither change nor move (the room for every change is reserved).
    std::vector<std::string> entries = std::move(inherited);
    entries.reserve(entries.size() + changes.size());
    std::vector<bool> dropped(entries.size(), false);
    std::unordered_map<std::string_view, std::vector<std::size_t>> entries_of;
    for (std::size_t i = 0; i < entries.size(); ++i) entries_of[name_of(entries[i])].push_back(i);
    for (const command::environment_change& change : changes) {
        // A name not seen before gets an empty list here. Its key views `changes`, which outlives
        // the map.
        std::vector<std::size_t>& same_name = entries_of[change.name];
        // Entries are only flagged, because erasing would shift the indices and the viewed
        // strings. From A=1, B=2, A=3, setting A to 9 and removing B flags all three and leaves
        // A=9.
        for (std::size_t i : same_name) dropped[i] = true;
        same_name.clear();
        if (!change.value) continue;
        std::string entry;
        entry.reserve(change.name.size() + 1 + change.value->size());
        entry.append(change.name).append(1, '=').append(*change.value);
        entries.push_back(std::move(entry));
        dropped.push_back(false);
        same_name.push_back(entries.size() - 1);
    }
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!dropped[i]) result.push_back(std::move(entries[i]));
    }
    return result;
}

std::vector<std::string> program_candidates(std::string_view program, const char* path) {
    if (program.find('/') != std::string_view::npos) return {std::string(program)};
    const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        // The last directory has no ':' after it, so npos is clamped to the size, which also ends
        // the loop.
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        // For "ls", "/bin::/opt" gives /bin/ls, ./ls and /opt/ls. A trailing ':' or an empty
        // `path` also yields "./ls".
        const std::string_view directory = end == start ? std::string_view(".") : directories.substr(start, end - start);
        std::string candidate;
        candidate.reserve(directory.size() + 1 + program.size());
        candidate.append(directory).append(1, '/').append(program);
        candidates.push_back(std::move(candidate));
        if (end == directories.size()) break;
        start = end + 1;
    }
    return candidates;
}

refusal prepare(const command& c, std::vector<std::string> inherited_environment, spawn_parts& parts) {
    // These text checks run before any stream is opened, so a command refused here has created or
    // truncated no file.
    if (c.program().empty()) return {ENOENT, spawn_step::exec};
    if (holds_nul(c.program())) return {EINVAL, spawn_step::exec};
    for (const std::string& argument : c.arguments()) {
        if (holds_nul(argument)) return {EINVAL, spawn_step::exec};
    }
    for (const command::environment_change& change : c.environment_changes()) {
        if (bad_variable_name(change.name) || (change.value && holds_nul(*change.value))) {
            return {EINVAL, spawn_step::exec};
        }
    }
    if (c.directory() && c.directory()->empty()) return {ENOENT, spawn_step::directory};
    if (c.directory() && holds_nul(*c.directory())) return {EINVAL, spawn_step::directory};

    // The PATH searched is the caller's own, read from the same copy.
    const char* path = nullptr;
    for (const std::string& entry : inherited_environment) {
        if (name_of(entry) == "PATH") path = entry.c_str() + 5;
    }
    // `path` points into `inherited_environment`, so the candidates must be built before that
    // vector is moved away below.
    parts.candidate_paths = program_candidates(c.program(), path);
    parts.environment =
        child_environment(std::move(inherited_environment), c.environment_cleared(), c.environment_changes());

    parts.arguments.reserve(c.arguments().size() + 1);
    parts.arguments.push_back(c.program());
    parts.arguments.insert(parts.arguments.end(), c.arguments().begin(), c.arguments().end());
    // Pointers are taken only once the vector is complete: growing it could move the strings and
    // leave them dangling.
    for (std::string& argument : parts.arguments) parts.argv.push_back(argument.data());
    parts.argv.push_back(nullptr);
    for (std::string& entry : parts.environment) parts.envp.push_back(entry.data());
    parts.envp.push_back(nullptr);
    // No null ends this list; the plan carries its count instead.
    for (const std::string& candidate : parts.candidate_paths) parts.candidates.push_back(candidate.c_str());

    // The descriptors made here never sit on 0, 1 or 2, so a stream the
    // caller has closed and the child inherits stays closed in the child.
    const stdio* choices[3] = {&c.stdin_source(), &c.stdout_target(), &c.stderr_target()};
    pipe_end* parent_ends[3] = {&parts.parent_stdin, &parts.parent_stdout, &parts.parent_stderr};
    for (int slot = 0; slot < 3; ++slot) {
        if (const int error = open_stream(*choices[slot], slot, parts.child_ends[slot], *parent_ends[slot])) {
            return {error, spawn_step::stdio};
        }
    }
    for (int slot = 0; slot < 3; ++slot) {
        parts.plan.sources[slot] = source_for(slot, *choices[slot], parts.child_ends[slot]);
        // -1 is normal for an inherited stream. For the others open_stream has already refused a
        // negative handle, so here it means the duplication failed.
        if (parts.plan.sources[slot] < 0 && choices[slot]->what() != stdio::kind::inherit) {
            return {errno, spawn_step::stdio};
        }
    }

    if (c.directory()) {
        parts.directory = *c.directory();
        parts.plan.directory = parts.directory.c_str();
    }
    parts.plan.candidates = parts.candidates.data();
    parts.plan.candidate_count = parts.candidates.size();
    parts.plan.argv = parts.argv.data();
    parts.plan.envp = parts.envp.data();
    parts.plan.keep_signal_dispositions = c.keeps_signal_dispositions();
    // Where close_range is refused, descriptors are marked one by one up to
    // the hard limit: one above the soft limit may have been opened before
    // the limit was lowered.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // An unlimited or huge hard limit is capped at 1048576 to bound the marking loop, while
        // 4096 stays 4096. If getrlimit fails, the plan keeps its default of 1024.
        const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
        parts.plan.descriptor_limit = static_cast<long>(std::min<rlim_t>(hard, rlim_t{1} << 20));
    }
    return {};
}

}  // namespace kintral::process::v2::detail::launch
