#include "DiskCacheTestSupport.h"

#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::DiskCacheHarness;
using test::quoted;
using test::runOn;
using test::shell;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(EncodedDiskCache, StoresAndReadsBackPayloads) {
    DiskCacheHarness h;
    EXPECT_EQ(h.read("preview-512:a"), std::nullopt);
    // A read of a missing directory makes nothing.
    EXPECT_FALSE(fs::exists(h.path()));
    EXPECT_FALSE(fs::exists(h.path().parent_path()));

    ASSERT_TRUE(h.store("preview-512:a", "first payload"));
    EXPECT_EQ(modeOf(h.path()), 0700u);
    EXPECT_EQ(modeOf(h.path() / "owner"), 0600u);
    EXPECT_EQ(fs::file_size(h.path() / "owner"), 24u);
    EXPECT_EQ(test::readFile(h.path() / "owner").substr(0, 8), "ZVKCOWN1");

    ASSERT_TRUE(h.store("preview-512:b", std::string(3000, 'b')));
    EXPECT_EQ(h.read("preview-512:a"), "first payload");
    EXPECT_EQ(h.read("preview-512:b"), std::string(3000, 'b'));
    EXPECT_EQ(h.read("preview-512:c"), std::nullopt);

    // Storing a key again leaves one entry for it, the newer.
    ASSERT_TRUE(h.store("preview-512:a", "second payload"));
    EXPECT_EQ(h.read("preview-512:a"), "second payload");
    EXPECT_EQ(h.entryFiles().size(), 2u);

    const EncodedDiskCacheStatistics s = h.statistics();
    EXPECT_EQ(s.entries, 2);
    EXPECT_EQ(s.fileBytes, 24 + (112 + 14) + (112 + 3000));
    EXPECT_EQ(s.hits, 3u);
    EXPECT_EQ(s.misses, 2u);
    EXPECT_EQ(s.failures, 0u);
    EXPECT_EQ(s.corruptions, 0u);
    EXPECT_EQ(s.evictions, 0u);
    EXPECT_EQ(h.lastFailure(), "none");

    // Another instance (as after a restart) finds everything.
    auto restarted = h.sibling();
    EXPECT_EQ(h.read(*restarted, "preview-512:b"), std::string(3000, 'b'));
}

// The entry format is plain enough to check with the standard tools.
TEST(EncodedDiskCache, HeadersAreCheckableWithStandardTools) {
    DiskCacheHarness h;
    const std::string payload = "an encoded preview, opaque to the cache";
    ASSERT_TRUE(h.store("clarity:v1:key", payload));
    const auto files = h.entryFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string entry = quoted(files[0]);
    const auto hexAt = [&](int offset, int count) {
        const std::string out =
            shell("head -c 112 " + entry + " | od -An -v -tx1 -j" + std::to_string(offset) + " -N" +
                  std::to_string(count) + " | tr -d ' \\n'");
        return out;
    };
    EXPECT_EQ(shell("head -c 8 " + entry), "ZVKCENC1");
    EXPECT_EQ(std::stoul(shell("stat -c %s " + entry)), 112 + payload.size());
    // Owner: bytes 8-23 of the marker.
    EXPECT_EQ(hexAt(8, 16),
              shell("od -An -v -tx1 -j8 -N16 " + quoted(h.path() / "owner") + " | tr -d ' \\n'"));
    // Key digest: SHA-256 of the key.
    EXPECT_EQ(hexAt(24, 32),
              shell("printf %s 'clarity:v1:key' | sha256sum | cut -c1-64 | tr -d '\\n'"));
    // Entry UUID: the file name without dashes.
    std::string id = files[0].stem().string();
    std::erase(id, '-');
    EXPECT_EQ(hexAt(56, 16), id);
    // Length, big-endian.
    EXPECT_EQ(hexAt(72, 8), "0000000000000027");
    // Payload digest: SHA-256 of everything after the header.
    EXPECT_EQ(hexAt(80, 32),
              shell("tail -c +113 " + entry + " | sha256sum | cut -c1-64 | tr -d '\\n'"));
    EXPECT_EQ(shell("tail -c +113 " + entry), payload);
}

