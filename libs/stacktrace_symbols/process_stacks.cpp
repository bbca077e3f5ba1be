// What the platforms' process stacks share: the throwing form.
#include <kintral/stacktrace/process_stacks.hpp>
#include <kintral/system/system_error.hpp>

namespace kintral::stacktrace {

std::vector<thread_stack> stacks_of_process(std::uint64_t pid) {
    system::error_code ec;
    std::vector<thread_stack> stacks = stacks_of_process(pid, ec);
    // A thread that could not be walked leaves the others standing.
    if (ec && stacks.empty()) throw system::system_error(ec, "stacks_of_process");
    return stacks;
}

}  // namespace kintral::stacktrace
