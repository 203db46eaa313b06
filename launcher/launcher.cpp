// Starts the main program from its "bin" folder, waits for it, and returns 0.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
const char kProgram[] = "bin/Kestrova";
const char kWorkingFolder[] = "bin";
} // namespace

int main(int, char **)
{
    // The program path is resolved against our own working folder, before the child moves
    // into "bin".
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        std::printf("CreateProcess failed (%d).\n", errno);
        return 0;
    }
    std::string program = std::string(cwd) + "/" + kProgram;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int error = posix_spawn_file_actions_addchdir_np(&actions, kWorkingFolder);
    pid_t child = -1;
    if (error == 0) {
        char *child_argv[] = {program.data(), nullptr};
        error = posix_spawn(&child, program.c_str(), &actions, nullptr, child_argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);

    if (error != 0) {
        std::printf("CreateProcess failed (%d).\n", error);
        return 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