// Each way an entry breaks, and what a read makes of it.
TEST(EncodedDiskCache, CorruptionTable) {
    struct Case {
        const char* name;
        // Damages the entry file (a known one: the cache stored it).
        std::function<void(const fs::path&)> damage;
    };
    const auto overwrite = [](std::int64_t offset, std::string bytes) {
        return [offset, bytes](const fs::path& file) {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(offset);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
    };
    const Case cases[] = {
        {"bad magic", overwrite(0, "XVKCENC1")},
        {"bad payload digest", overwrite(112 + 5, "#")},
        {"bad length", overwrite(72, std::string("\0\0\0\0\0\0\0\x05", 8))},
        {"another owner", overwrite(8, "0123456789abcdef")},
        {"another entry UUID", overwrite(56, "0123456789abcdef")},
        {"truncated payload",
         [](const fs::path& file) {
             fs::resize_file(file, 112 + 10);
         }},
        {"truncated header",
         [](const fs::path& file) {
             fs::resize_file(file, 60);
         }},
        {"longer than its header says",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::app) << "tail";
         }},
    };
    // Damage found while the index is reused (the file's identity changed)
    // and by a new scan (the header itself).
    for (const bool rescan : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rescan ? ", rescanned" : ", index reused"));
            DiskCacheHarness h;
            ASSERT_TRUE(h.store("key", "a payload of some length"));
            ASSERT_TRUE(h.store("other", "another payload"));
            // The first read scans; damage comes after, so the second read finds
            // it while reusing the index or rescanning.
            ASSERT_EQ(h.read("other"), "another payload");
            const auto files = h.entryFiles();
            fs::path damaged;
            for (const auto& file : files) {
                if (test::readFile(file).find("a payload") != std::string::npos) {
                    damaged = file;
                }
            }
            ASSERT_FALSE(damaged.empty());
            c.damage(damaged);
            if (rescan) {
                // Any name added or removed changes the directory: the next read
                // scans it again.
                std::ofstream(h.path() / "poke") << "";
                fs::remove(h.path() / "poke");
            }
            EXPECT_EQ(h.read("key"), std::nullopt);
            EXPECT_FALSE(fs::exists(damaged));
            EXPECT_EQ(h.statistics().corruptions, 1u);
            EXPECT_EQ(h.statistics().failures, 0u);
            // Then a plain miss; the other entry is untouched.
            EXPECT_EQ(h.read("key"), std::nullopt);
            EXPECT_EQ(h.statistics().corruptions, 1u);
            EXPECT_EQ(h.read("other"), "another payload");
            EXPECT_EQ(h.statistics().entries, 1);
        }
}

TEST(EncodedDiskCache, ADecoderThatRefusesOrThrowsRemovesTheEntry) {
    DiskCacheHarness h;
    ASSERT_TRUE(h.store("a", "payload"));
    ASSERT_TRUE(h.store("b", "payload"));
    const auto nothing = [](EncodedCacheReader&) -> std::optional<int> {
        return std::nullopt;
    };
    EXPECT_EQ(runOn(h.executor(), h.cache().read("a", nothing)), std::nullopt);
    const auto throwing = [](EncodedCacheReader& reader) -> std::optional<int> {
        reader.data(0, reader.byteCount() + 1);
        return 1;
    };
    EXPECT_EQ(runOn(h.executor(), h.cache().read("b", throwing)), std::nullopt);
    EXPECT_EQ(h.statistics().corruptions, 2u);
    EXPECT_TRUE(h.entryFiles().empty());
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.statistics().misses, 3u);
}

TEST(EncodedDiskCache, ACancelledReadIsAFailureAndKeepsTheEntry) {
    DiskCacheHarness h(8 << 20, 8, 4 << 20);
    ASSERT_TRUE(h.store("key", std::string(3 << 20, 'x')));
    SharedTask<std::optional<std::string>> reading;
    // Cancelled while decoding: noticed right after the decoder returns.
    const auto cancelling = [&reading](EncodedCacheReader& reader) {
        reading.cancel();
        return test::payloadText(reader);
    };
    reading = spawn(h.executor(), h.cache().read("key", cancelling));
    h.executor().runUntilIdle();
    EXPECT_EQ(reading.get(), std::nullopt);
    // Cancelled before the read: refused before hashing.
    auto before = spawn(h.executor(), h.cache().read("key", test::payloadText));
    before.cancel();
    h.executor().runUntilIdle();
    EXPECT_EQ(before.get(), std::nullopt);

    const auto s = h.statistics();
    EXPECT_EQ(s.failures, 2u);
    EXPECT_EQ(s.corruptions, 0u);
    EXPECT_EQ(s.misses, 2u);
    EXPECT_EQ(h.lastFailure(), CancellationError().what());
    EXPECT_EQ(h.read("key"), std::string(3 << 20, 'x'));
}

