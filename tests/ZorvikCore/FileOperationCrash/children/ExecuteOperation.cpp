// Opens a project and runs one file operation to its end, every strand and
// every blocking body on the main thread (RunOnThisThread.h).
//
//   ExecuteOperation <project folder> <operation id>
//
// Prints "<state>" or "<state>: <error>" of the record execute() returned
// and exits 0 when it is completed, 3 otherwise; prints what execute() threw
// and exits 1.

#include "tests/ZorvikCore/FileOperationCrash/children/RunOnThisThread.h"

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace zorvik;

Task<FileOperationRecord> run(ManualExecutor& loop, BoundedTaskScheduler& scheduler,
                              std::string folder, OperationID id) {
    auto repository = co_await ProjectRepository::open(loop, std::move(folder));
    FileOperationCoordinator coordinator(repository, scheduler, loop, loop, {},
                                         std::make_shared<FreedesktopSystemTrashAccess>(), {});
    co_return co_await coordinator.execute(id);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ExecuteOperation <project folder> <operation id>\n");
        return 2;
    }
    const auto id = OperationID::parse(argv[2]);
    if (!id) {
        std::fprintf(stderr, "not an operation id: %s\n", argv[2]);
        return 2;
    }
    ManualExecutor loop;
    BoundedTaskScheduler scheduler(loop, 4, 64);
    try {
        const FileOperationRecord record =
            test::runOnThisThread(loop, run(loop, scheduler, argv[1], *id));
        const std::string state(rawValue(record.state));
        std::printf("%s%s%s\n", state.c_str(), record.error ? ": " : "",
                    record.error ? record.error->c_str() : "");
        return record.state == FileOperationState::completed ? 0 : 3;
    } catch (const ProjectError& error) {
        std::printf("%s: %s\n", std::string(kindName(error.kind())).c_str(),
                    error.message().c_str());
    } catch (const std::exception& error) {
        std::printf("exception: %s\n", error.what());
    }
    return 1;
}
