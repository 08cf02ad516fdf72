// scripts/deps: what each mode asks apt for (the program's packages alone for scripts/run, the
// tests' too with --test), and on a machine where another package manager is at work, that it
// waits for the lock that one holds, says so, and installs once the lock is free. apt runs for
// real, on a package database of its own (APT_CONFIG) that holds what this machine has
// installed, while dpkg-query (DPKG_ADMINDIR) sees one needed package missing; so apt is asked
// for it and finds nothing to do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::test::TempDir;
using kiv::test::write_file;

// The dpkg database without the entry of `package`.
std::string status_without(const std::string& package) {
    const auto status = kiv::test::read_file("/var/lib/dpkg/status");
    const auto begin = status.find("Package: " + package + "\n");
    EXPECT_NE(begin, std::string::npos) << package << " não está instalado aqui";
    const auto end = status.find("\n\n", begin);
    return status.substr(0, begin) + (end == std::string::npos ? "" : status.substr(end + 2));
}

// A copy of scripts/deps in a tree whose page tooling is up to date, apt's folders and locks under
// `dir`, and the environment that points apt and dpkg-query there; dpkg-query sees `missing` as
// not installed.
struct DepsWorld {
    TempDir dir;
    fs::path script = dir / "raiz/scripts/deps";

    explicit DepsWorld(const std::string& missing = "xauth") {
        fs::create_directories(script.parent_path());
        fs::copy_file(std::string(KIV_SOURCE_DIR) + "/scripts/deps", script);
        write_file(dir / "raiz/web/tests/package-lock.json", "{}");
        write_file(dir / "raiz/web/tests/node_modules/.package-lock.json", "{}");
        fs::last_write_time(dir / "raiz/web/tests/package-lock.json",
                            fs::file_time_type::clock::now() - std::chrono::hours(1));
        for (const char* folder :
             {"apt/state/lists/partial", "apt/cache/archives/partial", "apt/parts", "apt/log"})
            fs::create_directories(dir / folder);
        fs::create_directories(dir / "apt/admin");
        fs::copy_file("/var/lib/dpkg/status", dir / "apt/admin/status");
        write_file(dir / "apt/sources.list", "");
        write_file(dir / "dpkg/status", status_without(missing));
        const auto apt = (dir / "apt").string();
        write_file(dir / "apt.conf", "Dir::State \"" + apt + "/state\";\n" +
                                         "Dir::State::status \"" + apt + "/admin/status\";\n" +
                                         "Dir::Cache \"" + apt + "/cache\";\n" +
                                         "Dir::Etc::SourceList \"" + apt + "/sources.list\";\n" +
                                         "Dir::Etc::SourceParts \"" + apt + "/parts\";\n" +
                                         "Dir::Log \"" + apt + "/log\";\n");
    }

    kiv::test::Env env() const {
        return {{"APT_CONFIG", (dir / "apt.conf").string()},
                {"DPKG_ADMINDIR", (dir / "dpkg").string()}};
    }
};

// A POSIX record lock on the whole file, as apt takes its locks; released on destruction.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd_, F_SETLK, &whole), 0) << file;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

struct LockCase {
    const char* name;
    const char* lock;  // under the world's folder
};

class DepsWhileLocked : public testing::TestWithParam<LockCase> {};

// The package lists' lock stops `apt-get update`, the dpkg lock `apt-get install`.
INSTANTIATE_TEST_SUITE_P(Locks, DepsWhileLocked,
                         testing::Values(LockCase{"Listas", "apt/state/lists/lock"},
                                         LockCase{"Dpkg", "apt/admin/lock-frontend"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_P(DepsWhileLocked, WaitsSayingSoAndInstallsOnceTheLockIsFree) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "o apt-get install só corre como root";
    DepsWorld world;
    HeldLock held(world.dir / GetParam().lock);
    kiv::test::Child deps({"bash", world.script.string(), "--test"}, world.env());
    ASSERT_TRUE(deps.wait_for("espero", std::chrono::minutes(3))) << deps.output();
    held.release();
    EXPECT_EQ(deps.wait(std::chrono::minutes(3)), 0) << deps.output();
    EXPECT_EQ(deps.output().find("E: "), std::string::npos) << deps.output();
}

struct ModeCase {
    const char* name;
    const char* argument;  // "" for none
    const char* missing;
    bool stale_page_tooling;
    const char* asked;  // what apt-get install is asked for, "" when apt is not run
    bool npm_ci;
};

class DepsModes : public testing::TestWithParam<ModeCase> {};

// apt-get and npm are stand-ins on PATH that record how they were called.
INSTANTIATE_TEST_SUITE_P(
    Modes, DepsModes,
    testing::Values(ModeCase{"RunLeavesTestPackages", "", "chromium", true, "", false},
                    ModeCase{"RunInstallsWhatTheProgramNeeds", "", "x11-utils", false, "x11-utils",
                             false},
                    ModeCase{"TestInstallsTheRest", "--test", "chromium", true, "chromium", true}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_P(DepsModes, AsksOnlyForWhatTheModeNeeds) {
    const auto& mode = GetParam();
    DepsWorld world(mode.missing);
    if (mode.stale_page_tooling)
        fs::remove_all(world.dir / "raiz/web/tests/node_modules");
    const auto bin = world.dir / "bin";
    const auto calls = world.dir / "chamadas";
    for (const char* tool : {"apt-get", "npm"}) {
        write_file(bin / tool,
                   std::string("#!/bin/sh\necho \"") + tool + " $*\" >> " + calls.string() + "\n");
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    auto env = world.env();
    env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    std::vector<std::string> argv{"bash", world.script.string()};
    if (*mode.argument != '\0')
        argv.emplace_back(mode.argument);
    const auto done = kiv::test::run(argv, env);
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    const auto called = fs::exists(calls) ? kiv::test::read_file(calls) : std::string();
    const std::string install = std::string("install -y --no-install-recommends ") + mode.asked;
    EXPECT_EQ(called.find(install) != std::string::npos, *mode.asked != '\0') << called;
    EXPECT_EQ(called.find("apt-get") != std::string::npos, *mode.asked != '\0') << called;
    EXPECT_EQ(called.find("npm ci") != std::string::npos, mode.npm_ci) << called;
}

}  // namespace