TEST(EncodedDiskCache, LimitsOnKeysAndPayloads) {
    DiskCacheHarness h(1 << 20, 64, 1000);
    EXPECT_TRUE(h.store(std::string(16384, 'k'), "long key"));
    EXPECT_EQ(h.read(std::string(16384, 'k')), "long key");
    EXPECT_FALSE(h.store(std::string(16385, 'k'), "too long"));
    EXPECT_EQ(h.lastFailure(), "limit");
    EXPECT_EQ(h.read(std::string(16385, 'k')), std::nullopt);
    EXPECT_FALSE(h.store("", "empty key"));
    EXPECT_EQ(h.read(""), std::nullopt);
    EXPECT_EQ(h.statistics().failures, 4u);

    // An encoder that writes nothing: invalidPayload, no staging file left.
    const std::uint64_t token = runOn(h.executor(), h.cache().token());
    EXPECT_FALSE(runOn(h.executor(), h.cache().store("empty", token, [](EncodedCacheWriter&) {})));
    EXPECT_EQ(h.lastFailure(), "invalidPayload");

    // The maximum payload fits; one more byte fails in the writer, and every
    // later write of that encoder throws the same failure.
    EXPECT_TRUE(h.store("largest", std::string(1000, 'x')));
    std::vector<std::string> seen;
    const auto tooLarge = [&seen](EncodedCacheWriter& writer) {
        writer.write(std::string(600, 'x').data(), 600);
        for (int i = 0; i < 2; ++i) {
            try {
                writer.write(std::string(401, 'y').data(), 401);
                seen.push_back("written");
            } catch (const EncodedDiskCacheError& error) {
                seen.push_back(error.text());
            }
        }
        try {
            writer.write("z", 1);
        } catch (const EncodedDiskCacheError& error) {
            seen.push_back(error.text());
        }
    };
    EXPECT_FALSE(runOn(h.executor(), h.cache().store("too large", token, tooLarge)));
    EXPECT_EQ(seen, (std::vector<std::string>{"limit", "limit", "limit"}));
    EXPECT_EQ(h.lastFailure(), "limit");

    // Replacing bytes already written: for an encoder's own header.
    const auto patched = [](EncodedCacheWriter& writer) {
        writer.write("....-body", 9);
        const std::string field = "HEAD";
        writer.replace(0, std::span(reinterpret_cast<const std::uint8_t*>(field.data()), 4));
    };
    EXPECT_TRUE(runOn(h.executor(), h.cache().store("patched", token, patched)));
    EXPECT_EQ(h.read("patched"), "HEAD-body");
    const auto badReplace = [](EncodedCacheWriter& writer) {
        writer.write("abc", 3);
        writer.replace(2, std::span(reinterpret_cast<const std::uint8_t*>("xy"), 2));
    };
    EXPECT_FALSE(runOn(h.executor(), h.cache().store("bad replace", token, badReplace)));
    EXPECT_EQ(h.lastFailure(), "invalidPayload");

    for (const auto& name : h.names()) {
        EXPECT_FALSE(name.starts_with(".staging-")) << name;
    }
}

TEST(EncodedDiskCache, ByteLimitTable) {
    struct Case {
        std::int64_t byteLimit;
        std::size_t payload;
        bool stored;
    };
    const Case cases[] = {{136, 1, false}, {137, 1, true}, {137, 2, false}, {138, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byteLimit) + "/" + std::to_string(c.payload));
        DiskCacheHarness h(c.byteLimit, 8, 1000);
        EXPECT_EQ(h.store("k", std::string(c.payload, 'p')), c.stored);
        if (!c.stored) {
            EXPECT_EQ(h.lastFailure(), "limit");
        }
    }
}

