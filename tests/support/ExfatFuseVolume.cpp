#include "tests/support/ExfatFuseVolume.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

std::unique_ptr<ExfatFuseVolume> ExfatFuseVolume::create(std::uint64_t size, std::string& whyNot,
                                                         const fs::path& imageBase) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = "no usable /dev/fuse";
        return nullptr;
    }
    if (run("command -v mkfs.exfat") != 0 || run("command -v mount.exfat-fuse") != 0) {
        whyNot = "exfat tools are not installed (exfatprogs, exfat-fuse)";
        return nullptr;
    }
    std::unique_ptr<ExfatFuseVolume> volume(new ExfatFuseVolume);
    volume->folder_ = imageBase.empty() ? std::make_unique<TempDirectory>()
                                        : std::make_unique<TempDirectory>(imageBase);
    volume->image_ = volume->folder_->path() / "exfat.img";
    std::ofstream(volume->image_).close();
    fs::resize_file(volume->image_, size);
    if (run("mkfs.exfat " + quoted(volume->image_)) != 0) {
        whyNot = "mkfs.exfat failed";
        return nullptr;
    }
    volume->mountPoint_ = volume->folder_->makeDirectory("mnt");
    whyNot = volume->attachAndMount();
    if (!whyNot.empty()) {
        return nullptr;
    }
    return volume;
}

std::string ExfatFuseVolume::attachAndMount() {
    // exfat-fuse mounts block devices only: the image goes through a loop
    // device, detached right after the mount so that the kernel releases it
    // (auto-clear) once the FUSE daemon closes it at the unmount.
    std::string device;
    if (FILE* pipe = ::popen(("losetup --find --show " + quoted(image_)).c_str(), "r")) {
        char buffer[256] = {};
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            device = buffer;
        }
        ::pclose(pipe);
    }
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) {
        device.pop_back();
    }
    if (device.empty()) {
        return "no loop device for the exFAT image";
    }
    const bool mounted = run("mount.exfat-fuse '" + device + "' " + quoted(mountPoint_)) == 0;
    (void)run("losetup -d '" + device + "'");
    if (!mounted) {
        return "cannot mount an exFAT image through FUSE";
    }
    mounted_ = true;
    return {};
}

void ExfatFuseVolume::remount() {
    if (mounted_) {
        if (run("umount " + quoted(mountPoint_)) != 0) {
            throw std::runtime_error("cannot unmount " + mountPoint_.string());
        }
        mounted_ = false;
    }
    if (const auto whyNot = attachAndMount(); !whyNot.empty()) {
        throw std::runtime_error(whyNot);
    }
}

ExfatFuseVolume::~ExfatFuseVolume() {
    if (mounted_) {
        (void)run("umount " + quoted(mountPoint_));
    }
}

} // namespace zorvik::test
