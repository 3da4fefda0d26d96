#include "tests/support/LoopMountedExt4.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::test {

namespace {

std::string errorText(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Runs `argv` with its output captured; answers the exit status (-1 when it
// could not run) and what it printed.
std::pair<int, std::string> run(std::vector<std::string> argv) {
    // Built before fork: the child of a threaded process only execs.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {-1, errorText("pipe")};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {-1, errorText("fork")};
    }
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        // Descriptors other threads opened without O_CLOEXEC must not reach
        // the program: they would shift its descriptor numbers (and keep
        // files open) differently from run to run.
        ::close_range(3, ~0u, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Another process may take the device the control answered between the
// answer and the configuration: ask again.
constexpr int kAttachAttempts = 16;

} // namespace

std::string enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return errno == EINVAL ? "cannot make a private mount namespace in a process that "
                                 "already runs threads"
                               : "cannot make a private mount namespace (needs CAP_SYS_ADMIN): " +
                                     errorText("unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "cannot make the mounts private: " + errorText("mount");
    }
    return {};
}

std::unique_ptr<LoopMountedExt4> LoopMountedExt4::create(std::uint64_t size, std::string& whyNot,
                                                         const std::filesystem::path& imageBase) {
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        whyNot = "no usable loop device control: " + errorText("/dev/loop-control");
        return nullptr;
    }
    std::unique_ptr<LoopMountedExt4> disk(new LoopMountedExt4);
    disk->folder_ = imageBase.empty() ? std::make_unique<TempDirectory>()
                                      : std::make_unique<TempDirectory>(imageBase);
    disk->image_ = disk->folder_->path() / "ext4.img";
    disk->mountPoint_ = disk->folder_->makeDirectory("mnt");
    {
        const int fd = ::open(disk->image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            whyNot = errorText("cannot make the image file");
            if (fd >= 0) {
                ::close(fd);
            }
            return nullptr;
        }
        ::close(fd);
    }
    // No reserved blocks: a test filling the disk means all of it.
    const auto [status, output] =
        run({"mkfs.ext4", "-q", "-F", "-m", "0", "-L", "zorvik-test", disk->image_.string()});
    if (status != 0) {
        whyNot = status == 127 ? "mkfs.ext4 is not installed (e2fsprogs)"
                               : "mkfs.ext4 failed: " + output;
        return nullptr;
    }
    try {
        disk->attachAndMount();
    } catch (const std::exception& error) {
        whyNot = error.what();
        return nullptr;
    }
    return disk;
}

LoopMountedExt4::~LoopMountedExt4() {
    if (mounted()) {
        // Lazy: a descriptor a failed test left open must not keep the
        // image (and its loop device) alive past the folder's removal.
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
}

dev_t LoopMountedExt4::device() const {
    struct stat status {};
    if (::stat(mountPoint_.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "stat " + mountPoint_.string());
    }
    return status.st_dev;
}

void LoopMountedExt4::attachAndMount() {
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    if (image < 0) {
        throw std::runtime_error(errorText("cannot open the image"));
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        ::close(image);
        throw std::runtime_error(errorText("cannot open /dev/loop-control"));
    }
    std::string device;
    int loop = -1;
    for (int attempt = 0; attempt < kAttachAttempts && loop < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            continue;
        }
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(image);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            ::close(loop);
            loop = -1;
        }
    }
    const std::string attachError = errorText("cannot attach a loop device");
    ::close(control);
    ::close(image);
    if (loop < 0) {
        throw std::runtime_error(attachError);
    }
    // The mount holds the device; closing our descriptor afterwards leaves
    // the mount as its only user, so unmounting releases it.
    const bool mountedNow =
        ::mount(device.c_str(), mountPoint_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) == 0;
    const std::string mountError = errorText("cannot mount ext4 from " + device);
    ::close(loop);
    if (!mountedNow) {
        throw std::runtime_error(mountError);
    }
    loopDevice_ = device;
}

void LoopMountedExt4::unmount() {
    if (!mounted()) {
        return;
    }
    if (::umount2(mountPoint_.c_str(), 0) != 0) {
        throw std::runtime_error(errorText("cannot unmount " + mountPoint_.string()));
    }
    loopDevice_.clear();
}

void LoopMountedExt4::mount() {
    if (!mounted()) {
        attachAndMount();
    }
}

void LoopMountedExt4::remount() {
    // Holding the current device open keeps it attached through the unmount,
    // so the free device the control answers next is another one; closing it
    // afterwards releases it (auto-clear).
    const int held = mounted() ? ::open(loopDevice_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    try {
        unmount();
        attachAndMount();
    } catch (...) {
        if (held >= 0) {
            ::close(held);
        }
        throw;
    }
    if (held >= 0) {
        ::close(held);
    }
}

} // namespace zorvik::test
