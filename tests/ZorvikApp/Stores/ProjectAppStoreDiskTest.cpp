// The application store over a disk that takes no writes: the start-up and
// an opening say, in the interface's language, that the disk holding the
// storage folder or the project's folder is full or read-only, and both work
// again once it takes writes. The storage folder is a small private tmpfs in
// a child of its own; a read-only disk is a read-only bind mount of the
// folder over itself.

#include "tests/ZorvikApp/Stores/AppStoreHarness.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zorvik::test {
namespace project_app_store_disk_test {

// `text` with every `path` in it written as `name`.
std::string named(std::string text, const std::string& path, const std::string& name) {
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
        text.replace(at, path.size(), name);
        at += name.size();
    }
    return text;
}

void bindReadOnly(const fs::path& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        throw std::runtime_error("cannot bind the folder read-only");
    }
}

TEST(ProjectAppStoreDisk, AFullOrReadOnlyDiskIsSaidInWordsNamingTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& storage, const fs::path& folder)> takeWrites;
        std::function<void(const fs::path& storage, const fs::path& folder)> takeWritesAgain;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"full", [](const fs::path& storage, const fs::path&) { fillDisk(storage); },
         [](const fs::path& storage, const fs::path&) { fs::remove(storage / "filler"); },
         "The disk holding “F” is full, so Zorvik cannot open what it keeps there. Free some "
         "space on that disk, then try again.\nDetails: The disk holding F is full",
         "存放“F”的磁盘已满，Zorvik 无法打开保存在那里的内容。请在该磁盘上腾出一些空间，然后重试。"
         "\n详情：The disk holding F is full"},
        {"read-only", [](const fs::path&, const fs::path& folder) { bindReadOnly(folder); },
         [](const fs::path&, const fs::path& folder) {
             if (::umount(folder.c_str()) != 0) {
                 throw std::runtime_error("cannot unmount the bind");
             }
         },
         "The disk holding “F” is read-only, and Zorvik must write there to open what it keeps "
         "there. Make that disk writable, then try again.\nDetails: The disk holding F is "
         "read-only",
         "存放“F”的磁盘为只读，而 Zorvik 须在那里写入才能打开保存在那里的内容。请使该磁盘可写，"
         "然后重试。\n详情：The disk holding F is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildAnswer run = runForked([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                throw CannotRunHere("cannot make a private mount namespace (needs CAP_SYS_ADMIN)");
            }
            AppHarness app;
            const fs::path storage = app.storage();
            fs::create_directories(storage);
            if (::mount("zorvik-test", storage.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
                throw CannotRunHere("cannot mount a private tmpfs");
            }
            const auto texts = [&](const fs::path& folder) {
                return named(app.store->errorText(true).value_or("none"), folder.string(), "F") +
                       "\n--\n" +
                       named(app.store->errorText(false).value_or("none"), folder.string(), "F");
            };

            app.bootstrap();
            const ProjectSummary shoot = app.addShoot("Shoot", 1, 2);
            const fs::path project = app.store->registry()->projectDirectory(shoot.id());
            // The start-up of a new program while the disk takes no writes.
            // The store lets its registry go once its tasks have ended.
            do {
                app.runtime.runUntil([&] { return app.store.use_count() <= 1; });
            } while (app.runtime.main.runUntilIdle() > 0);
            app.store = app.make();
            c.takeWrites(storage, storage);
            app.bootstrap();
            std::string report = "start-up: " + texts(storage);
            c.takeWritesAgain(storage, storage);
            app.bootstrap();
            report += "\nready again: " + std::to_string(app.store->ready.value());

            // An opening while the disk takes no writes.
            c.takeWrites(storage, project);
            report += "\nopened: " + std::to_string(app.open(shoot.id()).has_value());
            report += "\nopening: " + texts(project);
            c.takeWritesAgain(storage, project);
            app.store->error = std::nullopt;
            report += "\nopened again: " + std::to_string(app.open(shoot.id()).has_value());
            return report;
        });
        if (!run.answer) {
            GTEST_SKIP() << run.reason;
        }
        const std::string both = std::string(c.english) + "\n--\n" + c.chinese;
        EXPECT_EQ(*run.answer, "start-up: " + both + "\nready again: 1\nopened: 0\nopening: " +
                                   both + "\nopened again: 1");
    }
}

} // namespace project_app_store_disk_test
} // namespace zorvik::test
