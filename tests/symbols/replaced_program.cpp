// A program that replaces its own file on disk, then names its own frame
// before and after loading a library (argv[1]). Exit 0 when both answers
// name the function with the same offset inside the program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <kintral/stacktrace/symbols.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

namespace {

[[gnu::noinline]] const void* own_frame() {
    const void* frames[2] = {};
    kintral::stacktrace::detail::this_thread_frames::collect(frames, 2, 1);
    asm volatile("" ::: "memory");
    return frames[0];
}

[[gnu::noinline]] const void* named_caller() {
    const void* frame = own_frame();
    asm volatile("" ::: "memory");
    return frame;
}

void print(const char* when, const kintral::stacktrace::frame& f) {
    std::printf("%s: %s in %s+0x%zx\n", when, f.function.c_str(), f.module.c_str(), static_cast<std::size_t>(f.offset));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const void* address = named_caller();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::ofstream(self.string() + ".new") << "not the program\n";
    std::filesystem::rename(self.string() + ".new", self);

    const kintral::stacktrace::frame before = kintral::stacktrace::symbolize(&address, 1).at(0);
    print("replaced", before);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    const kintral::stacktrace::frame after = kintral::stacktrace::symbolize(&address, 1).at(0);
    print("after a load", after);
    dlclose(library);

    const bool named = before.function.find("own_frame") != std::string::npos &&
                       after.function == before.function;
    const bool relative = before.offset == after.offset && before.offset < 0x1000000;
    return named && relative ? 0 : 1;
}
