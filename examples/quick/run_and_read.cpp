// Runs a command and takes what it wrote and how it ended.
#include <cstdio>

#include <kintral/process/v2/command.hpp>

int main() {
    namespace v2 = kintral::process::v2;
    v2::output o = v2::command("sh").args({"-c", "echo hello; echo oops >&2; exit 3"}).output();
    std::printf("status %d\nout: %serr: %s", o.status, o.out.c_str(), o.err.c_str());
}
