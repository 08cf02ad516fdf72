// A stand-in for the image window's child in tests: fake_window RECORD_DIR OUTPUT EXIT_AFTER_MS.
// Records its standard input (up to its end) in RECORD_DIR/request and its process id in
// RECORD_DIR/pid, prints OUTPUT and a line end ("-" prints nothing), then exits after
// EXIT_AFTER_MS milliseconds (-1: waits until killed).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string folder = argv[1];
    const std::string output = argv[2];
    const long exit_after = std::stol(argv[3]);
    std::string request((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
    std::ofstream(folder + "/request") << request;
    std::ofstream(folder + "/pid.new") << getpid();
    std::rename((folder + "/pid.new").c_str(), (folder + "/pid").c_str());
    if (output != "-") {
        std::printf("%s\n", output.c_str());
        std::fflush(stdout);
    }
    if (exit_after < 0)
        for (;;)
            pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
    return 0;
}
