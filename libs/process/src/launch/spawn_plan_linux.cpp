#include "spawn_plan_linux.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "environment/environment_snapshot_linux.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool bad_variable_name(std::string_view name) {
    return name.empty() || holds_nul(name) || name.find('=') != std::string_view::npos;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The child's end of one stream, and the parent's end of a pipe when it is one.
int open_stream(const stdio& choice, int slot, unique_fd& child_end, pipe_end& parent_end) {
    switch (choice.what()) {
    case stdio::kind::inherit: return 0;
    case stdio::kind::handle:
        if (choice.native_handle() < 0) return EBADF;
        return 0;
    case stdio::kind::null:
        child_end = unique_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        return child_end ? 0 : errno;
    case stdio::kind::file: {
        if (holds_nul(choice.path())) return EINVAL;
        const int flags = slot == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        child_end = unique_fd(::open(choice.path().c_str(), flags | O_CLOEXEC, 0666));
        return child_end ? 0 : errno;
    }
    case stdio::kind::pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
        const int child_side = slot == 0 ? ends[0] : ends[1];
        const int parent_side = slot == 0 ? ends[1] : ends[0];
        child_end = unique_fd(child_side);
        parent_end = pipe_end(parent_side);
        // Room for more in flight: fewer switches between writer and reader.
        if (slot != 0) ::fcntl(parent_side, F_SETPIPE_SZ, 1 << 20);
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
    if (source >= 0 && source < 3 && source != slot) {
        unique_fd moved(::fcntl(source, F_DUPFD_CLOEXEC, 3));
        if (!moved) return -1;
        source = moved.get();
        child_end = std::move(moved);
    }
    return source;
}

}  // namespace

std::vector<std::string> child_environment(std::vector<std::string> inherited, bool cleared,
                                           const std::vector<command::environment_change>& changes) {
    if (cleared) inherited.clear();
    for (const command::environment_change& change : changes) {
        inherited.erase(std::remove_if(inherited.begin(), inherited.end(),
                                       [&](const std::string& entry) { return name_of(entry) == change.name; }),
                        inherited.end());
        if (change.value) {
            std::string entry = change.name;
            entry += '=';
            entry.append(*change.value);
            inherited.push_back(std::move(entry));
        }
    }
    return inherited;
}

std::vector<std::string> program_candidates(std::string_view program, const char* path) {
    if (program.find('/') != std::string_view::npos) return {std::string(program)};
    const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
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

int prepare(const command& c, std::vector<std::string> inherited_environment, spawn_parts& parts) {
    if (c.program().empty()) return ENOENT;
    if (holds_nul(c.program())) return EINVAL;
    for (const std::string& argument : c.arguments()) {
        if (holds_nul(argument)) return EINVAL;
    }
    for (const command::environment_change& change : c.environment_changes()) {
        if (bad_variable_name(change.name) || (change.value && holds_nul(*change.value))) return EINVAL;
    }
    if (c.directory() && (c.directory()->empty() || holds_nul(*c.directory()))) return c.directory()->empty() ? ENOENT : EINVAL;

    // The PATH searched is the caller's own, read from the same copy.
    const char* path = nullptr;
    for (const std::string& entry : inherited_environment) {
        if (name_of(entry) == "PATH") path = entry.c_str() + 5;
    }
    parts.candidate_paths = program_candidates(c.program(), path);
    parts.environment =
        child_environment(std::move(inherited_environment), c.environment_cleared(), c.environment_changes());

    parts.arguments.reserve(c.arguments().size() + 1);
    parts.arguments.push_back(c.program());
    parts.arguments.insert(parts.arguments.end(), c.arguments().begin(), c.arguments().end());
    for (std::string& argument : parts.arguments) parts.argv.push_back(argument.data());
    parts.argv.push_back(nullptr);
    for (std::string& entry : parts.environment) parts.envp.push_back(entry.data());
    parts.envp.push_back(nullptr);
    for (const std::string& candidate : parts.candidate_paths) parts.candidates.push_back(candidate.c_str());

    const stdio* choices[3] = {&c.stdin_source(), &c.stdout_target(), &c.stderr_target()};
    pipe_end* parent_ends[3] = {&parts.parent_stdin, &parts.parent_stdout, &parts.parent_stderr};
    for (int slot = 0; slot < 3; ++slot) {
        if (const int error = open_stream(*choices[slot], slot, parts.child_ends[slot], *parent_ends[slot])) return error;
    }
    for (int slot = 0; slot < 3; ++slot) {
        parts.plan.sources[slot] = source_for(slot, *choices[slot], parts.child_ends[slot]);
        if (parts.plan.sources[slot] < 0 && choices[slot]->what() != stdio::kind::inherit) return errno;
    }

    // A stream the parent has closed: its number may now be one of the
    // pipe ends made here, which the child must not be handed in its place.
    for (int slot = 0; slot < 3; ++slot) {
        if (choices[slot]->what() != stdio::kind::inherit) continue;
        for (const pipe_end* end : parent_ends) {
            if (end->native_handle() == slot) parts.plan.sources[slot] = spawn_plan::closed_stream;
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
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        parts.plan.descriptor_limit = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }
    return 0;
}

}  // namespace kintral::process::v2::detail::launch
