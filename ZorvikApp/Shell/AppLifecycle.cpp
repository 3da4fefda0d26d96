#include "ZorvikApp/Shell/AppLifecycle.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"

#include <exception>
#include <iostream>
#include <string>

namespace zorvik::app {

AppLifecycle::AppLifecycle(Environment environment) : environment_(std::move(environment)) {}

void AppLifecycle::requestQuit() {
    if (quit_ && !quit_.isDone()) {
        return;
    }
    std::shared_ptr<ProjectAppStore> store = store_.lock();
    if (!store || !environment_.quitting.hasWindows(*store)) {
        environment_.exit(0);
        return;
    }
    quit_ = spawn(environment_.main, quitSequence(this, std::move(store)));
}

Task<void> AppLifecycle::quitSequence(AppLifecycle* lifecycle,
                                      std::shared_ptr<ProjectAppStore> store) {
    std::exception_ptr failure;
    try {
        co_await lifecycle->environment_.quitting.flushAll(store);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = errorDescription(failure);
        if (lifecycle->failedQuits_++ == 0) {
            // Nothing is closed: the user sees why and may quit again.
            store->error = message;
            co_return;
        }
        // The same failure again: quitting anyway beats a program that can
        // only be killed, which would skip closing the projects below.
        std::cerr << "Zorvik: the session could not be saved: " << message << '\n';
    }
    co_await lifecycle->environment_.quitting.closeAllProjects(store);
    lifecycle->environment_.exit(0);
}

void AppLifecycle::reopen() {
    if (environment_.hasVisibleWindows && environment_.hasVisibleWindows()) {
        return;
    }
    if (std::shared_ptr<ProjectAppStore> store = store_.lock(); store && store->showPicker) {
        store->showPicker();
    }
}

} // namespace zorvik::app