// Eviction takes the least recently used entries first; a read makes an
// entry the most recent.
TEST(EncodedDiskCache, EvictionByBytesAndEntries) {
    {
        SCOPED_TRACE("bytes");
        // Room for the marker and three entries of 100-byte payloads.
        DiskCacheHarness h(24 + 3 * 212, 64, 1000);
        const std::string payload(100, 'x');
        ASSERT_TRUE(h.store("a", payload));
        ASSERT_TRUE(h.store("b", payload));
        ASSERT_TRUE(h.store("c", payload));
        ASSERT_EQ(h.read("a"), payload);
        ASSERT_TRUE(h.store("d", payload));
        EXPECT_EQ(h.read("b"), std::nullopt);
        EXPECT_EQ(h.read("a"), payload);
        EXPECT_EQ(h.read("c"), payload);
        EXPECT_EQ(h.read("d"), payload);
        EXPECT_EQ(h.statistics().evictions, 1u);
        // A payload needing two places evicts the two least recent.
        ASSERT_TRUE(h.store("e", std::string(300, 'y')));
        EXPECT_EQ(h.read("a"), std::nullopt);
        EXPECT_EQ(h.read("c"), std::nullopt);
        EXPECT_EQ(h.read("d"), payload);
        EXPECT_EQ(h.statistics().evictions, 3u);
        EXPECT_LE(h.statistics().fileBytes, 24 + 3 * 212);
    }
    {
        SCOPED_TRACE("entries");
        DiskCacheHarness h(1 << 20, 1, 1000);
        ASSERT_TRUE(h.store("a", "1"));
        ASSERT_TRUE(h.store("b", "2"));
        EXPECT_EQ(h.read("a"), std::nullopt);
        EXPECT_EQ(h.read("b"), "2");
        EXPECT_EQ(h.statistics().evictions, 1u);
        EXPECT_EQ(h.entryFiles().size(), 1u);
    }
    {
        SCOPED_TRACE("a scan with a lowered limit");
        DiskCacheHarness h(1 << 20, 8, 1000);
        for (const char* key : {"a", "b", "c", "d"}) {
            ASSERT_TRUE(h.store(key, key));
        }
        auto smaller = h.sibling(1 << 20, 2);
        EXPECT_EQ(h.read(*smaller, "d"), "d");
        EXPECT_EQ(h.entryFiles().size(), 2u);
        EXPECT_EQ(h.read(*smaller, "c"), "c");
        EXPECT_EQ(h.read(*smaller, "a"), std::nullopt);
        EXPECT_EQ(runOn(h.executor(), smaller->statistics()).evictions, 2u);
    }
}

// Recency is the file's modification time, set past every entry the index
// knows even when the wall clock stands still or goes back.
TEST(EncodedDiskCache, RecencySurvivesAClockThatGoesBack) {
    DiskCacheHarness h(24 + 2 * 113, 64, 1000);
    h.setClock(1'800'000'000'000'000'000, 0);
    ASSERT_TRUE(h.store("a", "1"));
    h.setClock(1'600'000'000'000'000'000, 0);
    ASSERT_TRUE(h.store("b", "2"));
    const auto modified = [&](const std::string& content) {
        for (const auto& file : h.entryFiles()) {
            if (test::readFile(file).substr(112) == content) {
                return fs::last_write_time(file);
            }
        }
        return fs::file_time_type();
    };
    EXPECT_GT(modified("2"), modified("1"));
    // "a" is still the least recent: it goes first.
    ASSERT_TRUE(h.store("c", "3"));
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.read("b"), "2");
}

TEST(EncodedDiskCache, AStaleTokenNeverStores) {
    DiskCacheHarness h;
    ASSERT_TRUE(h.store("a", "payload"));
    const std::uint64_t before = runOn(h.executor(), h.cache().token());
    runOn(h.executor(), h.cache().clear());
    const EncodedDiskCacheStatistics after = h.statistics();
    const auto encode = [](EncodedCacheWriter& writer) {
        writer.write("late", 4);
    };
    EXPECT_FALSE(runOn(h.executor(), h.cache().store("a", before, encode)));
    EXPECT_EQ(h.statistics(), after);
    EXPECT_EQ(after.entries, 0);
    EXPECT_EQ(after.fileBytes, 24);
    EXPECT_TRUE(h.entryFiles().empty());
    EXPECT_TRUE(h.store("a", "fresh"));
}

