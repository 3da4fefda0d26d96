#include "ZorvikApp/Stores/ProjectDecisionChain.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace project_decision_chain_test {

using namespace zorvik;
using app::ProjectDecisionChain;

// A chain on a manual main executor; every mutation's caller records how it
// ended, every body when it started.
struct ChainFixture {
    ManualExecutor main;
    Published<std::int64_t> pending{0};
    bool open = true;
    ProjectDecisionChain chain{pending,
                               [this](Task<void> body) { return spawn(main, std::move(body)); },
                               [this] {
                                   return open;
                               }};
    std::vector<std::string> log;

    Task<void> body(std::string name, OneShot<> gate, bool fail) {
        log.push_back(name + " started");
        co_await gate;
        if (fail) {
            throw std::runtime_error(name + " refused");
        }
    }

    Task<void> caller(std::string name, Task<void> mutation) {
        try {
            co_await chain.run(std::move(mutation));
            log.push_back(name + " done");
        } catch (const std::exception& e) {
            log.push_back(name + ": " + e.what());
        }
    }

    void ask(const std::string& name, OneShot<> gate, bool fail = false) {
        spawnDetached(main, caller(name, body(name, gate, fail)));
        main.runUntilIdle();
    }

    // A mutation whose `after` part waits at `afterGate`.
    Task<void> callerWithAfter(std::string name, Task<void> mutation, Task<void> after) {
        try {
            co_await chain.run(std::move(mutation), std::move(after));
            log.push_back(name + " done");
        } catch (const std::exception& e) {
            log.push_back(name + ": " + e.what());
        }
    }
    Task<void> after(std::string name, OneShot<> gate) {
        log.push_back(name + " after");
        co_await gate;
    }
    void askWithAfter(const std::string& name, OneShot<> gate, OneShot<> afterGate,
                      bool fail = false) {
        spawnDetached(main, callerWithAfter(name, body(name, gate, fail), after(name, afterGate)));
        main.runUntilIdle();
    }
};

// Decisions reach the journal in the order they were asked: each body waits
// for the one before to end, a refused one does not hold back the next, its
// failure goes to its own caller only, and whoever waits for the chain to be
// idle is resumed once the last mutation has ended.
TEST(ProjectDecisionChain, BodiesRunOneAfterAnotherAndAFailureStopsOnlyItsOwn) {
    ChainFixture fixture;
    const OneShot<> first, second, third;
    fixture.ask("first", first);
    fixture.ask("second", second, /*fail=*/true);
    fixture.ask("third", third);
    bool idle = false;
    spawnDetached(fixture.main, [](ProjectDecisionChain& chain, bool& idle) -> Task<void> {
        co_await chain.idle();
        idle = true;
    }(fixture.chain, idle));
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.log, std::vector<std::string>{"first started"});
    EXPECT_EQ(fixture.pending.value(), 3);

    first.resume();
    fixture.main.runUntilIdle();
    second.resume();
    fixture.main.runUntilIdle();
    EXPECT_FALSE(idle) << "the third decision is still in flight";
    third.resume();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.log,
              (std::vector<std::string>{"first started", "first done", "second started",
                                        "second: second refused", "third started", "third done"}));
    EXPECT_EQ(fixture.pending.value(), 0);
    EXPECT_TRUE(idle);
}

// What follows a body (a stored decision's reload and queue wake-up) runs
// outside the order: the next body starts as soon as the body before it
// ended, while the mutation stays pending until what follows it ended too;
// a refused body is followed by nothing.
TEST(ProjectDecisionChain, WhatFollowsABodyLetsTheNextOneStartAndStaysPending) {
    ChainFixture fixture;
    const OneShot<> first, firstAfter, second, refused;
    fixture.askWithAfter("first", first, firstAfter);
    fixture.askWithAfter("refused", refused, OneShot<>{}, /*fail=*/true);
    fixture.ask("second", second);
    first.resume();
    fixture.main.runUntilIdle();
    refused.resume();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.log,
              (std::vector<std::string>{"first started", "first after", "refused started",
                                        "refused: refused refused", "second started"}));
    EXPECT_EQ(fixture.pending.value(), 2);

    bool idle = false;
    spawnDetached(fixture.main, [](ProjectDecisionChain& chain, bool& idle) -> Task<void> {
        co_await chain.idle();
        idle = true;
    }(fixture.chain, idle));
    second.resume();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.pending.value(), 1);
    EXPECT_FALSE(idle) << "the first decision's reload is still under way";
    firstAfter.resume();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.log.back(), "first done");
    EXPECT_EQ(fixture.pending.value(), 0);
    EXPECT_TRUE(idle);
}

// Suspension and closing: a mutation asked while admission is stopped is
// refused at once, counted nowhere and never run; one already waiting when
// the project closes is refused at its turn.
TEST(ProjectDecisionChain, AdmissionAndClosingRefuseWithTheirOwnMessages) {
    ChainFixture fixture;
    fixture.chain.stopAdmitting();
    fixture.ask("suspended", OneShot<>{});
    EXPECT_EQ(fixture.log, std::vector<std::string>{"suspended: Project is closing"});
    EXPECT_EQ(fixture.pending.value(), 0);

    fixture.chain.admitAgain();
    fixture.log.clear();
    const OneShot<> running;
    fixture.ask("running", running);
    fixture.ask("waiting", OneShot<>{});
    EXPECT_EQ(fixture.pending.value(), 2);
    fixture.open = false;
    running.resume();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.log, (std::vector<std::string>{"running started", "running done",
                                                     "waiting: Project is closed"}));
    EXPECT_EQ(fixture.pending.value(), 0);

    fixture.log.clear();
    fixture.ask("after closing", OneShot<>{});
    EXPECT_EQ(fixture.log, std::vector<std::string>{"after closing: Project is closing"});
}

} // namespace project_decision_chain_test
