// The helper program that tests start as a real child process.
//   sleep   stays alive until it is ended
#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 2;
}