// Only files the cache can prove it made are ever removed.
TEST(EncodedDiskCache, ForeignFilesAndLeftoverStagingFiles) {
    DiskCacheHarness h(24 + 300 + 212, 64, 1000);
    ASSERT_TRUE(h.store("a", std::string(100, 'a')));
    // A file of someone else's, with an entry-like name too.
    h.temp().write(fs::relative(h.path() / "notes.txt", h.temp().path()).string(),
                   std::string(300, 'n'));
    // A leftover of an interrupted store: a staging file with a provisional
    // header (copied from the entry, length and digest zeroed).
    const auto entry = h.entryFiles().at(0);
    std::string staged = test::readFile(entry);
    const std::string uuid = "0b3c8f7a-3c66-4a9e-9df0-7f6f3b9c1d2e";
    const auto id = *UUID::parse(uuid);
    std::copy(id.bytes.begin(), id.bytes.end(), staged.begin() + 56);
    std::fill(staged.begin() + 72, staged.begin() + 112, '\0');
    const fs::path staging = h.path() / (".staging-" + uuid);
    { std::ofstream(staging, std::ios::binary) << staged; }
    fs::permissions(staging, fs::perms::owner_read | fs::perms::owner_write);
    // The foreign file alone leaves room for one entry only.
    ASSERT_TRUE(h.store("b", std::string(100, 'b')));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(h.path() / "notes.txt"));
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.read("b"), std::string(100, 'b'));
    EXPECT_EQ(h.statistics().corruptions, 0u);
    EXPECT_EQ(h.statistics().fileBytes, 24 + 300 + 212);
    // Too big to fit beside it at all.
    EXPECT_FALSE(h.store("c", std::string(201, 'c')));
    EXPECT_EQ(h.lastFailure(), "limit");

    runOn(h.executor(), h.cache().clear());
    EXPECT_EQ(h.statistics().entries, 0);
    EXPECT_EQ(h.statistics().fileBytes, 24 + 300);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"notes.txt", "owner"}));
}

TEST(EncodedDiskCache, ConsecutiveReadsScanOnceUntilAnotherInstanceTouches) {
    DiskCacheHarness h;
    ASSERT_TRUE(h.store("a", "1"));
    ASSERT_TRUE(h.store("b", "2"));
    const auto scans = [&] {
        return h.statistics().directoryScans;
    };
    const std::uint64_t afterStores = scans();
    EXPECT_EQ(h.read("a"), "1");
    EXPECT_EQ(h.read("b"), "2");
    EXPECT_EQ(h.read("zz"), std::nullopt);
    EXPECT_EQ(scans(), afterStores + 1);
    // Another instance reads (and so touches) an entry: the marker's time
    // moves, and this instance scans again.
    auto other = h.sibling();
    EXPECT_EQ(h.read(*other, "a"), "1");
    EXPECT_EQ(h.read("b"), "2");
    EXPECT_EQ(scans(), afterStores + 2);
}

TEST(EncodedDiskCache, UnsafeDirectoriesTable) {
    struct Case {
        const char* name;
        std::function<void(DiskCacheHarness&)> prepare;
        // A store rebuilds the folder: what is wrong is the marker alone.
        bool storeRebuilds;
    };
    const auto marker = [](DiskCacheHarness& h) {
        return h.path() / "owner";
    };
    const Case cases[] = {
        {"directory mode 0755",
         [](DiskCacheHarness& h) { fs::permissions(h.path(), fs::perms(0755)); }, false},
        {"marker of 25 bytes",
         [&](DiskCacheHarness& h) { std::ofstream(marker(h), std::ios::app) << "x"; }, true},
        {"marker with two links",
         [&](DiskCacheHarness& h) { fs::create_hard_link(marker(h), h.path() / "second"); }, false},
        {"marker readable by others",
         [&](DiskCacheHarness& h) { fs::permissions(marker(h), fs::perms(0644)); }, true},
        {"marker that is a link",
         [&](DiskCacheHarness& h) {
             fs::rename(marker(h), h.path().parent_path() / "real-owner");
             fs::create_symlink(h.path().parent_path() / "real-owner", marker(h));
         },
         true},
        {"marker with another magic",
         [&](DiskCacheHarness& h) {
             std::fstream out(marker(h), std::ios::in | std::ios::out | std::ios::binary);
             out.write("ZVKCOWN2", 8);
         },
         true},
        {"no marker in a directory with files", [&](DiskCacheHarness& h) { fs::remove(marker(h)); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheHarness h;
        ASSERT_TRUE(h.store("a", "payload"));
        c.prepare(h);
        const auto prepared = h.names();
        EXPECT_EQ(h.read("a"), std::nullopt);
        EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
        runOn(h.executor(), h.cache().clear());
        EXPECT_EQ(h.statistics().failures, 2u);
        // Reads and clears never write: nothing in it was touched.
        EXPECT_EQ(h.names(), prepared);
        if (c.storeRebuilds) {
            EXPECT_TRUE(h.store("b", "payload")) << h.lastFailure();
            EXPECT_EQ(h.read("a"), std::nullopt);
            EXPECT_EQ(h.read("b"), "payload");
            EXPECT_EQ(h.entryFiles().size(), 1u);
            continue;
        }
        EXPECT_FALSE(h.store("b", "payload"));
        EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
        EXPECT_EQ(h.statistics().failures, 3u);
        EXPECT_EQ(h.names(), prepared);
    }
    // A directory without marker but empty is adopted by a store only.
    DiskCacheHarness h;
    fs::create_directories(h.path());
    fs::permissions(h.path(), fs::perms(0700));
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.lastFailure(), "unsafeDirectory");
    EXPECT_TRUE(h.store("a", "payload"));
    EXPECT_EQ(h.read("a"), "payload");
}

// The lock is an flock on the marker, so the standard flock tool sees it,
// and holding it from outside refuses the cache at once.
TEST(EncodedDiskCache, TheMarkerLockExcludesOtherProcesses) {
    DiskCacheHarness h;
    ASSERT_TRUE(h.store("a", "payload"));
    const std::string marker = quoted(h.path() / "owner");

    // While a store runs (inside its encoder), flock -n cannot take the lock.
    std::string during;
    const std::uint64_t token = runOn(h.executor(), h.cache().token());
    const auto probing = [&](EncodedCacheWriter& writer) {
        during = shell("flock -n " + marker + " true && echo free || echo held");
        writer.write("b", 1);
    };
    ASSERT_TRUE(runOn(h.executor(), h.cache().store("b", token, probing)));
    EXPECT_EQ(during, "held\n");
    EXPECT_EQ(shell("flock -n " + marker + " true && echo free || echo held"), "free\n");

    // Another process holds the lock: stores and reads are refused at once.
    const fs::path ready = h.temp() / "locked";
    const fs::path release = h.temp() / "release";
    std::thread holder([&] {
        shell("flock -n " + marker + " sh -c 'touch " + ready.string() + "; while [ ! -e " +
              release.string() + " ]; do sleep 0.02; done'");
    });
    while (!fs::exists(ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(h.store("c", "payload"));
    EXPECT_EQ(h.lastFailure(), "busy");
    EXPECT_EQ(h.read("a"), std::nullopt);
    EXPECT_EQ(h.lastFailure(), "busy");
    std::ofstream(release.string()) << "";
    holder.join();
    EXPECT_TRUE(h.store("c", "payload"));
    EXPECT_EQ(h.read("a"), "payload");
}

TEST(EncodedDiskCache, FailureTextsAndTheApplicationCache) {
    EXPECT_EQ(EncodedDiskCacheError::io(28).text(), "io(28)");
    EXPECT_EQ(encodedCacheFailureText(std::make_exception_ptr(
                  ProjectError::storage("Create exclusive staging file: File exists [17]"))),
              "storage(\"Create exclusive staging file: File exists [17]\")");
    ManualExecutor executor;
    EXPECT_EQ(EncodedDiskCache::makeApplicationCache(executor, false), nullptr);
    const auto cache = EncodedDiskCache::makeApplicationCache(executor, true);
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(cache->path().ends_with("/Zorvik/encoded-images-v1"));
    EXPECT_THROW(EncodedDiskCache(executor, "relative/path", 1, 1, 1), std::invalid_argument);
    EXPECT_THROW(EncodedDiskCache(executor, "/tmp/x", 1, 8193, 1), std::invalid_argument);
    EXPECT_THROW(EncodedDiskCache(executor, "/tmp/x", 1, 1, (256 << 20) + 1),
                 std::invalid_argument);
    EXPECT_THROW(EncodedDiskCache(executor, "/tmp/x", -1, 1, 1), std::invalid_argument);
}

} // namespace
} // namespace zorvik
